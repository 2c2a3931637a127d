# The host build of the kernel sources listed in tests/host/kernel-sources.cmake.
# Names that clash with the host C library are renamed by tests/host/host_names.h.
set(VEMRO_HOST_INCLUDES
  ${CMAKE_SOURCE_DIR}/tests/host/include ${CMAKE_SOURCE_DIR}/include
  ${VEMRO_GENERATED} ${CMAKE_SOURCE_DIR}/tests/include ${CMAKE_SOURCE_DIR}/tests/host)
file(GLOB HOST_SHIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/shim/*.cpp)

function(vemro_host_library name extra_flags)
  set(srcs)
  foreach(s ${VEMRO_HOST_KERNEL_SOURCES})
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/${s})
  endforeach()
  # The shims use the host library, so they see the kernel names unrenamed
  # until they include host_names.h themselves.
  add_library(${name}_shim STATIC ${HOST_SHIM_SOURCES})
  target_include_directories(${name}_shim PUBLIC ${VEMRO_HOST_INCLUDES})
  target_compile_options(${name}_shim PRIVATE -std=gnu++20 -g -O1 -DVEMRO_HOST
    -Wall -Wextra -Werror -Wno-unused-parameter ${extra_flags})
  # The symbol table and the text it describes, built by the image's own tool.
  set(fixture ${CMAKE_CURRENT_BINARY_DIR}/${name}_kallsyms.S)
  set(listing ${CMAKE_SOURCE_DIR}/tests/host/kallsyms_fixture.syms)
  add_custom_command(OUTPUT ${fixture}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/kallsyms.py --listing ${listing}
      --fixture --base-symbol _stext -o ${fixture}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/kallsyms.py ${listing} VERBATIM)
  add_library(${name}_kallsyms STATIC ${fixture})
  add_library(${name} STATIC ${srcs})
  add_dependencies(${name} inat_tables)
  target_include_directories(${name} PUBLIC ${VEMRO_HOST_INCLUDES})
  target_link_libraries(${name} PUBLIC ${name}_kallsyms)
  # The shims and the kernel code call each other: a static-library cycle.
  target_link_libraries(${name} PUBLIC ${name}_shim)
  target_link_libraries(${name}_shim PUBLIC ${name})
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  target_compile_options(${name} PRIVATE -std=gnu++20 -g -O1 -fno-exceptions -fno-rtti
    -fno-strict-aliasing -fwrapv -DVEMRO_HOST -include ${CMAKE_SOURCE_DIR}/tests/host/host_names.h
    -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
    -Wno-pointer-arith -Wno-invalid-offsetof -Wno-address-of-packed-member ${extra_flags})
endfunction()
