# Cross build for Intel Macs (macOS 10.13 and later) with Debian's clang and
# lld: <class>.d_amd64 (or .darwin-amd64-64.so with -DTAP_PD_FLOATSIZE=64).
#   cmake -S . -B build/macos-amd64 --toolchain cmake/toolchains/macos-x86_64.cmake
# The package joins it with the arm64 build into <class>.d_fat
# (scripts/variants.sh).
set(TAP_MACOS_ARCH x86_64)
set(TAP_MACOS_MIN 10.13)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)
