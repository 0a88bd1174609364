# Cross build for 64-bit ARM Linux (Raspberry Pi OS 64-bit, Debian arm64)
# with Debian's cross compiler g++-aarch64-linux-gnu.
#   cmake -S . -B build/arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
# With -DTAP_SYSROOT=DIR (a tree of Debian's arm64 packages, see
# tests/platforms/lib.sh) libraries and headers come from there and ctest runs
# the target programs under qemu user-mode emulation.
set(TAP_TARGET_TRIPLET aarch64-linux-gnu)
set(TAP_TARGET_PROCESSOR aarch64)
set(TAP_TARGET_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
