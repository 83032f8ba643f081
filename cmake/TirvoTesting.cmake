# Test helpers shared by every component.
#
#   tirvo_add_unit_test(NAME <name> SOURCES <files...> LIBS <targets...>)
#     A GoogleTest program that needs nothing but its own process: built in the
#     sanitizer configuration too, labelled "unit".
#   tirvo_add_integration_test(NAME <name> SOURCES <files...> LIBS <targets...>)
#     A GoogleTest program that calls outside checkers (openssl, pdfsig, qpdf,
#     bc-check, stub servers): built and run only in the normal configuration.
include_guard(GLOBAL)
enable_testing()
find_package(GTest REQUIRED)

if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

set(TIRVO_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "The shared design folder beside the project")
set(TIRVO_TEST_PYTHON "/usr/bin/python3" CACHE FILEPATH "Debian's python3, which has Debian's modules")

function(_tirvo_add_gtest kind)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    TIRVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TIRVO_SHARED_DIR="${TIRVO_SHARED_DIR}"
    TIRVO_TEST_PYTHON="${TIRVO_TEST_PYTHON}"
    TIRVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${kind} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96;${T_ENV}")
  if(kind STREQUAL "unit")
    add_dependencies(unit_tests ${T_NAME})
  endif()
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
