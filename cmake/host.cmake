# Host tests: kernel code that needs no hardware, compiled from the same
# sources for the host under the sanitizers, with GoogleTest.
find_package(GTest REQUIRED)
include(${CMAKE_SOURCE_DIR}/tests/host/kernel-sources.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/host-lib.cmake)

set(HOST_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
vemro_host_library(vemro_host "${HOST_SAN}")

file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/host/*_test.cpp ${CMAKE_SOURCE_DIR}/tests/cases/*.cpp)
add_executable(host_tests ${HOST_TEST_SOURCES})
# The test sources are most of the build's work and little of the run's: they
# build unoptimised (a third to a half of the compile time of -O1, the same
# sanitizer checks), with the test framework's header parsed once for all of
# them (about a second less each). The kernel code under test keeps -O1.
target_precompile_headers(host_tests PRIVATE <gtest/gtest.h>)
target_compile_options(host_tests PRIVATE -std=gnu++20 -g -O0 ${HOST_SAN} -DVEMRO_HOST
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(host_tests PRIVATE ${VEMRO_HOST_INCLUDES})
target_link_libraries(host_tests PRIVATE vemro_host GTest::gtest GTest::gtest_main ${HOST_SAN})
