# macOS (Mach-O) plug-ins: bundles that take Pd's functions from the Pd
# that loads them (looked up in the flat namespace when loaded) and the C
# library's from libSystem, and export what an exported-symbols list names,
# from the same lists as the Linux version scripts and the Windows .def.
#
# On a Mac `cmake -S . -B build` builds one file with both processors
# (<class>.d_fat, x86_64 from macOS 10.13 and arm64 from 11) with Apple's
# compiler and SDK. The cross builds (cmake/toolchains/macos-*.cmake) build
# one processor each with Debian's clang and lld, against the stand-in
# headers and a text stub of libSystem; scripts/variants.sh joins the two.

# The C library functions the plug-ins may import (with the leading
# underscore of Mach-O names); tests/check_macho.sh holds the binaries to it.
set(TAP_MACOS_LIBSYSTEM
  _rand _snprintf _memcpy _memmove _memset ___bzero _bzero _strlen _strchr
  _sqrt _sqrtf _pow _floor _fabs ___stack_chk_fail ___stack_chk_guard dyld_stub_binder)

# What code built against libc++ (tap_macos_libcxx below) may take from
# libSystem beyond those, and from /usr/lib/libc++.1.dylib, which every Mac
# has: operator new and delete, the guards of static locals.
set(TAP_MACOS_LIBSYSTEM_CXX
  _malloc _calloc _realloc _free _abort ___assert_rtn _memcmp _strcmp _strncmp
  _sin _cos ___sincos_stret _atan2 _exp _expm1 _log _log10 _logb _hypot _scalbn _lround
  _pthread_attr_init _pthread_attr_destroy _pthread_attr_setstacksize _pthread_attr_setdetachstate
  _pthread_create _pthread_join)
set(TAP_MACOS_LIBCXX
  __Znwm __Znam __ZdlPv __ZdaPv __ZdlPvm __ZnwmRKSt9nothrow_t __ZSt7nothrow
  ___cxa_guard_acquire ___cxa_guard_release ___cxa_guard_abort)

list(LENGTH CMAKE_OSX_ARCHITECTURES _tap_macos_archs)
if(TAP_MACOS_CROSS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
    OUTPUT_VARIABLE _tap_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  add_compile_options(-nostdinc -nostdinc++ "SHELL:-isystem ${PROJECT_SOURCE_DIR}/cmake/macos/include"
    "SHELL:-isystem ${_tap_clang_resources}/include")
  # libSystem as a text stub: its install name and the functions above
  # POSIX threads are libSystem's (the compiler checks cannot link a
  # program to find that out)
  set(CMAKE_HAVE_LIBC_PTHREAD 1 CACHE INTERNAL "")
  # and libc++ the same way, for the code built against its headers
  foreach(lib IN ITEMS "System;libSystem.B;1311;TAP_MACOS_LIBSYSTEM;TAP_MACOS_LIBSYSTEM_CXX"
      "c++;libc++.1;1300;TAP_MACOS_LIBCXX")
    list(POP_FRONT lib name install version)
    set(_tap_symbols "")
    foreach(list IN LISTS lib)
      list(APPEND _tap_symbols ${${list}})
    endforeach()
    list(JOIN _tap_symbols ", " _tap_symbols)
    file(WRITE "${CMAKE_BINARY_DIR}/macos-sdk/lib${name}.tbd"
      "--- !tapi-tbd\ntbd-version: 4\ntargets: [ x86_64-macos, arm64-macos ]\n"
      "install-name: '/usr/lib/${install}.dylib'\ncurrent-version: ${version}\nexports:\n"
      "  - targets: [ x86_64-macos, arm64-macos ]\n    symbols: [ ${_tap_symbols} ]\n...\n")
  endforeach()
  add_link_options(-fuse-ld=lld --ld-path=ld64.lld-14 -mlinker-version=711 -nostdlib -L${CMAKE_BINARY_DIR}/macos-sdk
    -lSystem)
endif()

# tap_macos_libcxx(TARGET...): the targets (OBJECT libraries and the
# plug-in they make) use the C++ library beyond the stand-ins' few headers
# (the analysis: Eigen, <vector>, <algorithm>, <complex>). In the cross
# builds they compile against LLVM's libc++ headers (Debian's
# libc++-14-dev), configured by cmake/macos/libcxx/__config_site, over the
# stand-in C headers, and the plug-in links libc++.1.dylib. On a Mac the
# SDK has all of it.
if(TAP_MACOS_CROSS)
  find_path(TAP_LIBCXX_INCLUDE_DIR __config PATHS /usr/lib/llvm-14/include/c++/v1 NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TAP_LIBCXX_INCLUDE_DIR)
    message(FATAL_ERROR "LLVM's libc++ headers were not found in /usr/lib/llvm-14/include/c++/v1: "
      "install them (Debian: libc++-14-dev)")
  endif()
endif()
function(tap_macos_libcxx)
  if(NOT TAP_MACOS_CROSS)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/macos/libcxx
      ${TAP_LIBCXX_INCLUDE_DIR})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      target_link_libraries(${target} PRIVATE c++)
      set_property(TARGET ${target} PROPERTY TAP_MACOS_LIBCXX ON)
    endif()
  endforeach()
