# The six libraries built into the kernel from their Debian source packages
# (zlib, lz4, liblzma, libbz2, libgcrypt's integers, xxhash). They are
# fetched and unpacked at configure time by scripts/fetch-deps.sh, then
# compiled as C, freestanding, against the few headers of lib/compat/:
# once with the kernel's flags for the image, and again for the host tests
# and the fuzz targets. Their code is called through the glue in lib/.
include_guard(GLOBAL)

set(VEMRO_DEPS_DIR ${CMAKE_SOURCE_DIR}/build/deps CACHE PATH
  "Where the dependencies' source packages are fetched and unpacked")
execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh ${VEMRO_DEPS_DIR}
  RESULT_VARIABLE _deps_rc)
if(_deps_rc)
  message(FATAL_ERROR "could not fetch the dependencies' source packages (see the error above); "
    "scripts/setup.sh installs the tools it needs")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh ${CMAKE_SOURCE_DIR}/scripts/deps.sha256)

set(DEP_SRC ${VEMRO_DEPS_DIR}/src)
set(DEP_COMPAT ${CMAKE_SOURCE_DIR}/lib/compat)
set(DEP_ZLIB ${DEP_SRC}/zlib-1.2.13.dfsg)
set(DEP_LZ4 ${DEP_SRC}/lz4-1.9.4/lib)
set(DEP_BZIP2 ${DEP_SRC}/bzip2-1.0.8)
set(DEP_LZMA ${DEP_SRC}/xz-utils-5.4.1/src/liblzma)
set(DEP_GCRYPT ${DEP_SRC}/libgcrypt20-1.10.1)
set(DEP_GPGERR ${DEP_SRC}/libgpg-error-1.46)
set(DEP_XXHASH ${DEP_SRC}/xxhash-0.8.1)

# Headers libgcrypt's build would generate: gpg-error.h from libgpg-error's
# own generator (built for the build machine), gcrypt.h with its version,
# and the limb definitions of the portable C routines where "../mpi/" finds them.
set(DEP_GEN ${VEMRO_DEPS_DIR}/gen)
if(NOT EXISTS ${DEP_GEN}/gcrypt/include/gpg-error.h)
  file(MAKE_DIRECTORY ${DEP_GEN}/gcrypt/include ${DEP_GEN}/gcrypt/mpi ${DEP_GEN}/tools)
  file(WRITE ${DEP_GEN}/tools/mkheader-config.h
    "#define HAVE_STDINT_H 1\n#define HAVE_SYS_TYPES_H 1\n#define REPLACEMENT_FOR_OFF_T \"long\"\n")
  execute_process(COMMAND cc -O1 -o ${DEP_GEN}/tools/mkheader ${DEP_GPGERR}/src/mkheader.c
    RESULT_VARIABLE _rc)
  if(NOT _rc)
    execute_process(COMMAND ${DEP_GEN}/tools/mkheader --cross x86_64-pc-linux-gnu gpg-error.h.in
        ${DEP_GEN}/tools/mkheader-config.h 1.46 0x012e00
      WORKING_DIRECTORY ${DEP_GPGERR}/src
      OUTPUT_FILE ${DEP_GEN}/gcrypt/include/gpg-error.h.tmp ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  endif()
  if(_rc)
    message(FATAL_ERROR "generating gpg-error.h from ${DEP_GPGERR} failed: ${_err}")
  endif()
  file(READ ${DEP_GCRYPT}/src/gcrypt.h.in _h)
  string(REPLACE "@VERSION@" "1.10.1" _h "${_h}")
  string(REPLACE "@VERSION_NUMBER@" "0x010a01" _h "${_h}")
  file(WRITE ${DEP_GEN}/gcrypt/include/gcrypt.h "${_h}")
  configure_file(${DEP_GCRYPT}/mpi/generic/mpi-asm-defs.h ${DEP_GEN}/gcrypt/mpi/mpi-asm-defs.h COPYONLY)
  file(RENAME ${DEP_GEN}/gcrypt/include/gpg-error.h.tmp ${DEP_GEN}/gcrypt/include/gpg-error.h)
endif()

# Per library: sources, include directories, definitions.
set(DEP_zlib_SOURCES adler32 crc32 deflate trees inflate inftrees inffast zutil)
list(TRANSFORM DEP_zlib_SOURCES REPLACE "(.+)" "${DEP_ZLIB}/\\1.c")
set(DEP_zlib_INCLUDES ${DEP_ZLIB})
# Z_PREFIX keeps zlib's names (crc32, inflate ...) out of the kernel's namespace.
set(DEP_zlib_DEFINES -DZ_SOLO -DZ_PREFIX -DZ_U4=unsigned "-DZ_U8=unsigned long" -DHAVE_MEMCPY)
set(DEP_zlib_EXTRA -include string.h)

set(DEP_lz4_SOURCES ${DEP_LZ4}/lz4.c)
set(DEP_lz4_INCLUDES ${DEP_LZ4})
set(DEP_lz4_DEFINES -DLZ4_FREESTANDING=1 -DLZ4_memcpy=__builtin_memcpy
  -DLZ4_memmove=__builtin_memmove -DLZ4_memset=__builtin_memset)

# bzlib.c always refers to the compressor, so it comes along unused.
set(DEP_bzip2_SOURCES decompress bzlib huffman crctable randtable compress blocksort)
list(TRANSFORM DEP_bzip2_SOURCES REPLACE "(.+)" "${DEP_BZIP2}/\\1.c")
set(DEP_bzip2_INCLUDES ${DEP_BZIP2})
set(DEP_bzip2_DEFINES -DBZ_NO_STDIO)

set(DEP_lzma_SOURCES
  common/common common/stream_decoder common/stream_buffer_decoder common/block_decoder
  common/block_header_decoder common/block_util common/stream_flags_decoder
  common/stream_flags_common common/index_hash common/filter_decoder common/filter_common
  common/filter_flags_decoder common/vli_decoder common/vli_size common/alone_decoder
  check/check check/crc32_fast check/crc32_table check/crc64_fast check/crc64_table check/sha256
  lz/lz_decoder lzma/lzma_decoder lzma/lzma2_decoder
  simple/simple_coder simple/simple_decoder simple/x86)
list(TRANSFORM DEP_lzma_SOURCES REPLACE "(.+)" "${DEP_LZMA}/\\1.c")
set(DEP_lzma_INCLUDES ${DEP_COMPAT}/liblzma ${DEP_LZMA}/api ${DEP_LZMA}/common ${DEP_LZMA}/check
  ${DEP_LZMA}/lz ${DEP_LZMA}/lzma ${DEP_LZMA}/rangecoder ${DEP_LZMA}/simple ${DEP_LZMA}/delta
  ${DEP_LZMA}/../common)
set(DEP_lzma_DEFINES -DHAVE_CONFIG_H)

set(DEP_gcrypt_SOURCES mpi-add mpi-bit mpi-cmp mpi-div mpi-inline mpi-mod mpi-mul mpi-pow
  mpicoder mpih-div mpih-mul mpiutil generic/mpih-add1 generic/mpih-sub1 generic/mpih-mul1
  generic/mpih-mul2 generic/mpih-mul3 generic/mpih-lshift generic/mpih-rshift)
list(TRANSFORM DEP_gcrypt_SOURCES REPLACE "(.+)" "${DEP_GCRYPT}/mpi/\\1.c")
set(DEP_gcrypt_INCLUDES ${DEP_COMPAT}/libgcrypt ${DEP_GEN}/gcrypt/include ${DEP_GEN}/gcrypt/mpi
  ${DEP_GCRYPT}/src ${DEP_GCRYPT}/mpi)
set(DEP_gcrypt_DEFINES -DHAVE_CONFIG_H)

set(DEP_LIBRARIES zlib lz4 bzip2 lzma gcrypt)

# The glue includes the libraries' headers (as system headers, so that the
# kernel's warning flags do not apply to them) with the same definitions.
function(_dep_glue source)
  set(opts -I${DEP_COMPAT})
  foreach(lib ${ARGN})
    foreach(dir ${DEP_${lib}_INCLUDES})
      list(APPEND opts -isystem ${dir})
    endforeach()
    list(APPEND opts ${DEP_${lib}_DEFINES})
  endforeach()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/lib/${source} PROPERTIES COMPILE_OPTIONS "${opts}")
