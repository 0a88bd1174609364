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

list(LENGTH CMAKE_OSX_ARCHITECTURES _tap_macos_archs)
if(TAP_MACOS_CROSS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
    OUTPUT_VARIABLE _tap_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  add_compile_options(-nostdinc -nostdinc++ "SHELL:-isystem ${PROJECT_SOURCE_DIR}/cmake/macos/include"
    "SHELL:-isystem ${_tap_clang_resources}/include")
  # libSystem as a text stub: its install name and the functions above
  list(JOIN TAP_MACOS_LIBSYSTEM ", " _tap_symbols)
  file(WRITE "${CMAKE_BINARY_DIR}/macos-sdk/libSystem.tbd"
    "--- !tapi-tbd\ntbd-version: 4\ntargets: [ x86_64-macos, arm64-macos ]\n"
    "install-name: '/usr/lib/libSystem.B.dylib'\ncurrent-version: 1311\nexports:\n"
    "  - targets: [ x86_64-macos, arm64-macos ]\n    symbols: [ ${_tap_symbols} ]\n...\n")
  add_link_options(-fuse-ld=lld --ld-path=ld64.lld-14 -mlinker-version=711 -nostdlib -L${CMAKE_BINARY_DIR}/macos-sdk
    -lSystem)
endif()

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
    list(JOIN TAP_MACOS_LIBSYSTEM " " libsystem)
    add_test(NAME macos.exports.${target} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/check_macho.sh
      $<TARGET_FILE:${target}> "${PD_INCLUDE_DIR}/m_pd.h" "${libsystem}" ${ARGN})
  endif()
endfunction()

if(TAP_MACOS_CROSS)
  enable_testing()
endif()
