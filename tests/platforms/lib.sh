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
# with the outcome and the seconds it took; the log's end when it failed,
# and then false.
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
        return 1
    fi
}

# ---- builds and steps: what each took, and checks run side by side

TIMINGS=()

# note_time NAME SECONDS: a line of the table at the end, also added to the
# file STEP_TIMES names when there is one (.ci/run's table of every step).
note_time() {
    TIMINGS+=("$(printf '  %-28s %5ds' "$1" "$2")")
    [ -z "${STEP_TIMES:-}" ] || printf '  %-36s %5ds\n' "platforms: $1" "$2" >>"$STEP_TIMES"
}

# timed NAME COMMAND...: runs the command here (what it sets stays set) and
# notes the seconds it took under NAME.
timed() {
    local name="$1" start=$SECONDS status=0
    shift
    "$@" || status=$?
    note_time "$name" $((SECONDS - start))
    return $status
}

# Checking steps run as background jobs, STEP_JOBS at once. A step counts
# its own checks; whatever its command prints goes to its log, shown whole
# when the step ends (the lines of its checks, a failed check's end). A
# step whose command ran no check is a check itself, passed or failed by
# its exit status; one that fails outside its checks counts as one failure.
STEP_JOBS="${STEP_JOBS:-$JOBS}"
declare -A STEP_OF_PID=()
trap 'for pid in "${!STEP_OF_PID[@]}"; do kill "$pid" 2>/dev/null; done' EXIT

