# The libraries for C++ users (component dev, not in the Debian package):
# static libraries, their headers under include/morph/<folder>/, and a
# package configuration, so that an outside project says
#   find_package(morph CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE morph::morphfiles)
# and includes "morphology/morphfiles.h" (examples/cpp_library/).
include(CMakePackageConfigHelpers)
get_property(morph_libraries GLOBAL PROPERTY MORPH_INSTALLED_LIBRARIES)
install(TARGETS ${morph_libraries} EXPORT morphTargets ARCHIVE DESTINATION lib COMPONENT dev)
get_property(morph_folders GLOBAL PROPERTY MORPH_INSTALLED_FOLDERS)
foreach(entry ${morph_folders})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source_folder)
  list(GET entry 1 include_folder)
  file(GLOB headers "${source_folder}/*.h")
  install(FILES ${headers} DESTINATION include/morph/${include_folder} COMPONENT dev)
endforeach()
install(EXPORT morphTargets NAMESPACE morph:: DESTINATION lib/cmake/morph COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/morphConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/morphConfig.cmake INSTALL_DESTINATION lib/cmake/morph)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morphConfigVersion.cmake VERSION 1.0.0
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morphConfig.cmake ${PROJECT_BINARY_DIR}/morphConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindNewmat.cmake
        DESTINATION lib/cmake/morph COMPONENT dev)
# The Debian package (MorphInstall.cmake) holds the programs, Python and the
# docs; the libraries stay out of it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
