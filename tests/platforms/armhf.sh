# armhf: 32-bit ARM hard-float (Raspberry Pi OS 32-bit, Debian armhf:
# ARMv7, so Pi 2 and later). Debian's own armhf Pd 0.53.1 under qemu
# user-mode emulation, plug-ins from Debian's cross compiler; the unit tests
# run emulated too.
armhf_prepare() { arm_prepare armhf; }
armhf_pd() { arm_pd armhf; }
armhf_plugins() { variant_plugins armhf; }
armhf_loads() { echo l_arm; }
armhf_unit() { arm_unit armhf; }
armhf_test() { realhost_suite armhf; }
armhf_pd_binary() { echo "$(arm_sysroot_dir armhf)/usr/bin/puredata"; }