endfunction()

# The file names: both processors in one file (.d_fat; .darwin-fat-64.so
# for pd64), or one processor, as the cross builds make them.
if(_tap_macos_archs GREATER 1)
  set(TAP_PD_CPU fat)
  set(TAP_DEKEN_ARCH "")
  foreach(arch IN LISTS CMAKE_OSX_ARCHITECTURES)
    if(arch STREQUAL "x86_64")
      list(APPEND TAP_DEKEN_ARCH "Darwin-amd64-${TAP_PD_FLOATSIZE}")
    else()
      list(APPEND TAP_DEKEN_ARCH "Darwin-${arch}-${TAP_PD_FLOATSIZE}")
    endif()
  endforeach()
  list(JOIN TAP_DEKEN_ARCH "," TAP_DEKEN_ARCH)
else()
  set(TAP_DEKEN_ARCH "Darwin-${TAP_DEKEN_CPU}-${TAP_PD_FLOATSIZE}")
endif()
if(TAP_PD_FLOATSIZE STREQUAL "64")
  set(TAP_PLUGIN_SUFFIX ".darwin-${TAP_PD_CPU}-64.so")
else()
  set(TAP_PLUGIN_SUFFIX ".d_${TAP_PD_CPU}")
endif()
set(TAP_PACKAGE_SUFFIX "${TAP_PLUGIN_SUFFIX}")

# The Mach-O part of tap_shared_object: a bundle whose undefined names
# (Pd's) are looked up when it is loaded, exporting the list alone,
# ad-hoc signed.
function(tap_macos_module target output)
  set(list "${CMAKE_CURRENT_BINARY_DIR}/${target}.exp")
  set(lines "")
  foreach(name IN LISTS ARGN)
    string(APPEND lines "_${name}\n")
  endforeach()
  file(WRITE "${list}" "${lines}")
  target_link_options(${target} PRIVATE "SHELL:-undefined dynamic_lookup" -dead_strip
    "-Wl,-exported_symbols_list,${list}")
  if(TAP_MACOS_CROSS)
    target_link_options(${target} PRIVATE -Wl,-adhoc_codesign)
  else()
    add_custom_command(TARGET ${target} POST_BUILD COMMAND codesign --force -s - $<TARGET_FILE:${target}>)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${TAP_PLUGIN_SUFFIX}"
    OUTPUT_NAME "${output}" LINK_DEPENDS "${list}" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/pd")
  if(output STREQUAL target)
    set_target_properties(${target} PROPERTIES SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  endif()
  # what the bundle exports and imports (cross builds: the tools are LLVM's)
  if(TAP_MACOS_CROSS)
    # a plug-in built against libc++ may take more (tap_macos_libcxx)
    list(JOIN TAP_MACOS_LIBSYSTEM " " libsystem)
    list(JOIN TAP_MACOS_LIBSYSTEM_CXX " " libsystem_cxx)
    list(JOIN TAP_MACOS_LIBCXX " " libcxx)
    set(cxx "$<BOOL:$<TARGET_PROPERTY:${target},TAP_MACOS_LIBCXX>>")
    add_test(NAME macos.exports.${target} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/check_macho.sh
      $<TARGET_FILE:${target}> "${PD_INCLUDE_DIR}/m_pd.h" "${libsystem}$<${cxx}: ${libsystem_cxx}>"
      "$<${cxx}:${libcxx}>" ${ARGN})
  endif()
endfunction()

if(TAP_MACOS_CROSS)
  enable_testing()
endif()
