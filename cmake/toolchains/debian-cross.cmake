# What both ARM toolchain files share; they set TAP_TARGET_TRIPLET,
# TAP_TARGET_PROCESSOR, TAP_TARGET_EMULATOR and maybe TAP_TARGET_FLAGS.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAP_TARGET_PROCESSOR})
set(CMAKE_C_COMPILER ${TAP_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAP_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAP_TARGET_TRIPLET})
if(TAP_TARGET_FLAGS)
  string(JOIN " " _tap_flags ${TAP_TARGET_FLAGS})
  set(CMAKE_C_FLAGS_INIT "${_tap_flags}")
  set(CMAKE_CXX_FLAGS_INIT "${_tap_flags}")
endif()

set(TAP_SYSROOT "" CACHE PATH "Tree of the target's Debian packages (Pd, GoogleTest) to build and test against")
# try_compile projects read this file too and need the same value
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAP_SYSROOT)
if(TAP_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${TAP_SYSROOT})
  # -L: the emulated program's loader and libraries come from the tree
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAP_TARGET_EMULATOR};-L;${TAP_SYSROOT})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${TAP_TARGET_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
