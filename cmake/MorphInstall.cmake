# What `cmake --install` puts under the prefix, and the Debian package of it
# (`cpack -G DEB` in the build folder): the six programs in bin, the Python
# package (python/CMakeLists.txt) and the README with its docs under share/doc.
set(MORPH_PROGRAMS twigtrim arbornorm treepair treexform treeview swccheck)
install(TARGETS ${MORPH_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES README.md CHANGELOG.md DESTINATION share/doc/neuron-morphology-tools)
# The README's links lead into docs/.
install(DIRECTORY docs DESTINATION share/doc/neuron-morphology-tools)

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

set(CPACK_PACKAGE_NAME neuron-morphology-tools)
set(CPACK_PACKAGE_VERSION_MAJOR 1)
set(CPACK_PACKAGE_VERSION_MINOR 0)
set(CPACK_PACKAGE_VERSION_PATCH 0)
set(CPACK_PACKAGE_CONTACT "Neuron morphology tools <maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line tools for neuron reconstructions in the SWC format")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shared libraries the programs link (Qt, newmat, the C++ runtime) are
# found by dpkg-shlibdeps; what is loaded at run time only is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
if(MORPH_PYTHON_BUILD)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, python3, python3-numpy")
endif()
# The package holds the programs, Python and the docs; the libraries stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
