# What both macOS toolchain files share; they set TAP_MACOS_ARCH and
# TAP_MACOS_MIN. Debian's clang compiles for Darwin and LLVM's Mach-O linker
# (lld-14: ld64.lld-14) links; there is no Apple SDK here, so the C library
# is declared by the stand-in headers of cmake/macos/include and linked
# against a text stub of libSystem (cmake/macos.cmake).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${TAP_MACOS_ARCH})
set(CMAKE_OSX_ARCHITECTURES ${TAP_MACOS_ARCH} CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET ${TAP_MACOS_MIN} CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${TAP_MACOS_ARCH}-apple-macos${TAP_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET ${TAP_MACOS_ARCH}-apple-macos${TAP_MACOS_MIN})
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL true CACHE FILEPATH "")
# nothing here can link a Mach-O program: the compiler checks build a library
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(TAP_MACOS_CROSS ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
