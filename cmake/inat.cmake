# The instruction decoder's attribute tables, generated from the opcode map
# for the image, the host tests and the fuzz targets alike.
set(VEMRO_INAT_MAP ${CMAKE_SOURCE_DIR}/arch/x86/lib/x86-opcode-map.txt)
set(VEMRO_INAT_TABLES ${VEMRO_GENERATED}/generated/inat-tables.h)
add_custom_command(OUTPUT ${VEMRO_INAT_TABLES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen-inat-tables.py
    ${VEMRO_INAT_MAP} ${VEMRO_INAT_TABLES}
  DEPENDS ${VEMRO_INAT_MAP} ${CMAKE_SOURCE_DIR}/scripts/gen-inat-tables.py
  COMMENT "Generating the instruction attribute tables" VERBATIM)
add_custom_target(inat_tables DEPENDS ${VEMRO_INAT_TABLES})
