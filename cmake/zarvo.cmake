# Build conventions shared by every component: one place for warnings and
# sanitizers, and two functions that declare a component library and its
# unit tests.
#
#   zarvo_library(supervisor SOURCES supervisor.cc console.cc
#                 DEPS zarvo_base fmt::fmt)
#   zarvo_test(supervisor SOURCES supervisor_test.cc DEPS zarvo_supervisor)
#
# A library is named zarvo_<component>; its headers are included as
# "<component>/<name>.h" from src/.

# Tests find the simulator through $ZARVO_ETSIM: this build's own, or the
# normal build's for the sanitizer builds, which do not build it.
if(ZARVO_SIM)
  set(ZARVO_ETSIM_PATH ${CMAKE_BINARY_DIR}/bin/etsim)
else()
  set(ZARVO_ETSIM_PATH ${CMAKE_SOURCE_DIR}/build/bin/etsim)
endif()

add_library(zarvo_options INTERFACE)
target_compile_options(zarvo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2
  -Wimplicit-fallthrough)
# GCC 12 reports -Wrestrict false positives inside libstdc++'s std::string
# code once it inlines deeply (-O2 and up; GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zarvo_options INTERFACE -Wno-restrict)
endif()
if(ZARVO_WERROR)
  target_compile_options(zarvo_options INTERFACE -Werror)
endif()
target_include_directories(zarvo_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zarvo_options INTERFACE Threads::Threads)
target_compile_definitions(zarvo_options INTERFACE
  ZARVO_VERSION="${PROJECT_VERSION}")

if(ZARVO_SANITIZE STREQUAL "asan")
  set(zarvo_san -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
elseif(ZARVO_SANITIZE STREQUAL "tsan")
  set(zarvo_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(ZARVO_SANITIZE STREQUAL "fuzzer")
  set(zarvo_san -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
else()
  set(zarvo_san "")
endif()
if(zarvo_san)
  # GCC's flow analysis reports uninitialised values that are not there once
  # sanitizer instrumentation is in the code (std::function inside
  # std::regex, for one).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zarvo_options INTERFACE -Wno-maybe-uninitialized)
  endif()
  target_compile_options(zarvo_options INTERFACE ${zarvo_san})
  target_link_options(zarvo_options INTERFACE ${zarvo_san})
endif()

# zarvo_library(<component> SOURCES <files> [DEPS <targets>])
function(zarvo_library component)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zarvo_${component} STATIC ${ARG_SOURCES})
  target_link_libraries(zarvo_${component} PUBLIC zarvo_options ${ARG_DEPS})
endfunction()

# Test binaries labelled "race" also run under ThreadSanitizer; this target
# builds just those.
add_custom_target(race_tests)

# GoogleTest and GoogleMock take about two seconds of each test file's
# compile; every test target reuses one precompiled header of the two (made
# once per build tree by zarvo_test_pch). It is valid only for
# compiles with the same flags and macros, which the tests share through
# zarvo_options and GTest's targets; GCC's -Winvalid-pch (an error with
# -Werror) says when one differs. ccache accepts precompiled headers under
# the sloppiness set above.
function(zarvo_test_headers)
  if(TARGET zarvo_test_pch)
    return()
  endif()
  set(pch_source ${CMAKE_BINARY_DIR}/zarvo_test_pch.cc)
  if(NOT EXISTS ${pch_source})
    file(WRITE ${pch_source} "// The precompiled header's own object; see cmake/zarvo.cmake.\n")
  endif()
  add_library(zarvo_test_pch OBJECT ${pch_source})
  target_link_libraries(zarvo_test_pch PRIVATE zarvo_options GTest::gmock)
  # -pthread defines _REENTRANT, which must match: only some of the tests
  # get it from their libraries' flags, so the header and every test take
  # it here.
  target_compile_options(zarvo_test_pch PRIVATE -pthread)
  target_precompile_headers(zarvo_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endfunction()

# zarvo_test(<name> SOURCES <files> [DEPS <targets>] [LABELS <labels>])
# Unit tests get the label "unit" (run under ASan+UBSan too) unless LABELS
# says otherwise: "integration" for tests that start processes or etsim,
# "race" (with either) for tests that also run under ThreadSanitizer.
function(zarvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE zarvo_options ${ARG_DEPS}
                        GTest::gmock GTest::gtest_main)
  zarvo_test_headers()
  # With the header precompiled, GCC 12 inlines std::string's copies
  # differently and reports reads and writes past a short string's inline
  # buffer that cannot happen (its false -Warray-bounds and -Wstringop-*
  # on string concatenation); the tests run under AddressSanitizer, which
  # finds real ones.
  target_compile_options(${name}_test PRIVATE -pthread
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread>)
  target_precompile_headers(${name}_test REUSE_FROM zarvo_test_pch)
  set_target_properties(${name}_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if("race" IN_LIST ARG_LABELS)
    add_dependencies(race_tests ${name}_test)
  endif()
  # The environment reaches each test through `env` as the test's launcher:
  # gtest_discover_tests flattens an ENVIRONMENT property holding several
  # variables into its own property list and loses all but the first.
  set_target_properties(${name}_test PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;ZARVO_BUILD_DIR=${CMAKE_BINARY_DIR};ZARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZARVO_ETSIM=${ZARVO_ETSIM_PATH};ZARVO_BIN=${CMAKE_BINARY_DIR}/bin/zarvo")
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60)
  # Labels likewise: a list value would be flattened, so they are set by an
  # include file of our own that ctest reads after the discovered tests.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_test_labels.cmake)
  file(WRITE ${labels_file}
    "foreach(t IN LISTS ${name}_test_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
include(GoogleTest)
