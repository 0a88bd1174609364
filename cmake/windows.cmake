# Windows (PE) plug-ins, cross-built with MinGW-w64
# (cmake/toolchains/mingw-w64-x86_64.cmake). A DLL takes Pd's functions from
# Pd's import library and exports what a module-definition file lists:
# visibility and version scripts mean nothing on PE.

set(PD_FLOATSIZE 32 CACHE STRING "Float size of the Pd the plug-ins are for: 32, or 64 for pd64")
set_property(CACHE PD_FLOATSIZE PROPERTY STRINGS 32 64)
if(NOT PD_FLOATSIZE MATCHES "^(32|64)$")
  message(FATAL_ERROR "PD_FLOATSIZE is 32 or 64, not '${PD_FLOATSIZE}'")
endif()
add_compile_definitions(PD_FLOATSIZE=${PD_FLOATSIZE})

# pd.lib of the Windows Pd (pd64.lib for pd64): `make app` leaves it in the
# bin/ folder beside pd.dll.
set(PD_LIBRARY "" CACHE FILEPATH "Import library of the Windows Pd (bin/pd.lib or bin/pd64.lib)")
if(NOT EXISTS "${PD_LIBRARY}")
  message(FATAL_ERROR "PD_LIBRARY names Pd's import library (bin/pd.lib, bin/pd64.lib for pd64)")
endif()

# The names each Windows Pd loads: a 64-bit Pd with 32-bit floats tries
# X.m_amd64 (0.54 and later try X.windows-amd64-32.dll before it, so both
# old and new Pds find this one); pd64 loads only X.windows-amd64-64.dll.
if(PD_FLOATSIZE EQUAL 64)
  set(TAP_WINDOWS_SUFFIX ".windows-amd64-64.dll")
else()
  set(TAP_WINDOWS_SUFFIX ".m_amd64")
endif()

# The PE part of tap_shared_object: a .def file from the same export list
# as the Linux version script (the class globals as DATA), Pd's import
# library, and the compiler's run-time libraries linked in, so that the DLL
# needs nothing beside Pd and the system's C library.
function(tap_windows_module target output)
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  set(lines "EXPORTS\n")
  foreach(name IN LISTS ARGN)
    if(name MATCHES "_class$")
      string(APPEND lines "    ${name} DATA\n")
    else()
      string(APPEND lines "    ${name}\n")
    endif()
  endforeach()
  file(WRITE "${def}" "${lines}")
  target_sources(${target} PRIVATE "${def}")
  target_link_libraries(${target} PRIVATE "${PD_LIBRARY}")
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${TAP_WINDOWS_SUFFIX}"
    OUTPUT_NAME "${output}" LINK_DEPENDS "${def}" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/pd")
  # ctest in the cross build: the DLL exports the list and nothing else
  add_test(NAME windows.exports.${target} COMMAND sh
    ${PROJECT_SOURCE_DIR}/tests/platforms/check_pe_exports.sh $<TARGET_FILE:${target}> ${ARGN})
endfunction()

enable_testing()

# The compiler's run-time processor check as MinGW-w64 links it (libgcc,
# statically); tests/platforms/windows.sh runs it under wine beside a native
# build of the same file.
add_executable(cpu_probe tests/platforms/cpu_probe.cpp)
target_compile_options(cpu_probe PRIVATE ${TAP_FLAGS})
target_link_options(cpu_probe PRIVATE -static-libgcc -static-libstdc++)
