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
list(APPEND KERNEL_SOURCES ${VEMRO_SYSCALL_TABLES})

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
  -Wno-address-of-packed-member -D__KERNEL__
  # Reports name files relative to the source tree.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  # ccache with a base directory compiles by paths relative to the build tree.
  -fmacro-prefix-map=../=)

set(KERNEL_CXX_FLAGS -std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -Wno-pointer-arith -Wno-invalid-offsetof)

set(KERNEL_LDS ${CMAKE_SOURCE_DIR}/arch/x86/kernel/kernimage.ld)

# Structure offsets for the assembly: compiled to assembly only, never linked.
set(ASM_OFFSETS_SRC ${CMAKE_SOURCE_DIR}/arch/x86/kernel/asm-offsets.cpp)
list(REMOVE_ITEM KERNEL_SOURCES ${ASM_OFFSETS_SRC})
set(ASM_OFFSETS_H ${VEMRO_GENERATED}/generated/asm-offsets.h)
add_custom_command(OUTPUT ${ASM_OFFSETS_H}
  COMMAND ${CMAKE_CXX_COMPILER} ${KERNEL_INCLUDES} ${KERNEL_COMMON_FLAGS} ${KERNEL_CXX_FLAGS}
    -MD -MT ${ASM_OFFSETS_H} -MF ${CMAKE_BINARY_DIR}/asm-offsets.d
    -S -o ${CMAKE_BINARY_DIR}/asm-offsets.s ${ASM_OFFSETS_SRC}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/asm-offsets.py
    ${CMAKE_BINARY_DIR}/asm-offsets.s ${ASM_OFFSETS_H}
  DEPENDS ${ASM_OFFSETS_SRC} ${CMAKE_SOURCE_DIR}/scripts/asm-offsets.py
  # Every header the offsets come from (the task record, pt_regs, the TSS): a layout change regenerates them.
  DEPFILE ${CMAKE_BINARY_DIR}/asm-offsets.d
  COMMENT "Generating asm-offsets.h" VERBATIM)
set(KERNEL_ASM_SOURCES ${KERNEL_SOURCES})
list(FILTER KERNEL_ASM_SOURCES INCLUDE REGEX "\\.S$")
set_source_files_properties(${KERNEL_ASM_SOURCES} PROPERTIES OBJECT_DEPENDS ${ASM_OFFSETS_H})

# The libraries built into the image from their source packages.
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
vemro_dep_objects(kernel ${CMAKE_C_COMPILER} ${KERNEL_COMMON_FLAGS})

# Code that runs before the kernel's own mappings exist stays free of guards
# and checks; the check reports themselves are built without the checks.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/head64.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/platform/pvh/enlighten.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-stack-protector;-fno-sanitize=all")
set_source_files_properties(${CMAKE_SOURCE_DIR}/lib/ubsan.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")

# The image holds its own symbol table and unwind tables, which only a
# linked image can give. Link with an empty symbol table; the unwind tables
# come from that link's call-frame information (scripts/orc.py) and name
# each address relative to the start of its output section, so they hold
# for every later link of the same objects. Then link with both, and again
# with the symbol table of the second link: its size is the same in the
# last two, so nothing moves, and the checks after the build confirm that
# both tables are exact.
set(KALLSYMS_TOOL ${CMAKE_SOURCE_DIR}/scripts/kallsyms.py)
set(ORC_TOOL ${CMAKE_SOURCE_DIR}/scripts/orc.py)

function(vemro_kernel_link target objs tables)
  add_executable(${target} $<TARGET_OBJECTS:${objs}> ${tables})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLER__ -fno-pic -fno-pie -Wa,--noexecstack>)
  target_link_options(${target} PRIVATE -nostdlib -static -no-pie
    -Wl,-T,${KERNEL_LDS} -Wl,--build-id=sha1 -Wl,-z,max-page-size=4096
    -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${KERNEL_LDS})
  target_link_libraries(${target} PRIVATE ${VEMRO_DEP_OBJLIBS_kernel})
endfunction()

function(vemro_kernel_image name)
  add_library(${name}_objs OBJECT ${KERNEL_SOURCES})
  add_dependencies(${name}_objs inat_tables)
  target_compile_options(${name}_objs PRIVATE ${KERNEL_INCLUDES}
    $<$<COMPILE_LANGUAGE:CXX>:${KERNEL_COMMON_FLAGS} ${KERNEL_CXX_FLAGS} ${ARGN}>
    $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLER__ -fno-pic -fno-pie -Wa,--noexecstack>)

  set(orc_src ${CMAKE_BINARY_DIR}/${name}-orc.S)
  set(tables ${CMAKE_BINARY_DIR}/${name}.kallsyms0.S)
  add_custom_command(OUTPUT ${tables}
    COMMAND ${Python3_EXECUTABLE} ${KALLSYMS_TOOL} --empty -o ${tables}
    DEPENDS ${KALLSYMS_TOOL} VERBATIM)
  foreach(pass 1 2)
    if(pass EQUAL 1)
      vemro_kernel_link(${name}.pass${pass} ${name}_objs "${tables}")
    else()
      vemro_kernel_link(${name}.pass${pass} ${name}_objs "${tables};${orc_src}")
    endif()
    set(tables ${CMAKE_BINARY_DIR}/${name}.kallsyms${pass}.S)
    add_custom_command(OUTPUT ${tables}
      COMMAND ${Python3_EXECUTABLE} ${KALLSYMS_TOOL} $<TARGET_FILE:${name}.pass${pass}> -o ${tables}
      DEPENDS ${name}.pass${pass} ${KALLSYMS_TOOL} VERBATIM)
  endforeach()
  add_custom_command(OUTPUT ${orc_src}
    COMMAND ${Python3_EXECUTABLE} ${ORC_TOOL} gen $<TARGET_FILE:${name}.pass1> ${orc_src}
    DEPENDS ${name}.pass1 ${ORC_TOOL} ${CMAKE_SOURCE_DIR}/scripts/elf.py VERBATIM)

  vemro_kernel_link(${name} ${name}_objs "${tables};${orc_src}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${ORC_TOOL} check $<TARGET_FILE:${name}>
    COMMAND ${Python3_EXECUTABLE} ${KALLSYMS_TOOL} $<TARGET_FILE:${name}> --check ${tables}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/sortextable.py $<TARGET_FILE:${name}>
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-image.py $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

vemro_kernel_image(kernimage)
# The debug image: the compiler's undefined-behaviour checks, reported by lib/ubsan.cpp,
# and the lock assertions.
vemro_kernel_image(kernimage-ubsan -fsanitize=undefined -fno-sanitize=alignment,vptr
  -fsanitize-recover=undefined -DVEMRO_DEBUG_LOCKS)
