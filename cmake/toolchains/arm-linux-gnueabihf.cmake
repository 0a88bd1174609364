# Cross build for 32-bit ARM Linux, hard-float (Raspberry Pi OS 32-bit,
# Debian armhf: ARMv7 with VFPv3, so Raspberry Pi 2 and later) with Debian's
# cross compiler g++-arm-linux-gnueabihf.
#   cmake -S . -B build/armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
# -DTAP_SYSROOT=DIR as for aarch64-linux-gnu.cmake.
set(TAP_TARGET_TRIPLET arm-linux-gnueabihf)
set(TAP_TARGET_PROCESSOR armv7l)
set(TAP_TARGET_EMULATOR qemu-arm-static)
# 64-bit file offsets: without them readdir() of a 32-bit program fails on
# file systems with 64-bit inode numbers (seen under qemu on ext4 and overlay).
set(TAP_TARGET_FLAGS -D_FILE_OFFSET_BITS=64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
