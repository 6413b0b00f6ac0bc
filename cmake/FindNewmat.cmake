# Finds newmat (Debian: libnewmat10-dev): headers in newmat/, library newmat.
# Defines Newmat_FOUND and the imported target Newmat::newmat.
find_path(Newmat_INCLUDE_DIR NAMES newmat/newmat.h)
find_library(Newmat_LIBRARY NAMES newmat)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Newmat DEFAULT_MSG Newmat_LIBRARY Newmat_INCLUDE_DIR)
if(Newmat_FOUND AND NOT TARGET Newmat::newmat)
  add_library(Newmat::newmat UNKNOWN IMPORTED)
  set_target_properties(Newmat::newmat PROPERTIES
    IMPORTED_LOCATION "${Newmat_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Newmat_INCLUDE_DIR}"
    # the package's headers switch the namespace on only with this macro
    INTERFACE_COMPILE_DEFINITIONS "use_namespace")
endif()
mark_as_advanced(Newmat_INCLUDE_DIR Newmat_LIBRARY)
