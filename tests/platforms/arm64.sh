# arm64: 64-bit ARM (Raspberry Pi OS 64-bit, Debian arm64). Debian's own
# arm64 Pd 0.53.1 under qemu user-mode emulation, plug-ins from Debian's
# cross compiler; the unit tests run emulated too.
arm64_prepare() { arm_prepare arm64; }
arm64_pd() { arm_pd arm64; }
arm64_plugins() { variant_plugins arm64; }
arm64_loads() { echo l_arm64; }
arm64_unit() { arm_unit arm64; }
arm64_test() { realhost_suite arm64; }
arm64_pd_binary() { echo "$(arm_sysroot_dir arm64)/usr/bin/puredata"; }
