# Cross build for Apple Silicon Macs (macOS 11 and later) with Debian's
# clang and lld: <class>.d_arm64 (or .darwin-arm64-64.so with
# -DTAP_PD_FLOATSIZE=64), ad-hoc signed by the linker.
#   cmake -S . -B build/macos-arm64 --toolchain cmake/toolchains/macos-arm64.cmake
set(TAP_MACOS_ARCH arm64)
set(TAP_MACOS_MIN 11.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)
