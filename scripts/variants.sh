# Sourced by scripts/package.sh and tests/platforms/*: the plug-in builds
# beside the native one, each in its own folder under $BUILD/platforms.
#
#   amd64-64    for the double-precision Pd (pd64) on x86-64 Linux
#   arm64       64-bit ARM (Raspberry Pi OS 64-bit), Debian's cross compiler
#   armhf       32-bit ARMv7 hard-float (Raspberry Pi OS 32-bit, Pi 2 and later)
#   windows-32  64-bit Windows Pd, MinGW-w64 against the import library of
#               the Windows Pd built from PD_SOURCE
#   windows-64  the same for the Windows pd64
#
# A variant is a name; more can be added by giving variant_configure a case
# for it. What each build is called in the package, CMake decides (its
# package.conf).

: "${ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
: "${BUILD:=build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
: "${PLATFORMS_DIR:=$BUILD/platforms}"
: "${JOBS:=$(nproc 2>/dev/null || echo 2)}"
. "$ROOT/scripts/pd-source.sh"

variant_dir() {
    echo "$PLATFORMS_DIR/$1"
}

# variant_configure NAME [CMAKE ARGS...]: configures (or re-configures) the
# variant's build folder; later arguments are passed to cmake. A Windows
# variant first builds the Windows Pd whose import library it links.
variant_configure() {
    local name="$1"
    shift
    local args=()
    case "$name" in
    amd64-64) args=(-DTAP_PD_FLOATSIZE=64) ;;
    arm64) args=(--toolchain "$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
    armhf) args=(--toolchain "$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
    windows-32 | windows-64)
        local size="${name#windows-}" app lib=pd.lib
        [ "$size" = 64 ] && lib=pd64.lib
        windows_pd_from_source "$size" || return 1
        app="$(windows_pd_dir "$size")"
        args=(--toolchain "$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" "-DTAP_PD_FLOATSIZE=$size"
            "-DPD_INCLUDE_DIR=$app/src" "-DPD_LIBRARY=$app/bin/$lib")
        ;;
    *) echo "unknown variant $name" >&2; return 1 ;;
    esac
    cmake -S "$ROOT" -B "$(variant_dir "$name")" -DCMAKE_BUILD_TYPE=Release "${args[@]}" "$@" >/dev/null
}

# variant_build NAME [TARGET...]: builds the targets (default: everything
# configured) of a configured variant.
variant_build() {
    local name="$1"
    shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$(variant_dir "$name")" -j "$JOBS" "${targets[@]}" >/dev/null
}

# The folder holding the variant's two plug-ins and help patches.
variant_plugins() {
    echo "$(variant_dir "$1")/pd"
}

# variant_binaries NAME: lines "DEKEN-ARCH<TAB>FILE<TAB>NAME-IN-PACKAGE", one
# per plug-in, for scripts/make-dek.sh; NAME may also be native, the main
# build in $BUILD. The package holds every variant side by side, each under
# the one name its Pds load first.
variant_binaries() {
    local name="$1" build
    build="$BUILD"
    [ "$name" = native ] || build="$(variant_dir "$name")"
    if [ ! -f "$build/package.conf" ]; then
        echo "variant $name is not configured (no $build/package.conf)" >&2
        return 1
    fi
    (
        . "$build/package.conf"
        for class in 'springtap_res~' 'hardtap_res~'; do
            printf '%s\t%s\t%s\n' "$DEKEN_ARCH" "$build/pd/$class$PLUGIN_SUFFIX" "$class$PACKAGE_SUFFIX"
        done
    )
}
