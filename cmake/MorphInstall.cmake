# What `cmake --install` puts under the prefix, and the Debian package of it
# (`cpack -G DEB` in the build folder): the six programs in bin, the Python
# package (python/CMakeLists.txt) and the README with its docs under share/doc.
set(MORPH_PROGRAMS twigtrim arbornorm treepair treexform treeview swccheck)
install(TARGETS ${MORPH_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES README.md CHANGELOG.md DESTINATION share/doc/neuron-morphology-tools)
# The README's links lead into docs/.
install(DIRECTORY docs DESTINATION share/doc/neuron-morphology-tools)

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
include(CPack)
