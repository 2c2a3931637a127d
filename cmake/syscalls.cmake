# The system-call tables, generated from their one description for the
# image and for the host test that checks them.
set(VEMRO_SYSCALL_TBL ${CMAKE_SOURCE_DIR}/arch/x86/entry/syscalls/syscall.tbl)
set(VEMRO_SYSCALL_TABLES ${VEMRO_GENERATED}/generated/syscall_tables.cpp)
add_custom_command(OUTPUT ${VEMRO_SYSCALL_TABLES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen-syscall-tables.py
    ${VEMRO_SYSCALL_TBL} ${VEMRO_SYSCALL_TABLES}
  DEPENDS ${VEMRO_SYSCALL_TBL} ${CMAKE_SOURCE_DIR}/scripts/gen-syscall-tables.py
  COMMENT "Generating the system-call tables" VERBATIM)
