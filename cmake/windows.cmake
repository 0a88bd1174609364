# Windows (PE) plug-ins, cross-built with MinGW-w64
# (cmake/toolchains/mingw-w64-x86_64.cmake). A DLL takes Pd's functions from
# Pd's import library and exports what a module-definition file lists:
# visibility and version scripts mean nothing on PE.

# pd.lib of the Windows Pd (pd64.lib for pd64): `make app` leaves it in the
# bin/ folder beside pd.dll.
set(PD_LIBRARY "" CACHE FILEPATH "Import library of the Windows Pd (bin/pd.lib or bin/pd64.lib)")
if(NOT EXISTS "${PD_LIBRARY}")
  message(FATAL_ERROR "PD_LIBRARY names Pd's import library (bin/pd.lib, bin/pd64.lib for pd64)")
endif()
# a DLL linked against the other Pd's library would not load in this one
get_filename_component(_tap_pd_lib "${PD_LIBRARY}" NAME)
set(_tap_pd_lib_floatsize 32)
if(_tap_pd_lib MATCHES "^pd64\\.")
  set(_tap_pd_lib_floatsize 64)
endif()
if(NOT _tap_pd_lib_floatsize STREQUAL TAP_PD_FLOATSIZE)
  message(FATAL_ERROR "${_tap_pd_lib} is not the import library of a Pd with "
    "${TAP_PD_FLOATSIZE}-bit floats (TAP_PD_FLOATSIZE=64 goes with pd64.lib)")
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
  # -s: the debug sections that libgcc and libstdc++ bring along (a fifth of
  # the DLL) and the symbol table go; the export table stays
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined -s)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${TAP_PLUGIN_SUFFIX}"
    OUTPUT_NAME "${output}" LINK_DEPENDS "${def}" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/pd")
  # ctest in the cross build: the DLL exports the list and nothing else, and
  # carries no debug sections
  add_test(NAME windows.exports.${target} COMMAND sh
    ${PROJECT_SOURCE_DIR}/tests/platforms/check_pe_exports.sh $<TARGET_FILE:${target}> ${ARGN})
endfunction()

enable_testing()

# The compiler's run-time processor check as MinGW-w64 links it (libgcc,
# statically); the platform suite runs it under wine beside a native build
# of the same file.
add_executable(cpu_probe tests/platforms/cpu_probe.cpp)
target_compile_options(cpu_probe PRIVATE ${TAP_FLAGS})
target_link_options(cpu_probe PRIVATE -static-libgcc -static-libstdc++)

# msvcrt's rand() sequence, which the platform suite compares under wine with
# the library its Linux reference Pd preloads (msvcrt_rand.cpp).
add_executable(rand_probe tests/platforms/rand_probe.cpp)
target_compile_options(rand_probe PRIVATE ${TAP_FLAGS})
target_link_options(rand_probe PRIVATE -static-libgcc -static-libstdc++)

# Every float through the Hertz contact's sqrtf against MinGW-w64's pow,
# which the platform suite runs under wine (hertz_power_wine.cpp); it
# guards TAP_HERTZ_SQRT in these builds.
add_library(float_mode_windows STATIC tests/host/float_mode.cpp)
target_compile_options(float_mode_windows PRIVATE ${TAP_FLAGS})
add_executable(hertz_power_wine tests/platforms/hertz_power_wine.cpp)
target_include_directories(hertz_power_wine PRIVATE ${PD_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/host)
target_compile_definitions(hertz_power_wine PRIVATE PD)
target_compile_options(hertz_power_wine PRIVATE ${TAP_FLAGS} -O2)
target_link_libraries(hertz_power_wine PRIVATE float_mode_windows)
target_link_options(hertz_power_wine PRIVATE -static-libgcc -static-libstdc++)
