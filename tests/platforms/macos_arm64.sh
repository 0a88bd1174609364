# macos_arm64: the Apple Silicon slice of the macOS plug-ins
# (<class>.d_fat) in Debian's arm64 Pd under qemu, through the Mach-O test
# loader cross-built for arm64, whose bridges carry Apple's variadic
# arguments (on the stack) over to Linux's convention; compared with the
# native Linux plug-ins (macos.sh has the rest).
. "$ROOT/tests/platforms/macos.sh"
. "$ROOT/tests/platforms/arm64.sh"
macos_arm64_prepare() {
    arm64_prepare && variant_build arm64 macho_loader &&
        variant_configure macos-32 -DTAP_TESTS=OFF && variant_build macos-32
}
macos_arm64_pd() {
    macos_loader_pd "$(arm64_pd)" "$(variant_dir arm64)/tests/macho_loader/macho_loader"
}
macos_arm64_user_folder() { macos_user_folder; }
macos_arm64_unpacked() { macos_unpacked "$1"; }
macos_arm64_plugins() { variant_plugins macos-32; }
macos_arm64_loads() { echo d_fat; }
macos_arm64_test() {
    check macos_arm64/loads macos_runs_macho macos_arm64 "$(macos_arm64_pd)"
    realhost_suite macos_arm64
}
