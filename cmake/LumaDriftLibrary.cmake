# lumadrift_library(<name> DIR <dir> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One static library per folder: every .cpp below DIR except *_test.cpp. Every *_test.cpp below DIR
# goes into one GoogleTest binary <name>_tests, registered with ctest test by test. Files are globbed
# so that adding a source never needs a CMake edit.
set(LUMADRIFT_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# g++ 12 reports std::string copies inlined at -O2 as out-of-bounds writes (GCC bugs 105329, 105651),
# and at -O3 (the benchmark build) std::optional's storage as maybe-uninitialized (GCC bug 80635):
# keep those warnings visible, but they must not fail the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND LUMADRIFT_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict
       -Wno-error=maybe-uninitialized)
endif()

# Test code (the test binaries and their testing/ fixtures) is compiled at -O1 in the optimized
# configurations: it is about half of a clean build, and -O2 costs it about 40% more compile time for
# code that mostly calls into the libraries, which stay at the configuration's own level.
set(LUMADRIFT_TEST_OPTIMIZATION "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>")

function(lumadrift_library name)
  cmake_parse_arguments(LIB "" "DIR" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${LIB_DIR}/*.cpp")
  set(sources "")
  set(tests "")
  set(testing_sources "")
  foreach(f IN LISTS all_sources)
    set(skip FALSE)
    foreach(pattern IN LISTS LIB_EXCLUDE)
      if(f MATCHES "${pattern}")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "/testing/")
      list(APPEND testing_sources ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${LUMADRIFT_INCLUDE_ROOTS})
    target_link_libraries(${name} PUBLIC ${LIB_DEPS})
    target_compile_options(${name} PRIVATE ${LUMADRIFT_WARNINGS})
    target_precompile_headers(${name} PRIVATE ${LUMADRIFT_PCH})
  else()
    # A layer that has only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${LUMADRIFT_INCLUDE_ROOTS})
    target_link_libraries(${name} INTERFACE ${LIB_DEPS})
  endif()

  # Test-support code (fixtures other libraries' tests use) lives in testing/ folders, at any depth.
  if(testing_sources)
    add_library(${name}_testing STATIC ${testing_sources})
    target_link_libraries(${name}_testing PUBLIC ${name} GTest::gtest)
    if(TARGET ld_base_testing AND NOT name STREQUAL "ld_base")
      target_link_libraries(${name}_testing PUBLIC ld_base_testing)
    endif()
    target_compile_options(${name}_testing PRIVATE ${LUMADRIFT_WARNINGS} ${LUMADRIFT_TEST_OPTIMIZATION})
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ld_test_main)
    foreach(dep IN LISTS LIB_TEST_DEPS)
      if(TARGET ${dep})
        target_link_libraries(${name}_tests PRIVATE ${dep})
      endif()
    endforeach()
    if(TARGET ${name}_testing)
      target_link_libraries(${name}_tests PRIVATE ${name}_testing)
    endif()
    # The test helpers every layer shares (platform/base/testing).
    if(TARGET ld_base_testing AND NOT name STREQUAL "ld_base")
      target_link_libraries(${name}_tests PRIVATE ld_base_testing)
    endif()
    target_compile_options(${name}_tests PRIVATE ${LUMADRIFT_WARNINGS} ${LUMADRIFT_TEST_OPTIMIZATION})
    target_precompile_headers(${name}_tests PRIVATE ${LUMADRIFT_PCH} <gtest/gtest.h>)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "LUMADRIFT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
