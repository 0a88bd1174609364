# Sourced by scripts/package.sh and tests/platforms/*: the plug-in builds
# beside the native one, each in its own folder under $BUILD/platforms.
#
#   amd64-64  for the double-precision Pd (pd64) on x86-64
#   arm64     64-bit ARM (Raspberry Pi OS 64-bit), Debian's cross compiler
#   armhf     32-bit ARMv7 hard-float (Raspberry Pi OS 32-bit, Pi 2 and later)
#
# A variant is a name; more can be added by giving each of the functions
# below a case for it.

: "${ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
: "${BUILD:=build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
: "${PLATFORMS_DIR:=$BUILD/platforms}"
: "${JOBS:=$(nproc 2>/dev/null || echo 2)}"

variant_dir() {
    echo "$PLATFORMS_DIR/$1"
}

# variant_configure NAME [CMAKE ARGS...]: configures (or re-configures) the
# variant's build folder; later arguments are passed to cmake.
variant_configure() {
    local name="$1"
    shift
    local args=()
    case "$name" in
    amd64-64) args=(-DTAP_PD_FLOATSIZE=64) ;;
    arm64) args=(--toolchain "$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
    armhf) args=(--toolchain "$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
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
# build in $BUILD. The package holds every variant side by
# side, each under the one name its Pds load first.
variant_binaries() {
    local name="$1" arch ext built dir
    case "$name" in
    native) arch=Linux-amd64-32 ext=l_amd64 built=pd_linux dir="$BUILD/pd" ;;
    amd64-64) arch=Linux-amd64-64 ext=linux-amd64-64.so built=linux-amd64-64.so ;;
    arm64) arch=Linux-arm64-32 ext=l_arm64 built=pd_linux ;;
    armhf) arch=Linux-armv7-32 ext=l_arm built=pd_linux ;;
    *) echo "unknown variant $name" >&2; return 1 ;;
    esac
    : "${dir:=$(variant_plugins "$name")}"
    for class in 'springtap_res~' 'hardtap_res~'; do
        printf '%s\t%s\t%s\n' "$arch" "$dir/$class.$built" "$class.$ext"
    done
}
