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
# The test sources are most of the build's work and little of the run's: they
# build unoptimised (a third to a half of the compile time of -O1, the same
# sanitizer checks), with the test framework's header parsed once for all of
# them (about a second less each). The kernel code under test keeps -O1.
target_precompile_headers(host_tests PRIVATE <gtest/gtest.h>)
target_compile_options(host_tests PRIVATE -std=gnu++20 -g -O0 ${HOST_SAN} ${HOST_CHECKS} -DVEMRO_HOST
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(host_tests PRIVATE ${VEMRO_HOST_INCLUDES})
target_link_libraries(host_tests PRIVATE vemro_host GTest::gtest GTest::gtest_main ${HOST_SAN})

# The unwind-table generator on a small fixture: its records, dumped for
# tests/host/orc_host_test.cpp.
set(ORC_FIXTURE ${CMAKE_BINARY_DIR}/orc_fixture)
add_custom_command(OUTPUT ${ORC_FIXTURE}.bin
  COMMAND ${CMAKE_C_COMPILER} -D__ASSEMBLER__ -I${CMAKE_SOURCE_DIR}/include
    -I${CMAKE_SOURCE_DIR}/arch/x86/include -c ${CMAKE_SOURCE_DIR}/tests/host/fixtures/orc_fixture.S
    -o ${ORC_FIXTURE}.o
  COMMAND ld -o ${ORC_FIXTURE}.elf -Ttext=0x401000 -e f ${ORC_FIXTURE}.o
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/orc.py dump ${ORC_FIXTURE}.elf ${ORC_FIXTURE}.bin
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/fixtures/orc_fixture.S ${CMAKE_SOURCE_DIR}/scripts/orc.py
    ${CMAKE_SOURCE_DIR}/scripts/elf.py ${CMAKE_SOURCE_DIR}/arch/x86/include/asm/unwind_hints.h
  VERBATIM)
add_custom_target(orc_fixture DEPENDS ${ORC_FIXTURE}.bin)
add_dependencies(host_tests orc_fixture)
target_compile_definitions(host_tests PRIVATE ORC_FIXTURE_BIN="${ORC_FIXTURE}.bin")

# The decoder's test compares with objdump over the image's own code.
target_compile_definitions(host_tests PRIVATE VEMRO_KERNIMAGE="${CMAKE_BINARY_DIR}/kernimage")
add_dependencies(host_tests kernimage)

# The generated system-call tables, read by their test.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/host/syscall_tables_test.cpp PROPERTIES
  OBJECT_DEPENDS ${VEMRO_SYSCALL_TABLES}
  COMPILE_DEFINITIONS "VEMRO_SYSCALL_TABLES=\"${VEMRO_SYSCALL_TABLES}\";VEMRO_SYSCALL_TBL=\"${VEMRO_SYSCALL_TBL}\";VEMRO_GEN_SYSCALLS=\"${CMAKE_SOURCE_DIR}/scripts/gen-syscall-tables.py\";VEMRO_PYTHON=\"${Python3_EXECUTABLE}\"")
