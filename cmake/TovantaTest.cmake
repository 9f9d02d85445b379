# tovanta_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <lib>...)
# One GoogleTest executable registered with CTest under the given labels. Tests that need no display and no
# network namespace carry the label `unit`; the sanitizer build runs exactly those.
find_package(GTest REQUIRED)

# Display tests run as `${TOVANTA_WITH_XVFB} "<Xvfb arguments>" command...`: each gets its own virtual X server.
set(TOVANTA_WITH_XVFB "${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh")

# The cores the tests may use: the test command passes the number its CPU affinity allows.
cmake_host_system_information(RESULT host_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(TOVANTA_TEST_CORES ${host_cores} CACHE STRING "The cores the tests may use")

# Every test executable labelled `unit`, and what they need: the sanitizer build builds only these.
add_custom_target(tovanta_unit_tests)

function(tovanta_add_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tovanta_fakes GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(tovanta_unit_tests ${name})
  endif()
endfunction()
