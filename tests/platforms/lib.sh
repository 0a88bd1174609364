# Sourced by check-platforms.sh: what the platform files beside it share.
# Everything is built or fetched once into $BUILD/platforms and reused.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/scripts/variants.sh"
mkdir -p "$PLATFORMS_DIR"

# ---- bookkeeping: each check is one line, passed or failed, with its log

CHECKS_PASSED=0
CHECKS_FAILED=0
FAILED_CHECKS=()

# check NAME COMMAND...: runs the command with its output in a log; one line
# with the outcome and the seconds it took; the log's end when it failed.
check() {
    local name="$1"
    shift
    local log="$PLATFORMS_DIR/logs/$name.log" start=$SECONDS
    mkdir -p "$(dirname "$log")"
    if "$@" >"$log" 2>&1; then
        CHECKS_PASSED=$((CHECKS_PASSED + 1))
        printf '  ok      %-44s %4ds\n' "$name" $((SECONDS - start))
    else
        CHECKS_FAILED=$((CHECKS_FAILED + 1))
        FAILED_CHECKS+=("$name")
        printf '  FAILED  %-44s %4ds   (%s)\n' "$name" $((SECONDS - start)) "$log"
        tail -n 40 "$log" | sed 's/^/          | /'
    fi
}

# ---- ARM: a tree of Debian's own arm64/armhf packages, fetched with a
# private apt state, so that the machine's dpkg stays untouched

ARM_SYSROOT_PACKAGES="puredata-core puredata-extra puredata-dev libstdc++6 libgtest-dev"

arm_sysroot_dir() {
    echo "$PLATFORMS_DIR/sysroot-$1"
}

# arm_sysroot ARCH: the tree for Debian architecture ARCH (arm64, armhf).
arm_sysroot() {
    local arch="$1" root
    root="$(arm_sysroot_dir "$arch")"
    if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$ARM_SYSROOT_PACKAGES" ]; then
        return 0
    fi
    local apt="$PLATFORMS_DIR/apt-$arch"
    rm -rf "$root" "$apt"
    mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$root"
    : >"$apt/status"
    local opts=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
        -o "Dir::State=$apt/state" -o "Dir::State::status=$apt/status"
        -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1)
    apt-get -q "${opts[@]}" update >"$apt/update.log" 2>&1 ||
        { cat "$apt/update.log"; return 1; }
    # shellcheck disable=SC2086
    apt-get -q "${opts[@]}" install -y --download-only --no-install-recommends \
        $ARM_SYSROOT_PACKAGES >"$apt/download.log" 2>&1 || { cat "$apt/download.log"; return 1; }
    local deb
    for deb in "$apt"/cache/archives/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    # qemu -L quietly takes the build machine's copy of anything missing here
    local loader
    case "$arch" in
    arm64) loader=ld-linux-aarch64.so.1 ;;
    armhf) loader=ld-linux-armhf.so.3 ;;
    esac
    if [ ! -x "$root/usr/bin/puredata" ] || [ ! -e "$root/lib/$loader" ]; then
        echo "incomplete tree in $root"
        return 1
    fi
    echo "$ARM_SYSROOT_PACKAGES" >"$root/.complete"
}

# arm_prepare ARCH: the tree, then the variant with its unit tests.
arm_prepare() {
    local arch="$1"
    arm_sysroot "$arch" &&
        variant_configure "$arch" "-DTAP_SYSROOT=$(arm_sysroot_dir "$arch")" -DTAP_TESTS=ON \
            -DTAP_REALHOST=OFF &&
        variant_build "$arch"
}

# Debian's Pd of that architecture under qemu user-mode emulation; -nrt
# comes with every run (without it Pd would start its native watchdog).
arm_pd() {
    local arch="$1" root qemu
    root="$(arm_sysroot_dir "$arch")"
    case "$arch" in
    arm64) qemu="qemu-aarch64-static" ;;
    armhf) qemu="qemu-arm-static" ;;
    esac
    echo "$qemu -L $root $root/usr/bin/puredata"
}

# ---- Pd built from the source archive PD_SOURCE (single or double precision)

