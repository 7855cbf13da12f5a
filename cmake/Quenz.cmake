# Project-wide compile settings and the small helpers the subsystem folders use.

add_library(quenz_options INTERFACE)
# No fused multiply-add unless the source asks for one: GCC otherwise fuses a * b + c into one
# rounding wherever the target has FMA (-march=x86-64-v3, ARM), and the sound would then differ
# between builds of the same source by a few bits (tools/checks/51-engine-x86-64-v3.sh).
target_compile_options(quenz_options INTERFACE -Wall -Wextra -ffp-contract=off)
target_compile_features(quenz_options INTERFACE cxx_std_20)

# Links with lld where it is installed: it links the test programs about three times faster than
# the default linker, and a build links about two hundred of them.
find_program(QUENZ_LLD ld.lld)
if(QUENZ_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Debug information of a sanitizer build: full (-g) for a debugger by default. The checks' shared
# builds take line tables only (-g1): a sanitizer's report names functions, files and lines from
# them, and without the variable locations some files compile several times faster.
set(QUENZ_SANITIZE_DEBUG "-g" CACHE STRING "Debug information of a sanitizer build: -g or -g1")
if(QUENZ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread ${QUENZ_SANITIZE_DEBUG} -O1)
  add_link_options(-fsanitize=thread)
elseif(QUENZ_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer ${QUENZ_SANITIZE_DEBUG}
                      -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT QUENZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUENZ_SANITIZE must be '', 'thread' or 'address'")
endif()

# quenz_library(NAME [DEPS ...] [PRIVATE_DEPS ...] [SUBDIRS ...] [ALONE ...] [SOURCES ...]
#               [EXCLUDE ...]): a static library of every .cpp in the calling folder and in the
# sub-folders SUBDIRS names (no others: a sub-folder with a CMakeLists.txt of its own is another
# library), with the project root as include root so headers read "engine/params.h". A folder that
# keeps a part apart, for programs that need only that part and not what the rest links, makes it
# a library of the files SOURCES names and leaves them out of the other with EXCLUDE (paths from
# the calling folder). Its sources compile as one unity file per eight, except those ALONE names,
# as quenz_test's.
function(quenz_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SUBDIRS;ALONE;SOURCES;EXCLUDE" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(dir ${ARG_SUBDIRS})
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  endif()
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUENZ_UNITY} UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC quenz_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Embeds a file as a byte array: quenz_embed(TARGET target SYMBOL name FILE path) makes
# `extern const unsigned char name[]; extern const size_t name_size;` available to the target.
# With SPAN ns::kName it also defines `const std::span<const std::uint8_t> ns::kName` over the
# bytes (without the terminating 0), constant-initialised, for a header to declare extern.
function(quenz_embed)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;FILE;SPAN" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${ARG_FILE} -DOUT=${out} -DSYMBOL=${ARG_SYMBOL}
            -DSPAN=${ARG_SPAN} -P ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${ARG_FILE} ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()

# quenz_test_code(TARGET): compiles a test program's own code. It sets up, drives and compares: in
# a release build it compiles at -Og, in about half the time, while the libraries it tests keep the
# build's optimisation. A build with the fuzzers instruments its code for their coverage, which a
# test program's own code does not need (a quarter of its compile time).
function(quenz_test_code target)
  target_link_libraries(${target} PRIVATE quenz_options GTest::gtest GTest::gmock)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Og>)
  if(QUENZ_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

if(QUENZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Every test program's files start from one precompiled header: GoogleTest, GoogleMock and the
  # standard headers the tests include most, parsed once per build instead of in each of about
  # two hundred files (2 to 3 s of a file's 6 to 12). A program of its own makes it, compiled
  # exactly as a test program's code is, so that the compiler takes it for every test program: a
  # header compiled with other options would be skipped (GCC) or refused (clang).
  add_executable(quenz_test_headers EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/headers.cpp)
  quenz_test_code(quenz_test_headers)
  target_precompile_headers(quenz_test_headers PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <complex> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <limits> <map> <memory> <numbers> <optional> <random>
    <set> <span> <string> <string_view> <thread> <utility> <vector>)
endif()

# quenz_test(NAME SOURCES ... LIBS ... [LABELS ...] [WRAPPER command args...] [WHOLE] [ALONE ...]): a
# GoogleTest program registered with CTest, one CTest test per case. Its sources compile as one unity
# file per eight (headers parsed once, which is most of a test file's compile time), except those
# ALONE names: files whose file-local helpers share a name with another file's, or that include
# Xlib, whose macros (Bool, None, Status) break the headers of the files after them. With WRAPPER, each of its tests (and the
# listing of them) runs as `command args... program --gtest_filter=...`, e.g. inside
# tests/support/private-keyring. WHOLE registers the program as one test instead, so that its cases
# share what is costly to make once per process (a GPU device and its compiled pipelines).
function(quenz_test name)
  cmake_parse_arguments(ARG "WHOLE" "" "SOURCES;LIBS;LABELS;WRAPPER;ALONE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  quenz_test_code(${name})
  target_precompile_headers(${name} REUSE_FROM quenz_test_headers)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUENZ_UNITY} UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(ARG_WRAPPER)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_WRAPPER})
  endif()
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_tests
                         PROPERTIES LABELS "${ARG_LABELS}")
    # The discovery script keeps only the first label of a list; a second file, read by ctest
    # after it, gives the discovered tests every label.
    list(LENGTH ARG_LABELS count)
    if(count GREATER 1)
      set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
      file(WRITE "${file}"
           "if(${name}_tests)\n"
           "  set_tests_properties(\${${name}_tests} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
    endif()
  endif()
endfunction()

# quenz_test_folders(): adds every sub-folder of the calling folder that holds a CMakeLists.txt, so
# tests/ can group its areas as the sources are grouped (tests/editor/paint/, tests/sound/, ...).
function(quenz_test_folders)
  file(GLOB children CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
