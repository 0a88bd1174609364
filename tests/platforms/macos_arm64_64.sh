# macos_arm64_64: the Apple Silicon slice of the macOS plug-ins for pd64
# (<class>.darwin-fat-64.so) in a double-precision arm64 Pd cross-built
# from PD_SOURCE, under qemu with Debian's arm64 libraries, through the
# Mach-O test loader built for it; compared with the Linux pd64 plug-ins
# (macos.sh has the rest).
. "$ROOT/tests/platforms/macos.sh"
. "$ROOT/tests/platforms/arm64.sh"
. "$ROOT/tests/platforms/pd64.sh"
macos_arm64_64_prepare() {
    arm_sysroot arm64 && pd_from_source 64 aarch64-linux-gnu &&
        variant_configure arm64-64 "-DTAP_SYSROOT=$(arm_sysroot_dir arm64)" -DTAP_TESTS=ON \
            -DTAP_REALHOST=OFF && variant_build arm64-64 macho_loader &&
        variant_configure macos-64 -DTAP_TESTS=OFF && variant_build macos-64
}
macos_arm64_64_pd() {
    echo "qemu-aarch64-static -L $(arm_sysroot_dir arm64) $(pd_prefix 64 aarch64-linux-gnu)/bin/pd64" \
        "-r 44100 -lib $(variant_dir arm64-64)/tests/macho_loader/macho_loader"
}
macos_arm64_64_user_folder() { macos_user_folder; }
macos_arm64_64_unpacked() { macos_unpacked "$1"; }
macos_arm64_64_plugins() { variant_plugins macos-64; }
macos_arm64_64_loads() { echo darwin-fat-64.so; }
macos_arm64_64_reference() { echo pd64; }
macos_arm64_64_test() {
    check macos_arm64_64/loads macos_runs_macho macos_arm64_64 "$(macos_arm64_64_pd)"
    realhost_suite macos_arm64_64
}