# step NAME COMMAND...: queues the command as a step, waiting first for a
# free place.
step() {
    local name="$1" out
    shift
    while [ ${#STEP_OF_PID[@]} -ge "$STEP_JOBS" ]; do
        step_collect
    done
    out="$PLATFORMS_DIR/steps/${name//\//-}"
    mkdir -p "$PLATFORMS_DIR/steps"
    (
        trap - EXIT
        CHECKS_PASSED=0
        CHECKS_FAILED=0
        FAILED_CHECKS=()
        start=$SECONDS
        "$@" >"$out.log" 2>&1
        status=$?
        {
            echo "$CHECKS_PASSED $CHECKS_FAILED $status $((SECONDS - start))"
            printf '%s\n' "${FAILED_CHECKS[@]+"${FAILED_CHECKS[@]}"}"
        } >"$out.result"
    ) &
    STEP_OF_PID[$!]="$name"
}

# step_collect: waits for the next step to end and takes in its outcome
# (wait -n -p: bash 5.1 or later).
step_collect() {
    local pid name out passed failed status seconds f
    wait -n -p pid
    name="${STEP_OF_PID[$pid]}"
    unset "STEP_OF_PID[$pid]"
    out="$PLATFORMS_DIR/steps/${name//\//-}"
    if ! { read -r passed failed status seconds && mapfile -t f; } <"$out.result" 2>/dev/null; then
        passed=0 failed=0 status=1 seconds=0 f=()
    fi
    echo "check-platforms: $name ended after ${seconds}s"
    if [ $((passed + failed)) = 0 ]; then
        if [ "$status" = 0 ]; then
            passed=1
            printf '  ok      %-44s %4ds\n' "$name" "$seconds"
        else
            failed=1
            f=("$name")
            printf '  FAILED  %-44s %4ds   (%s)\n' "$name" "$seconds" "$out.log"
            tail -n 40 "$out.log" | sed 's/^/          | /'
        fi
    else
        cat "$out.log"
        if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
            failed=1
            f=("$name")
            echo "  FAILED  $name: its command failed outside its checks (status $status)"
        fi
    fi
    CHECKS_PASSED=$((CHECKS_PASSED + passed))
    CHECKS_FAILED=$((CHECKS_FAILED + failed))
    note_time "$name" "$seconds"
    for name in "${f[@]+"${f[@]}"}"; do
        [ -n "$name" ] && FAILED_CHECKS+=("$name")
    done
}

# steps_wait: waits for every step queued.
steps_wait() {
    while [ ${#STEP_OF_PID[@]} -gt 0 ]; do
        step_collect
    done
}

# ---- the exhaustive checks (tests/hertz_power_test.cpp: every float
# through the Hertz contact's square root) under emulation, where they take
# 12 minutes for arm64 on 2 cores (natively 25 s): whole with FULL=1 or on
# EXHAUSTIVE_CORES cores or more; otherwise one float bit pattern in
# EXHAUSTIVE_STRIDE, always the same ones. Native code checks them whole.

EXHAUSTIVE_CORES="${EXHAUSTIVE_CORES:-8}"
EXHAUSTIVE_STRIDE="${EXHAUSTIVE_STRIDE:-17}"

# exhaustive_checks: sets EMULATED_STRIDE and says which it is.
exhaustive_checks() {
    local cores
    cores=$(nproc 2>/dev/null || echo 1)
    if [ "${FULL:-0}" = 1 ] || [ "$cores" -ge "$EXHAUSTIVE_CORES" ]; then
        EMULATED_STRIDE=1
        echo "check-platforms: exhaustive checks under emulation whole" \
            "($cores cores${FULL:+, FULL=$FULL})"
    else
        EMULATED_STRIDE="$EXHAUSTIVE_STRIDE"
        echo "check-platforms: exhaustive checks under emulation in part, one float bit pattern" \
            "in $EXHAUSTIVE_STRIDE ($cores cores, fewer than $EXHAUSTIVE_CORES; FULL=1 runs them whole)"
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

# arm_unit ARCH: the variant's unit tests under emulation.
arm_unit() {
    unit_tests "$1" "$1" "${EMULATED_STRIDE:-1}"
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

# ---- Windows: the Windows Pd built from PD_SOURCE with MinGW-w64 and run
# under wine, in a wine prefix of the suite's own

export WINEPREFIX="$PLATFORMS_DIR/wineprefix"
export WINEDEBUG=-all

# The prefix, made once, with wine's audio drivers off (no ALSA probing);
# it notes where the Windows user folder %AppData% lies on this side.
wine_prefix() {
    [ -f "$WINEPREFIX/.appdata" ] && return 0
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d "" /f >/dev/null 2>&1
    local appdata
    appdata=$(wine cmd /c echo %AppData% </dev/null 2>/dev/null | tr -d '\r')
    appdata=$(winepath -u "$appdata" 2>/dev/null)
    wineserver -w
    [ -d "$appdata" ] || { echo "no %AppData% folder in $WINEPREFIX"; return 1; }
    echo "$appdata" >"$WINEPREFIX/.appdata"
}

# The folder where a Windows Pd looks for a user's externals: %AppData%/Pd.
windows_user_folder() {
    echo "$(cat "$WINEPREFIX/.appdata")/Pd"
}

# windows_prepare FLOATSIZE: the prefix, the Windows Pd and the plug-ins
# for it (with the processor and rand() probes and the export checks), and
# msvcrt's rand() for the Linux reference.
windows_prepare() {
    wine_prefix && variant_configure "windows-$1" && variant_build "windows-$1" && msvcrt_rand_lib
}

# msvcrt's rand() as a library to preload into a Linux Pd
# (tests/platforms/msvcrt_rand.cpp); prints its path.
msvcrt_rand_lib() {
    local lib="$PLATFORMS_DIR/msvcrt_rand.so"
    # both Windows variants may ask at once: each builds its own copy and
    # renames it into place, so that neither runs a half-written file
    if [ ! -f "$lib" ] || [ "$ROOT/tests/platforms/msvcrt_rand.cpp" -nt "$lib" ]; then
        c++ -O2 -shared -fPIC -o "$lib.$$" "$ROOT/tests/platforms/msvcrt_rand.cpp" >&2 || return 1
        mv -f "$lib.$$" "$lib"
    fi
    echo "$lib"
}

# The rand() sequence of the Windows plug-ins (msvcrt's, under wine) is the
# one the preloaded library gives a Linux process.
windows_rand_sequence() {
    local dir native windows
    dir="$(variant_dir "windows-$1")"
    c++ -O2 -o "$PLATFORMS_DIR/rand_probe-$1" "$ROOT/tests/platforms/rand_probe.cpp" || return 1
    native=$(LD_PRELOAD="$(msvcrt_rand_lib)" "$PLATFORMS_DIR/rand_probe-$1") || return 1
    wineserver -p60 </dev/null >/dev/null 2>&1
    windows=$(wine "$dir/rand_probe.exe" </dev/null 2>/dev/null | tr -d '\r')
    printf 'msvcrt under wine:\n%s\npreloaded on Linux:\n%s\n' "$windows" "$native"
    [ -n "$native" ] && [ "$native" = "$windows" ]
}

# The command that starts the Windows Pd (pd.exe, or pd64.exe for float
# size 64) under wine. Pd 0.56 runs at 48 kHz unless told otherwise; the
# real-host tests are written for 44.1 kHz (a test that wants another rate
# says so later on the command line, which wins).
windows_pd_command() {
    local exe=pd.exe
    [ "$1" = 64 ] && exe=pd64.exe
    echo "bash $ROOT/tests/platforms/wine-pd.sh $(windows_pd_dir "$1")/bin/$exe -r 44100"
}

# The engine picks its AVX2 build of the blocks at load time with the
# compiler's processor check: MinGW's check (libgcc, linked in) must give
# under wine what the native one gives on this machine, and the DLLs must
# hold the AVX2 build (256-bit registers) beside the baseline one.
windows_fast_path() {
    local dir native windows dll
    dir="$(variant_dir "windows-$1")"
    # one probe per float size: both Windows platforms may run at once
    c++ -O2 -o "$PLATFORMS_DIR/cpu_probe-$1" "$ROOT/tests/platforms/cpu_probe.cpp" || return 1
    native=$("$PLATFORMS_DIR/cpu_probe-$1")
    wineserver -p60 </dev/null >/dev/null 2>&1
    windows=$(wine "$dir/cpu_probe.exe" </dev/null 2>/dev/null | tr -d '\r')
    echo "processor check: native \"$native\", MinGW under wine \"$windows\""
    [ -n "$native" ] && [ "$native" = "$windows" ] || return 1
    for dll in "$dir"/pd/*_res~.*; do
        case "$dll" in *.pd) continue ;; esac
        [ "$(x86_64-w64-mingw32-objdump -d "$dll" | grep -c '%ymm')" -gt 0 ] ||
            { echo "$dll: no AVX2 build"; return 1; }
        echo "$dll: AVX2 build inside"
    done
}

# The Hertz contact's sqrtf against MinGW-w64's pow for every float, in
# every floating-point mode (tests/platforms/hertz_power_wine.cpp); a few
# minutes on four cores.
windows_hertz_power() {
    wineserver -p60 </dev/null >/dev/null 2>&1
    wine "$(variant_dir "windows-$1")/hertz_power_wine.exe" </dev/null 2>/dev/null | tr -d '\r'
    [ "${PIPESTATUS[0]}" = 0 ]
}

# windows_test PLATFORM FLOATSIZE: the export tables, the fast path, and
# rand() and Hertz-power checks, the real-host suite in the Windows Pd.
windows_test() {
    check "$1/exports" ctest --test-dir "$(variant_dir "windows-$2")" --output-on-failure \
        -R '^windows\.exports'
    check "$1/fast-path" windows_fast_path "$2"
    check "$1/rand" windows_rand_sequence "$2"
    check "$1/hertz-power" windows_hertz_power "$2"
    realhost_suite "$1"
}

# ---- the native build, whose test programs drive every Pd

# Configures BUILD with the tests (as make check does) and builds the
# plug-ins and the real-host test programs.
native_prepare() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTAP_TESTS=ON -DTAP_REALHOST=ON \
        >/dev/null &&
        cmake --build "$BUILD" -j "$JOBS" --target springtap_res hardtap_res tapfit_pd realhost_tests \
            same_output_tests >/dev/null
}


# ---- the checks every platform runs in its Pd

# What a platform file may define beyond its five functions, with the
# defaults: NAME_unit, its unit tests, a step of their own queued before
# every other (none); NAME_reference, the platform whose Pd and plug-ins its
# output is compared with (debian); NAME_libc, the C library its plug-ins
# call for rand() and pow() (glibc; for msvcrt the reference draws msvcrt's
# rand() sequence); NAME_user_folder, where its Pd looks for a user's
# externals with no path set (~/.local/lib/pd/extra); NAME_unpacked LIB,
# what it removes from the package unpacked into LIB in that folder
# (nothing); NAME_pd_binary, the Pd executable (or DLL) whose functions its
# plug-ins may import.
platform_reference() {
    if declare -F "${1}_reference" >/dev/null; then "${1}_reference"; else echo debian; fi
}
platform_libc() {
    if declare -F "${1}_libc" >/dev/null; then "${1}_libc"; else echo glibc; fi
}
platform_user_folder() {
    if declare -F "${1}_user_folder" >/dev/null; then "${1}_user_folder"; else
        echo "$HOME/.local/lib/pd/extra"
    fi
}

# pd_env PLATFORM SCRATCH PLUGINS COMMAND...: runs the command with the
# real-host tests pointed at the platform's Pd with the plug-ins in PLUGINS,
# at its reference Pd, and at a scratch folder $PLATFORMS_DIR/SCRATCH.
pd_env() {
    local p="$1" scratch="$PLATFORMS_DIR/$2/scratch" plugins="$3" ref ref_pd libc
    shift 3
    ref="$(platform_reference "$p")"
    ref_pd="$("${ref}_pd")"
    libc="$(platform_libc "$p")"
    # the reference draws the dither from the sequence of the Pd under test
    if [ "$libc" = msvcrt ]; then
        ref_pd="env LD_PRELOAD=$(msvcrt_rand_lib) $ref_pd" || return 1
    fi
    mkdir -p "$scratch"
    TAP_PD="$("${p}_pd")" TAP_PD_DIR="$plugins" TAP_SCRATCH_DIR="$scratch" \
        TAP_REFERENCE_PD="$ref_pd" \
        TAP_REFERENCE_PD_DIR="$("${ref}_plugins")" "$@"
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

# open_patches_unpathed PD LIB EXAMPLES: the same with no search path given
# to Pd, as a user opens them from an installed folder: each patch finds its
# objects from where it lies.
open_patches_unpathed() {
    local pd="$1" plugins="$2" examples="$3" p status=0
    for p in "$plugins"/*-help.pd "$examples"/*.pd; do
        TAP_PD="$pd" sh "$ROOT/tests/realhost/open_patch.sh" "" "$p" || status=1
    done
    return $status
}

# plugin_imports PLATFORM: everything the platform's plug-ins take from Pd
# is a function in its Pd (NAME_pd_binary: the executable, or the DLL on
# Windows), no data symbol, which a Pd built for several instances lacks.
# Mach-O files are checked against m_pd.h's functions by NAME/exports
# (tests/check_macho.sh) instead.
plugin_imports() {
    local p="$1" pd="" f allow status=0
    for f in "$("${p}_plugins")"/*_res~.* "$("${p}_plugins")"/tapfit.*; do
        case "$f" in
        *.pd | *.d_fat | *.darwin-*.so) continue ;;
        esac
        if [ -z "$pd" ]; then
            declare -F "${p}_pd_binary" >/dev/null || { echo "no ${p}_pd_binary in $p.sh"; return 1; }
            pd="$("${p}_pd_binary")"
        fi
        # [tapfit] finds arrays by Pd's array class, one pointer for all instances
        allow=""
        case "$f" in */tapfit.*) allow=garray_class ;; esac
        case "$f" in
        *.dll | *.m_amd64) ALLOW_DATA="$allow" sh "$ROOT/tests/platforms/check_pe_imports.sh" "$f" "$pd" ;;
        *) ALLOW_DATA="$allow" sh "$ROOT/tests/check_imports.sh" "$f" "$pd" ;;
        esac || status=1
    done
    return $status
}

# tapfit_run PD PLUGINS: tests/platforms/tapfit_fits.pd in that Pd with the
# plug-ins in PLUGINS: the lines it prints, the frequencies, decay times
# and count of the modes [tapfit] fits to two decaying sinusoids
tapfit_run() {
    local dir
    dir=$(mktemp -d "$PLATFORMS_DIR/tapfit.XXXXXX") || return 1
    # shellcheck disable=SC2086
    (cd "$dir" && timeout 120 $1 -nogui -noaudio -nrt -noprefs -batch -stderr -r 44100 -path "$2" \
        -open "$ROOT/tests/platforms/tapfit_fits.pd" 2>&1) | tr -d '\r' |
        grep -E '^(freqs|ts|found):'
    rm -rf "$dir"
}

# tapfit_fits PLATFORM PLUGINS: [tapfit] in the platform's Pd, loaded from
# PLUGINS, fits the modes of an array holding 440 Hz and 1250 Hz decaying
# sinusoids as [tapfit] does in the reference Pd: every number within 1e-4
# of the reference's (C libraries' exp, sin and cos differ in the last
# bits), and the strongest mode at 440 Hz as the objects discretise it.
tapfit_fits() {
    local p="$1" ref out ref_out
    ref="$(platform_reference "$p")"
    out=$(tapfit_run "$("${p}_pd")" "$2")
    ref_out=$(tapfit_run "$("${ref}_pd")" "$("${ref}_plugins")")
    printf 'this Pd:\n%s\nreference (%s):\n%s\n' "$out" "$ref" "$ref_out"
    [ "$(printf '%s\n' "$ref_out" | grep -c .)" = 3 ] || { echo "the reference printed no fit"; return 1; }
    paste -d ' ' <(printf '%s\n' "$out") <(printf '%s\n' "$ref_out") | awk '
        { n = NF / 2
          if (NF % 2 || $1 != $(n + 1)) { print "line " NR " differs: " $0; bad = 1; next }
          for (i = 2; i <= n; i++) {
              d = $i - $(n + i); if (d < 0) d = -d
              m = $(n + i); if (m < 0) m = -m
              if (d > 1e-4 * m) { print "line " NR ": " $i " is not " $(n + i); bad = 1 }
          }
          lines++ }
        $1 == "freqs:" && ($2 < 439.5 || $2 > 440.5) { print "strongest mode at " $2 " Hz"; bad = 1 }
        END { if (lines != 3) { print lines + 0 " lines, not 3"; bad = 1 }; exit bad }'
}

# realhost_suite PLATFORM: what the plug-ins import from Pd, the real-host
# tests (console, outlets, messages, rates), the same-output test against
# the platform's reference, and the help patches and examples, in the
# platform's Pd with its plug-ins.
realhost_suite() {
    local p="$1" plugins
    plugins="$("${p}_plugins")"
    check "$p/imports" plugin_imports "$p"
    check "$p/realhost" pd_env "$p" "$p" "$plugins" "$BUILD/tests/realhost_tests"
    check "$p/same-output" pd_env "$p" "$p" "$plugins" "$BUILD/tests/same_output_tests"
    check "$p/tapfit" tapfit_fits "$p" "$plugins"
    check "$p/patches" open_patches "$("${p}_pd")" "$plugins" "$ROOT/examples"
}

# unit_tests NAME VARIANT [STRIDE]: the variant's unit tests through ctest
# (under emulation where the variant is for another processor), the
# exhaustive checks on one float bit pattern in STRIDE (default 1: all).
unit_tests() {
    check "$1/unit" env TAP_EXHAUSTIVE_STRIDE="${3:-1}" \
        ctest --test-dir "$(variant_dir "$2")" -j "$JOBS" --output-on-failure
}
