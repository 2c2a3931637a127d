# The kernel image: C++20 freestanding, kernel code model, linked by our script.
file(GLOB_RECURSE KERNEL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/arch/*.cpp ${CMAKE_SOURCE_DIR}/arch/*.S
  ${CMAKE_SOURCE_DIR}/init/*.cpp ${CMAKE_SOURCE_DIR}/kernel/*.cpp
  ${CMAKE_SOURCE_DIR}/lib/*.cpp ${CMAKE_SOURCE_DIR}/mm/*.cpp
  ${CMAKE_SOURCE_DIR}/fs/*.cpp ${CMAKE_SOURCE_DIR}/drivers/*.cpp
  ${CMAKE_SOURCE_DIR}/block/*.cpp ${CMAKE_SOURCE_DIR}/net/*.cpp
  ${CMAKE_SOURCE_DIR}/security/*.cpp ${CMAKE_SOURCE_DIR}/crypto/*.cpp
  ${CMAKE_SOURCE_DIR}/ipc/*.cpp
  ${CMAKE_SOURCE_DIR}/tests/cases/*.cpp ${CMAKE_SOURCE_DIR}/tests/kernel/*.cpp)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(KERNEL_INCLUDES
  -nostdinc -isystem ${GCC_INCLUDE}
  -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include
  -I${VEMRO_GENERATED} -I${CMAKE_SOURCE_DIR}/tests/include)

set(KERNEL_COMMON_FLAGS
  -ffreestanding -fno-pic -fno-pie -mcmodel=kernel -mno-red-zone
  -mgeneral-regs-only -mpreferred-stack-boundary=3
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-strict-aliasing -fno-common -fno-delete-null-pointer-checks -fwrapv
  -fno-tree-loop-distribute-patterns -fno-omit-frame-pointer
  -fcf-protection=none -fno-stack-clash-protection
  -fstack-protector-strong -mstack-protector-guard=global
  -O2 -g -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
  -Wno-address-of-packed-member -D__KERNEL__)

set(KERNEL_CXX_FLAGS -std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -Wno-pointer-arith -Wno-invalid-offsetof)

set(KERNEL_LDS ${CMAKE_SOURCE_DIR}/arch/x86/kernel/kernimage.ld)

add_executable(kernimage ${KERNEL_SOURCES})
target_compile_options(kernimage PRIVATE ${KERNEL_INCLUDES}
  $<$<COMPILE_LANGUAGE:CXX>:${KERNEL_COMMON_FLAGS} ${KERNEL_CXX_FLAGS}>
  $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLER__ -fno-pic -fno-pie -Wa,--noexecstack>)
# Code that runs before the kernel's own mappings exist stays free of guards.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/head64.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/platform/pvh/enlighten.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-stack-protector")
target_link_options(kernimage PRIVATE -nostdlib -static -no-pie
  -Wl,-T,${KERNEL_LDS} -Wl,--build-id=sha1 -Wl,-z,max-page-size=4096
  -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)
set_target_properties(kernimage PROPERTIES LINK_DEPENDS ${KERNEL_LDS})
# The libraries built into the image from their source packages.
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
vemro_dep_objects(kernel ${CMAKE_C_COMPILER} ${KERNEL_COMMON_FLAGS})
target_link_libraries(kernimage PRIVATE ${VEMRO_DEP_OBJLIBS_kernel})
add_custom_command(TARGET kernimage POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/sortextable.py $<TARGET_FILE:kernimage>
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-image.py $<TARGET_FILE:kernimage>
  VERBATIM)
