# What `cmake --install` puts under the prefix, and the Debian package of it
# (`cpack -G DEB` in the build folder): the six programs in bin, their man
# pages, the Python package (python/CMakeLists.txt) and the README with its
# docs under share/doc.
set(MORPH_PROGRAMS twigtrim arbornorm treepair treexform treeview swccheck)
install(TARGETS ${MORPH_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES README.md CHANGELOG.md DESTINATION share/doc/neuron-morphology-tools)
# The README's links lead into docs/.
install(DIRECTORY docs DESTINATION share/doc/neuron-morphology-tools)

set(CPACK_PACKAGE_NAME neuron-morphology-tools)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")

# A man page per program, made from its help text at build time, so that
# the two never disagree.
set(MORPH_MAN_NAMES
    "twigtrim=delete the short terminal branches of a neuron tree"
    "arbornorm=prune, resample and rotate a neuron tree into its principal-axis frame"
    "treepair=register one neuron tree onto another and judge the result"
    "treexform=move a tree, point cloud or marker file by a registration's transform"
    "treeview=draw neuron trees in orthogonal projections"
    "swccheck=say, line by line, what the tools will read from an SWC file")
find_program(MORPH_HELP2MAN help2man)
if(MORPH_HELP2MAN)
  set(man_pages "")
  foreach(entry ${MORPH_MAN_NAMES})
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    set(page "${PROJECT_BINARY_DIR}/man/${program}.1")
    add_custom_command(OUTPUT "${page}"
                       COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
                       COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${MORPH_HELP2MAN} --no-info
                               "--name=${summary}"
                               "--version-string=${PROJECT_VERSION}"
                               "--output=${page}" $<TARGET_FILE:${program}>
                       DEPENDS ${program} VERBATIM)
    list(APPEND man_pages "${page}")
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1)
else()
  message(WARNING "help2man not found: no man pages are made (install the Debian package help2man)")
endif()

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
  # The compiled module imports into the one Python version it was built for.
  math(EXPR morph_python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(morph_python_version "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, python3 (>= ${morph_python_version}), \
python3 (<< ${Python3_VERSION_MAJOR}.${morph_python_next_minor}), python3-numpy")
  # The bytecode is compiled on installation and removed before removal, as
  # Debian's Python policy has it.
  # The package installs under /usr, where the module goes to Debian's
  # dist-packages unless MORPH_PYTHON_SITE_DIR names another folder.
  set(morph_deb_site "${MORPH_PYTHON_SITE_DIR}")
  if(morph_deb_site STREQUAL "")
    set(morph_deb_site "${MORPH_PYTHON_DIST_SITE}")
  endif()
  set(MORPH_DEB_PYTHON_PACKAGE_DIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${morph_deb_site}/nmorph")
  foreach(script postinst prerm)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/deb/${script}.in" "${PROJECT_BINARY_DIR}/deb/${script}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/deb/${script}")
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
include(CPack)
