# morph_add_module(NAME SOURCES... [LIBS libs...])
#   one static library per module; the project root is on the include path,
#   so modules include each other as "morphology/morphfiles.h".
function(morph_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# morph_add_test(NAME DIR [LIBS libs...] [EXES programs...])
#   builds tests/DIR/NAME.cpp against GoogleTest and registers it with CTest.
#   Each program named in EXES is passed as the macro <PROGRAM>_EXE (its path).
function(morph_add_test name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXES;SOURCES" ${ARGN})
  # A misspelt or missing test must not drop silently out of the suite.
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/${dir}/${name}.cpp)
    message(FATAL_ERROR "morph_add_test(${name}): no source tests/${dir}/${name}.cpp")
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${dir}/${name}.cpp ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} morph_fixtures GTest::gtest_main)
  foreach(exe ${ARG_EXES})
    string(TOUPPER ${exe} up)
    target_compile_definitions(${name} PRIVATE ${up}_EXE="$<TARGET_FILE:${exe}>")
    add_dependencies(${name} ${exe})
  endforeach()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()
