# One build-time setting names the release; the banner and utsname read it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version
  OUTPUT_VARIABLE _cc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\n.*" "" _cc_version "${_cc_version}")
string(TIMESTAMP _build_date "%Y-%m-%d" UTC)
string(TIMESTAMP _build_epoch "%s" UTC)
set(VEMRO_GENERATED ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${VEMRO_GENERATED}/generated)
file(CONFIGURE OUTPUT ${VEMRO_GENERATED}/generated/compile.h CONTENT
"/* Generated at configure time. */
#pragma once
#define UTS_SYSNAME \"Vemro\"
#define UTS_RELEASE \"${VEMRO_RELEASE}\"
#define UTS_VERSION \"#1 SMP ${_build_date}\"
#define UTS_MACHINE \"x86_64\"
#define VEMRO_COMPILE_BY \"vemro@build\"
#define VEMRO_COMPILER \"${_cc_version}\"
#define VERMAGIC_STRING UTS_RELEASE \" SMP mod_unload modversions \"
")
# Kept apart from compile.h: it changes at every configure, and only the
# built-in initial file system's time stamps read it.
file(CONFIGURE OUTPUT ${VEMRO_GENERATED}/generated/build_time.h CONTENT
"/* Generated at configure time. */
#pragma once
#define VEMRO_BUILD_EPOCH ${_build_epoch}
")
