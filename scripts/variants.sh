# Sourced by scripts/package.sh and tests/platforms/*: the plug-in builds
# beside the native one, each in its own folder under $BUILD/platforms.
#
#   amd64-64    for the double-precision Pd (pd64) on x86-64 Linux
#   arm64       64-bit ARM (Raspberry Pi OS 64-bit), Debian's cross compiler
#   arm64-64    the same for a double-precision Pd (only the Mach-O test
#               loader is built from it: there is no arm64 pd64 package)
#   armhf       32-bit ARMv7 hard-float (Raspberry Pi OS 32-bit, Pi 2 and later)
#   windows-32  64-bit Windows Pd, MinGW-w64 against the import library of
#               the Windows Pd built from PD_SOURCE
#   windows-64  the same for the Windows pd64
#   macos-32    macOS, Intel and Apple Silicon in one file (<class>.d_fat):
#               the slices macos-amd64-32 and macos-arm64-32, built with
#               clang and lld, joined by llvm-lipo
#   macos-64    the same for pd64 (<class>.darwin-fat-64.so)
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

# The Pd classes of the package (each one file per variant) and the CMake
# targets that build them.
PACKAGE_CLASSES="springtap_res~ hardtap_res~ tapfit"
PACKAGE_TARGETS="springtap_res hardtap_res tapfit_pd"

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
    arm64-64) args=(--toolchain "$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake" -DTAP_PD_FLOATSIZE=64) ;;
    armhf) args=(--toolchain "$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
    windows-32 | windows-64)
        local size="${name#windows-}" app lib=pd.lib
        [ "$size" = 64 ] && lib=pd64.lib
        windows_pd_from_source "$size" || return 1
        app="$(windows_pd_dir "$size")"
        args=(--toolchain "$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" "-DTAP_PD_FLOATSIZE=$size"
            "-DPD_INCLUDE_DIR=$app/src" "-DPD_LIBRARY=$app/bin/$lib")
        ;;
    macos-32 | macos-64)
        variant_configure "macos-amd64-${name#macos-}" "$@" &&
            variant_configure "macos-arm64-${name#macos-}" "$@"
        return
        ;;
    macos-amd64-* | macos-arm64-*)
        local cpu="${name#macos-}" tool=macos-x86_64
        [ "${cpu%-*}" = arm64 ] && tool=macos-arm64
        args=(--toolchain "$ROOT/cmake/toolchains/$tool.cmake" "-DTAP_PD_FLOATSIZE=${cpu#*-}")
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
    case "$name" in
    macos-32 | macos-64)
        variant_build "macos-amd64-${name#macos-}" "$@" &&
            variant_build "macos-arm64-${name#macos-}" "$@" && macos_fat "${name#macos-}"
        return
        ;;
    esac
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$(variant_dir "$name")" -j "$JOBS" "${targets[@]}" >/dev/null
}

# The folder holding the variant's plug-ins and help patches.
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
        for class in $PACKAGE_CLASSES; do
            printf '%s\t%s\t%s\n' "$DEKEN_ARCH" "$build/pd/$class$PLUGIN_SUFFIX" "$class$PACKAGE_SUFFIX"
        done
    )
}

# macos_fat FLOATSIZE: the Intel and Apple Silicon slices joined into one
# file per class (the name Pd on macOS loads for both processors), with the help
# patches, in the folder of variant macos-FLOATSIZE; its package.conf is the
# Intel slice's with both platforms and the fat file's name.
macos_fat() {
    local size="$1" out intel arm suffix=.d_fat archs class
    out="$(variant_dir "macos-$size")"
    intel="$(variant_dir "macos-amd64-$size")"
    arm="$(variant_dir "macos-arm64-$size")"
    [ "$size" = 64 ] && suffix=.darwin-fat-64.so
    archs="Darwin-amd64-$size,Darwin-arm64-$size"
    rm -rf "$out"
    mkdir -p "$out/pd"
    (
        . "$intel/package.conf"
        intel_suffix="$PLUGIN_SUFFIX"
        . "$arm/package.conf"
        for class in $PACKAGE_CLASSES; do
            llvm-lipo-14 -create -output "$out/pd/$class$suffix" "$intel/pd/$class$intel_suffix" \
                "$arm/pd/$class$PLUGIN_SUFFIX" || exit 1
        done
    ) || return 1
    cp "$intel"/pd/*-help.pd "$out/pd/"
    sed -e "s/^DEKEN_ARCH=.*/DEKEN_ARCH='$archs'/" -e "s/^PLUGIN_SUFFIX=.*/PLUGIN_SUFFIX='$suffix'/" \
        -e "s/^PACKAGE_SUFFIX=.*/PACKAGE_SUFFIX='$suffix'/" "$intel/package.conf" >"$out/package.conf"
}
