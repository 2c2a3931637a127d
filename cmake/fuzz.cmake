# Fuzz targets over the parsers of outside input (clang with libFuzzer).
include(${CMAKE_SOURCE_DIR}/tests/host/kernel-sources.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/host-lib.cmake)
set(FUZZ_SAN -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
vemro_host_library(vemro_host_fuzz "${FUZZ_SAN}")
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(fname ${src} NAME_WE)
  add_executable(${fname} ${src})
  target_compile_options(${fname} PRIVATE -std=gnu++20 -g -O1 -DVEMRO_HOST
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_libraries(${fname} PRIVATE vemro_host_fuzz -fsanitize=fuzzer,address,undefined)
endforeach()
