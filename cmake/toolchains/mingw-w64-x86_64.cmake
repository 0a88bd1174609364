# Cross-builds the plug-ins for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64). Give Pd's headers and import library of the
# Windows Pd they are for:
#   cmake -S . -B build/windows-32 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DPD_INCLUDE_DIR=<pd>/src -DPD_LIBRARY=<pd>/bin/pd.lib
# and for the double-precision Pd also -DTAP_PD_FLOATSIZE=64 with pd64.lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The win32 thread model (the -win32 compilers, whatever the alternatives
# point to): the plug-ins use no threads, and it needs no winpthread DLL.
set(TAP_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAP_MINGW}-gcc-win32)
set(CMAKE_CXX_COMPILER ${TAP_MINGW}-g++-win32)
set(CMAKE_RC_COMPILER ${TAP_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAP_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
