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
# In a batched build every source is included by the batch's file, so GCC
# takes each for a header and reports every class of its own whose members
# use a type of the source's unnamed namespace (a pointer to
# implementation's connection list, say), which only matters in a real
# header.
if(ZARVO_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zarvo_options INTERFACE -Wno-subobject-linkage)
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

# Test binaries labelled "race" also run under ThreadSanitizer, those
# labelled "unit" under AddressSanitizer; these targets build just those.
add_custom_target(race_tests)
add_custom_target(unit_tests)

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
  set_target_properties(${name}_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  foreach(label race unit)
    if(label IN_LIST ARG_LABELS)
      add_dependencies(${label}_tests ${name}_test)
    endif()
  endforeach()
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
