# Shared build rules: warnings, sanitizers, and the helpers every subsystem
# folder uses to declare its library, tests, fuzz targets and benchmarks.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(QV_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter)
if(MSVC)
  # Sources are UTF-8 (the Chinese texts); the standard's rules, not MSVC's.
  set(QV_WARNINGS /W3 /WX /utf-8 /permissive- /Zc:__cplusplus /wd4996)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives deep inside libstdc++ at -O2.
  list(APPEND QV_WARNINGS -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict -Wno-maybe-uninitialized)
endif()

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_library(name SOURCES ... [DEPS ...]): one static library per subsystem.
function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# qv_executable(name SOURCES ... [DEPS ...])
function(qv_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  qv_embed_version(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endfunction()

# qv_test(name SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest executable
# registered with CTest. Tests run with the source tree's examples and the
# shared material at hand through QV_SOURCE_DIR / QV_SHARED_DIR.
find_package(GTest REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/windows.cmake")
function(qv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(QV_FUZZ OR (WIN32 AND name IN_LIST QV_LINUX_ONLY_TESTS))
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/common")
  target_compile_definitions(${name} PRIVATE
    QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QV_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
    QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# qv_fuzzer(name SOURCES ... DEPS ...): a libFuzzer target, built for fuzzing
# in the fuzz configuration (./do fuzz NAME SECONDS). Otherwise it is built
# with the ordinary compiler and a replay main, and CTest feeds it every seed
# of tests/fuzz/NAME/ (under the sanitizers in the ASan build).
function(qv_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(QV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    return()
  endif()
  target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/common/qvFuzzReplay.cpp")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-replay")
  add_test(NAME ${name}_seeds COMMAND ${name} "${PROJECT_SOURCE_DIR}/tests/fuzz/${name}")
  set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# qv_benchmark(name SOURCES ... DEPS ...): a Google Benchmark executable.
function(qv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(QV_FUZZ OR QV_SANITIZE OR NOT QV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# qv_embed_version(target): the version block of an executable. lib/base
# defines the embedding (qv_embed_version_impl, beside qvVersionInfo); a build
# that leaves lib/base out (QV_ONLY) gets executables without the block.
function(qv_embed_version target)
  if(COMMAND qv_embed_version_impl)
    qv_embed_version_impl(${target})
  endif()
endfunction()