pd_source_require() {
    if [ -z "${PD_SOURCE:-}" ] || [ ! -f "$PD_SOURCE" ]; then
        echo "PD_SOURCE must name a Pd source archive (.tar.gz), e.g. PD_SOURCE=../shared/pd/pd-0.56-5.tar.gz"
        return 1
    fi
}

# The archive's top folder, e.g. pd-0.56-5.
pd_source_name() {
    tar tzf "$PD_SOURCE" | head -n 1 | cut -d/ -f1
}

pd_prefix() {
    echo "$PLATFORMS_DIR/$(pd_source_name)-$1"
}

# pd_from_source FLOATSIZE: builds and installs that Pd, headless, into
# pd_prefix FLOATSIZE (reused while the archive is the same).
pd_from_source() {
    local floatsize="$1"
    pd_source_require || return 1
    local name prefix sum
    name="$(pd_source_name)"
    prefix="$(pd_prefix "$floatsize")"
    sum="$(sha256sum "$PD_SOURCE" | cut -d' ' -f1)"
    [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$sum" ] && return 0
    local src="$PLATFORMS_DIR/$name-src" work="$PLATFORMS_DIR/$name-build-$floatsize"
    if [ ! -f "$src/.complete" ] || [ "$(cat "$src/.complete")" != "$sum" ]; then
        rm -rf "$src"
        mkdir -p "$src"
        tar xzf "$PD_SOURCE" -C "$src" --strip-components=1 &&
            (cd "$src" && ./autogen.sh) || return 1
        echo "$sum" >"$src/.complete"
    fi
    local size=()
    [ "$floatsize" = 64 ] && size=(--with-floatsize=64)
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    (cd "$work" && "$src/configure" --prefix="$prefix" "${size[@]}" --disable-portaudio \
        --disable-portmidi --disable-jack --disable-alsa --disable-oss &&
        make -j "$JOBS" && make install) || return 1
    echo "$sum" >"$prefix/.complete"
}

# ---- the native build, whose test programs drive every Pd

# Configures BUILD with the tests (as make check does) and builds the
# plug-ins and the real-host test programs.
native_prepare() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTAP_TESTS=ON -DTAP_REALHOST=ON \
        >/dev/null &&
        cmake --build "$BUILD" -j "$JOBS" --target springtap_res hardtap_res realhost_tests \
            same_output_tests >/dev/null
}

# ---- the checks every platform runs in its Pd

# pd_env NAME PD PLUGINS COMMAND...: runs the command with the real-host
# tests pointed at that Pd, the stock pd with the native plug-ins as the
# reference, and a scratch folder of the platform's own.
pd_env() {
    local name="$1" pd="$2" plugins="$3"
    shift 3
    mkdir -p "$PLATFORMS_DIR/$name/scratch"
    TAP_PD="$pd" TAP_PD_DIR="$plugins" TAP_SCRATCH_DIR="$PLATFORMS_DIR/$name/scratch" \
        TAP_REFERENCE_PD=pd TAP_REFERENCE_PD_DIR="$BUILD/pd" "$@"
}

# Every help patch (from beside the plug-ins) and every example opens with
# no error and no object that could not be created.
open_patches() {
    local pd="$1" plugins="$2" examples="$3" p status=0
    for p in "$plugins"/*-help.pd "$examples"/*.pd; do
        TAP_PD="$pd" sh "$ROOT/tests/realhost/open_patch.sh" "$plugins" "$p" "$examples" || status=1
    done
    return $status
}

# realhost_suite NAME PD PLUGINS [EXAMPLES]: the real-host tests (console,
# outlets, messages, rates), the same-output test against the reference,
# and the help patches and examples.
realhost_suite() {
    local name="$1" pd="$2" plugins="$3" examples="${4:-$ROOT/examples}"
    check "$name/realhost" pd_env "$name" "$pd" "$plugins" "$BUILD/tests/realhost_tests"
    check "$name/same-output" pd_env "$name" "$pd" "$plugins" "$BUILD/tests/same_output_tests"
    check "$name/patches" open_patches "$pd" "$plugins" "$examples"
}

# unit_tests NAME VARIANT: the variant's unit tests through ctest (under
# emulation where the variant is for another processor).
unit_tests() {
    check "$1/unit" ctest --test-dir "$(variant_dir "$2")" -j "$JOBS" --output-on-failure
}
