# Test helpers shared by every component.
#
#   tirvo_add_unit_test(NAME <name> SOURCES <files...> LIBS <targets...>)
#     A GoogleTest program that needs nothing but its own process: built in the
#     sanitizer configuration too, labelled "unit".
#   tirvo_add_integration_test(NAME <name> SOURCES <files...> LIBS <targets...>)
#     A GoogleTest program that calls outside checkers (openssl, pdfsig, qpdf,
#     bc-check, stub servers): built and run only in the normal configuration.
#   tirvo_add_qtest(NAME <name> LABEL unit|integration SOURCES ... LIBS ...)
#     A QtTest program (its own main), with the same labels and environment.
#   tirvo_add_test(NAME <name> COMMAND <command...>)
#     add_test through tests/support/run-test, as every test above: the test
#     gets a temporary folder (TMPDIR) and a log folder of its own, removed
#     when it ends, and fails when it leaves something in the temporary one.
#   tirvo_add_fuzz_target(NAME <name> SOURCES <files...> LIBS <targets...> CORPUS <folder>)
#     A libFuzzer entry point (LLVMFuzzerTestOneInput). Normally built with a
#     plain main that replays the seed corpus once, registered as a unit test
#     (so it also runs under the sanitizers). With -DTIRVO_FUZZ=ON and clang it
#     is built as a real fuzzer (-fsanitize=fuzzer,address,undefined) and not
#     registered; see bench/fuzz/README.md.
include_guard(GLOBAL)
enable_testing()
find_package(GTest REQUIRED)

if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

set(TIRVO_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "The shared design folder beside the project")
if(NOT EXISTS "${TIRVO_SHARED_DIR}/fixtures")
  message(WARNING "No shared folder at ${TIRVO_SHARED_DIR}: the tests that read its fixtures and "
                  "checkers will fail. Set TIRVO_SHARED_DIR to the folder beside the project.")
endif()
set(TIRVO_TEST_PYTHON "/usr/bin/python3" CACHE FILEPATH "Debian's python3, which has Debian's modules")

# The start of a test command that runs its program on a virtual screen. The
# X server listens on its abstract socket only, which Qt finds: it makes no
# /tmp/.X11-unix that would stay after the run.
set(TIRVO_XVFB_RUN xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten unix")

function(tirvo_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME" "COMMAND")
  # The BouncyCastle checker compiles itself once into a cache: the build's,
  # not one under /tmp.
  add_test(NAME ${T_NAME} COMMAND env "BC_CHECK_CACHE=${CMAKE_BINARY_DIR}/bc-check-cache"
    "${CMAKE_SOURCE_DIR}/tests/support/run-test" ${T_COMMAND})
endfunction()

# Registers an already defined test program with CTest: the source, shared and
# binary folders as compile definitions, the label, time limit and environment.
function(_tirvo_register_test name kind timeout env)
  target_compile_definitions(${name} PRIVATE
    TIRVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TIRVO_SHARED_DIR="${TIRVO_SHARED_DIR}"
    TIRVO_TEST_PYTHON="${TIRVO_TEST_PYTHON}"
    TIRVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
  tirvo_add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  if(NOT timeout)
    set(timeout 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${kind} TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96;${env}")
  if(kind STREQUAL "unit")
    add_dependencies(unit_tests ${name})
  endif()
endfunction()

function(_tirvo_add_gtest kind)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  # SuiteEnvironmentCheck fails a test suite that leaves the environment changed.
  add_executable(${T_NAME} ${T_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/SuiteEnvironmentCheck.cpp")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  _tirvo_register_test(${T_NAME} ${kind} "${T_TIMEOUT}" "${T_ENV}")
endfunction()

find_package(Threads REQUIRED)

function(tirvo_add_unit_test)
  _tirvo_add_gtest(unit ${ARGN})
endfunction()

function(tirvo_add_integration_test)
  if(TIRVO_SANITIZE)
    return()
  endif()
  _tirvo_add_gtest(integration ${ARGN})
endfunction()

option(TIRVO_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)
if(TIRVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TIRVO_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  # The libraries under test carry the coverage instrumentation the fuzzer steers by.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tirvo_add_fuzz_target)
  cmake_parse_arguments(T "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TIRVO_FUZZ)
    add_executable(${T_NAME} ${T_SOURCES})
    target_compile_options(${T_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${T_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE TIRVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  tirvo_add_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:${T_NAME}> ${T_CORPUS})
  set_tests_properties(${T_NAME} PROPERTIES LABELS unit TIMEOUT 300)
  add_dependencies(unit_tests ${T_NAME})
endfunction()

function(tirvo_add_qtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(TIRVO_SANITIZE AND T_LABEL STREQUAL "integration")
    return()
  endif()
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
  _tirvo_register_test(${T_NAME} ${T_LABEL} "${T_TIMEOUT}" "${T_ENV}")
endfunction()