endfunction()
set(DEP_xxhash_INCLUDES ${DEP_XXHASH})
_dep_glue(zlib_glue.cpp zlib)
_dep_glue(lz4_glue.cpp lz4)
_dep_glue(xz_glue.cpp lzma)
_dep_glue(bzip2_glue.cpp bzip2)
_dep_glue(mpi_glue.cpp gcrypt)
_dep_glue(xxhash_glue.cpp xxhash)

# One object library per dependency and build variant. The dependencies'
# own warnings are not ours to fix, so they are silenced.
function(vemro_dep_objects variant compiler)
  execute_process(COMMAND ${compiler} -print-file-name=include
    OUTPUT_VARIABLE cc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(libs)
  foreach(lib ${DEP_LIBRARIES})
    set(t vemro_dep_${lib}_${variant})
    add_library(${t} OBJECT ${DEP_${lib}_SOURCES})
    set(incs)
    foreach(dir ${DEP_${lib}_INCLUDES})
      list(APPEND incs -I${dir})
    endforeach()
    target_compile_options(${t} PRIVATE -std=gnu11 -nostdinc "SHELL:-isystem ${DEP_COMPAT}"
      "SHELL:-isystem ${cc_include}" ${incs} ${DEP_${lib}_DEFINES} ${DEP_${lib}_EXTRA} ${ARGN} -w)
    list(APPEND libs ${t})
  endforeach()
  set(VEMRO_DEP_OBJLIBS_${variant} ${libs} PARENT_SCOPE)
endfunction()

# Host tests and fuzz targets: the host libraries get the dependencies once
# the targets exist (tests/host/kernel-sources.cmake includes this file
# before the host library is defined).
function(_dep_attach_host)
  foreach(pair "vemro_host;host;HOST_SAN" "vemro_host_fuzz;fuzz;FUZZ_SAN")
    list(GET pair 0 target)
    list(GET pair 1 variant)
    list(GET pair 2 sanvar)
    if(TARGET ${target})
      vemro_dep_objects(${variant} ${CMAKE_C_COMPILER} -ffreestanding -fno-strict-aliasing
        -fwrapv -fno-common -O1 -g -fno-omit-frame-pointer ${${sanvar}})
      target_link_libraries(${target} PUBLIC ${VEMRO_DEP_OBJLIBS_${variant}})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _dep_attach_host)

# The blobs of the decompressor suite, made by the real tools at build time.
set(DEP_BLOBS ${VEMRO_GENERATED}/generated/decompress_blobs.h)
add_custom_command(OUTPUT ${DEP_BLOBS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/mkblobs.py ${DEP_BLOBS}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/mkblobs.py
  COMMENT "Compressing the decompressor test blobs" VERBATIM)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/cases/decompress_blob_test.cpp
  PROPERTIES OBJECT_DEPENDS ${DEP_BLOBS})
