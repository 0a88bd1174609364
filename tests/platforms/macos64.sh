# macos64: the Intel slice of the macOS plug-ins for pd64
# (<class>.darwin-fat-64.so) in the double-precision Linux Pd of PD_SOURCE,
# through the Mach-O test loader built for that Pd; compared with the Linux
# pd64 plug-ins (macos.sh has the rest).
. "$ROOT/tests/platforms/macos.sh"
. "$ROOT/tests/platforms/pd64.sh"
macos64_prepare() {
    pd64_prepare && variant_build amd64-64 macho_loader &&
        variant_configure macos-64 -DTAP_TESTS=OFF && variant_build macos-64
}
macos64_pd() {
    macos_loader_pd "$(pd64_pd)" "$(variant_dir amd64-64)/tests/macho_loader/macho_loader"
}
macos64_user_folder() { macos_user_folder; }
macos64_unpacked() { macos_unpacked "$1"; }
macos64_plugins() { variant_plugins macos-64; }
macos64_loads() { echo darwin-fat-64.so; }
macos64_reference() { echo pd64; }
macos64_test() {
    check macos64/exports macos_exports 64
    check macos64/loads macos_runs_macho macos64 "$(macos64_pd)"
    realhost_suite macos64
}
