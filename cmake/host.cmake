# Host tests: kernel code that needs no hardware, compiled from the same
# sources for the host under the sanitizers, with GoogleTest.
find_package(GTest REQUIRED)
include(${CMAKE_SOURCE_DIR}/tests/host/kernel-sources.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/host-lib.cmake)

set(HOST_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# The lock assertions check here too, as in the debug image.
set(HOST_CHECKS -DVEMRO_DEBUG_LOCKS)
vemro_host_library(vemro_host "${HOST_SAN};${HOST_CHECKS}")

file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/host/*_test.cpp ${CMAKE_SOURCE_DIR}/tests/cases/*.cpp)
add_executable(host_tests ${HOST_TEST_SOURCES})
target_compile_options(host_tests PRIVATE -std=gnu++20 -g -O1 ${HOST_SAN} ${HOST_CHECKS} -DVEMRO_HOST
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(host_tests PRIVATE ${VEMRO_HOST_INCLUDES})
target_link_libraries(host_tests PRIVATE vemro_host GTest::gtest GTest::gtest_main ${HOST_SAN})
