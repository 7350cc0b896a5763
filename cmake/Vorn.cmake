# Project conventions, so that a component's CMakeLists.txt stays a few lines long.
#
# A component is a folder with a CMakeLists.txt that calls vorn_library(). Its sources are every *.cpp below it,
# except those in nested component folders and except:
#   *_test.cpp   -> one GoogleTest program per component, <name>_tests, registered with CTest
#   *_bench.cpp  -> one Google Benchmark program per component, <name>_bench
#   *_fuzz.cpp   -> one libFuzzer target each (only with VORN_FUZZ), named after the file: all are linked into one
#                   program, bin/all_fuzzers, and bin/<target> runs it as that target (see vorn_fuzz_program)
# Headers are included relative to platform/ (platform components) or apps/settings/src/ (the application).

set(VORN_APP_SRC ${PROJECT_SOURCE_DIR}/apps/settings/src)

# Everything of ours links vorn_common: the warnings and the few libraries (JSON, logging) that nearly every
# component uses. Keeping the compile flags identical everywhere lets all targets share one precompiled header.
add_library(vorn_common INTERFACE)
target_link_libraries(vorn_common INTERFACE nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads)
target_compile_options(vorn_common INTERFACE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wimplicit-fallthrough
  -Wno-missing-field-initializers)  # designated initializers leave members at their defaults on purpose
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ warns when a class with linkage holds a type of an anonymous namespace outside the main file, which every
  # source of a unity batch is; a test fixture holding a helper of its own file is what it then finds.
  target_compile_options(vorn_common INTERFACE -Wno-subobject-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang in C++23 mode flags libstdc++ 12's own call of the deprecated std::get_temporary_buffer (inside
  # std::stable_sort) at the point where our code instantiates it. g++ still reports our own deprecated uses.
  target_compile_options(vorn_common INTERFACE -Wno-deprecated-declarations)
endif()
if(VORN_WERROR)
  target_compile_options(vorn_common INTERFACE -Werror)
endif()

# Test programs are compiled with -Og in the optimised builds: the code under test keeps the build's optimisation,
# while the tests themselves (most of the compile time, little of the run time) compile about a third quicker. A
# build at -O0 (VORN_OPT_LEVEL=0, what CI builds with clang) compiles its tests at -O0 too.
if(vorn_opt_level STREQUAL "0")
  set(vorn_test_optimisation $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
else()
  set(vorn_test_optimisation $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
endif()
# Test programs know the source tree, so that one run by hand, without CTest's VORN_SOURCE_DIR, finds its data files
# (test_buses/source_dir.hpp).
set(vorn_test_definitions VORN_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# A precompiled header of its own target: the standard and library headers every source uses; with TEST also
# GoogleTest's (and the test programs' flags); with APP also the application's headers below.
# The application's components share more than the standard headers: nearly every page and its tests include the
# toolkit's widgets, the operation cells (and through them every operation's payload) and the page base, which
# took a third of each batch's compile time. Their own precompiled headers carry these as well.
set(vorn_app_pch_headers
  ${PROJECT_SOURCE_DIR}/platform/vorn_ui/widgets.hpp ${PROJECT_SOURCE_DIR}/platform/cmd_runner/cmd_runner.hpp
  ${VORN_APP_SRC}/operations/cells.hpp ${VORN_APP_SRC}/page_helpers/layout.hpp
  ${VORN_APP_SRC}/panes/preference_pane/pane_base.hpp)
function(_vorn_pch_target name)
  cmake_parse_arguments(ARG "TEST;APP" "" "" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(${name} PRIVATE vorn_common)
  set(headers
    <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>
    <nlohmann/json.hpp> <spdlog/spdlog.h> <fmt/format.h>)
  if(ARG_TEST)
    target_link_libraries(${name} PRIVATE GTest::gmock)
    target_compile_options(${name} PRIVATE ${vorn_test_optimisation})
    target_compile_definitions(${name} PRIVATE ${vorn_test_definitions})
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if(ARG_APP)
    target_include_directories(${name} PRIVATE ${VORN_APP_SRC} ${PROJECT_SOURCE_DIR}/platform)
    list(APPEND headers ${vorn_app_pch_headers})
    if(ARG_TEST)
      list(APPEND headers ${VORN_APP_SRC}/panes/preference_pane/pages_test_support.hpp)
    endif()
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

if(VORN_PCH)
  _vorn_pch_target(vorn_pch)
  _vorn_pch_target(vorn_test_pch TEST)
  _vorn_pch_target(vorn_app_pch APP)
  _vorn_pch_target(vorn_app_test_pch TEST APP)
endif()

if(VORN_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

function(_vorn_include_root dir out)
  cmake_path(IS_PREFIX VORN_APP_SRC "${dir}" NORMALIZE in_app)
  if(in_app)
    set(${out} ${VORN_APP_SRC} PARENT_SCOPE)
  else()
    set(${out} ${PROJECT_SOURCE_DIR}/platform PARENT_SCOPE)
  endif()
endfunction()

# Files of this folder and below, leaving out nested components (folders with their own CMakeLists.txt).
function(_vorn_own_files pattern out)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS nested)
    get_filename_component(nested_dir ${list_file} DIRECTORY)
    list(FILTER all EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(_vorn_use_pch target pch)
  if(VORN_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# Sources that include Xlib are compiled on their own: its macros (None, Status, Bool, ...) would reach the other
# sources of their batch.
function(_vorn_compile_alone sources)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} xlib REGEX "^#include <X11/" LIMIT_COUNT 1)
    if(xlib)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# A target's sources compiled a few at a time as one translation unit (VORN_UNITY): the headers they share are
# read, and the templates they share instantiated and optimised, once per batch instead of once per file. A source
# file keeps its file-local names apart from its batch's other files (distinct names, or a named namespace).
function(_vorn_use_unity target)
  if(VORN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_UNITY_BATCH})
  endif()
endfunction()

# CTest properties for some tests of a test program, set once its tests are discovered (at test time): those whose
# name matches `regex` (the discovered names are in <target>_TESTS when the discovery's file has been included).
function(_vorn_test_properties target regex)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  string(REPLACE ";" " " properties "${ARGN}")
  file(WRITE "${script}"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  if(test MATCHES [==[${regex}]==])\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES ${properties})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# vorn_library(<name> [PUBLIC deps...] [PRIVATE deps...] [TEST_DEPS deps...] [BENCH_DEPS deps...] [FUZZ_DEPS deps...]
#              [TEST_PROPERTIES <property> <value>... [TEST_MATCHING <regex>]]);
# a folder without sources of its own (headers only) makes an interface library.
#
# TEST_PROPERTIES are CTest properties of the tests of <name>_tests, all of them or those whose name ("Suite.Test")
# matches TEST_MATCHING: a test that starts a window with the whole application, or a server of its own (Xorg,
# PipeWire, cupsd, fwupd), takes `PROCESSORS 2`, so that make test's parallelism does not starve it. Every test
# brings its own servers and buses; one that had to share something only one test may use at a time would take a
# RESOURCE_LOCK of its name.
function(vorn_library name)
  cmake_parse_arguments(ARG "" "TEST_MATCHING" "PUBLIC;PRIVATE;TEST_DEPS;BENCH_DEPS;FUZZ_DEPS;TEST_PROPERTIES" ${ARGN})
  _vorn_own_files("*.cpp" sources)
  list(FILTER sources EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/testdata/")
  _vorn_include_root(${CMAKE_CURRENT_SOURCE_DIR} include_root)
  set(lib_pch vorn_pch)
  set(test_pch vorn_test_pch)
  if(include_root STREQUAL VORN_APP_SRC)
    set(lib_pch vorn_app_pch)
    set(test_pch vorn_app_test_pch)
  endif()

  _vorn_compile_alone("${sources}")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC vorn_common ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    _vorn_use_pch(${name} ${lib_pch})
    _vorn_use_unity(${name})
  else()  # headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE vorn_common ${ARG_PUBLIC})
  endif()

  if(NOT VORN_FUZZ)
    _vorn_own_files("*_test.cpp" tests)
    if(tests)
      _vorn_compile_alone("${tests}")
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock_main)
      target_compile_options(${name}_tests PRIVATE ${vorn_test_optimisation})
      target_compile_definitions(${name}_tests PRIVATE ${vorn_test_definitions})
      _vorn_use_pch(${name}_tests ${test_pch})
      _vorn_use_unity(${name}_tests)
      set(all_tests_properties)
      if(ARG_TEST_PROPERTIES AND NOT ARG_TEST_MATCHING)
        set(all_tests_properties ${ARG_TEST_PROPERTIES})
      endif()
      gtest_discover_tests(${name}_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${name} TIMEOUT 300 ENVIRONMENT "VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${all_tests_properties})
      if(ARG_TEST_PROPERTIES AND ARG_TEST_MATCHING)
        _vorn_test_properties(${name}_tests "${ARG_TEST_MATCHING}" ${ARG_TEST_PROPERTIES})
      endif()
    endif()
  endif()

  if(VORN_BENCHMARKS)
    _vorn_own_files("*_bench.cpp" benches)
    if(benches)
      add_executable(${name}_bench ${benches})
      target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_BENCH_DEPS} benchmark::benchmark_main)
      _vorn_use_pch(${name}_bench ${lib_pch})
      _vorn_use_unity(${name}_bench)
    endif()
  endif()

  if(VORN_FUZZ)
    _vorn_own_files("*_fuzz.cpp" fuzzers)
    foreach(fuzz_source IN LISTS fuzzers)
      get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
      _vorn_fuzz_target(${fuzz_name} ${fuzz_source} ${lib_pch} ${name} ${ARG_FUZZ_DEPS})
    endforeach()
  endif()
endfunction()

# The fuzz targets are linked into one libFuzzer program, all_fuzzers, once instead of once each: it runs the target
# it is called as (cmake/fuzz_main.cpp), and bin/<target> is a link to it, so that `bin/settings_file_fuzz corpus/`
# runs as a program of its own would (one link instead of 37, and one program's disk instead of 37). Each target's
# source is compiled on its own (its library's precompiled header and links), its entry points renamed after the
# target, which it registers with the program as the program starts.
function(_vorn_fuzz_target fuzz_name source pch)
  file(STRINGS ${source} has_initialize REGEX "LLVMFuzzerInitialize" LIMIT_COUNT 1)
  set(initialize nullptr)
  if(has_initialize)
    set(initialize &vorn_fuzz_initialize_${fuzz_name})
  endif()
  set(wrapper ${PROJECT_BINARY_DIR}/fuzz_targets/${fuzz_name}.cpp)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT "// Made by cmake/Vorn.cmake: ${fuzz_name} as one target of all_fuzzers.
#define LLVMFuzzerTestOneInput vorn_fuzz_one_input_${fuzz_name}
#define LLVMFuzzerInitialize vorn_fuzz_initialize_${fuzz_name}
#include \"${source}\"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize
extern \"C\" int vorn_fuzz_register(const char* name, int (*one_input)(const unsigned char*, decltype(sizeof 0)),
                                   int (*initialize)(int*, char***));
namespace {
const int vorn_fuzz_registered = vorn_fuzz_register(\"${fuzz_name}\", &vorn_fuzz_one_input_${fuzz_name}, ${initialize});
}
")
  add_library(${fuzz_name}_target OBJECT ${wrapper})
  target_link_libraries(${fuzz_name}_target PUBLIC ${ARGN})
  _vorn_use_pch(${fuzz_name}_target ${pch})
  set_property(GLOBAL APPEND PROPERTY VORN_FUZZ_TARGETS ${fuzz_name})
endfunction()

function(vorn_fuzz_program)
  get_property(names GLOBAL PROPERTY VORN_FUZZ_TARGETS)
  add_executable(all_fuzzers ${PROJECT_SOURCE_DIR}/cmake/fuzz_main.cpp)
  target_link_libraries(all_fuzzers PRIVATE vorn_common)
  target_link_options(all_fuzzers PRIVATE -fsanitize=fuzzer)
  foreach(fuzz_name IN LISTS names)
    target_link_libraries(all_fuzzers PRIVATE ${fuzz_name}_target)
    add_custom_command(TARGET all_fuzzers POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink all_fuzzers ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${fuzz_name} VERBATIM)
  endforeach()
  add_dependencies(fuzzers all_fuzzers)
endfunction()

# vorn_program(<name> SOURCES ... LIBS ...): an executable of ours.
function(vorn_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vorn_common ${ARG_LIBS})
  _vorn_use_pch(${name} vorn_pch)
endfunction()
