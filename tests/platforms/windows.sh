#!/bin/bash
# The Windows part of the platform suite: both plug-ins cross-built with
# MinGW-w64 for the Windows Pd 0.56 and its double-precision pd64, both Pds
# built from the source archive, and in each of them under wine the
# real-host tests, every help and example patch, and the same patches
# against a Linux Pd 0.56 built from the same archive.
#
#   windows.sh [all]          everything below, in order
#   windows.sh stage DIR      copies the four Windows binaries into DIR
#                             (the package's library folder)
#   windows.sh check-dek DEK  unpacks DEK into an empty folder; the Windows
#                             Pd and pd64 create both objects from it
#
# PD_SOURCE: the Pd source archive (default ../shared/pd/pd-0.56-5.tar.gz
# beside the checkout). BUILD: the native build folder (default build/);
# everything Windows goes into BUILD/windows. TAP_REF_PD and TAP_REF_PD_DIR
# name a Linux Pd 0.56 and the native plug-ins for it where the platform
# suite has built them already; otherwise one is built here.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "${BUILD:-$root/build}" && cd "${BUILD:-$root/build}" && pwd)
out=$build/windows
PD_SOURCE=${PD_SOURCE:-$root/../shared/pd/pd-0.56-5.tar.gz}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export WINEPREFIX=$out/wineprefix
export WINEDEBUG=-all
mingw=x86_64-w64-mingw32
passed=0
failed=0
failures=""

step_start=0
step() {
    step_start=$(date +%s)
    echo "== windows: $*"
}
step_done() {
    echo "== windows: $1 ($(($(date +%s) - step_start)) s)"
}

# Reports one check of the suite and keeps count.
check() {
    local name="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failures="$failures $name"
        echo "windows: FAILED $name"
    fi
}

# Pd built from the archive into $1 (configure arguments after it); the
# stamp file keeps a finished build across runs of the suite.
build_pd_from_source() {
    local dir="$1"
    shift
    [ -f "$dir/.built" ] && return 0
    [ -f "$PD_SOURCE" ] || { echo "no Pd source archive at $PD_SOURCE (set PD_SOURCE)"; return 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    tar xzf "$PD_SOURCE" -C "$dir" --strip-components=1
    (
        cd "$dir"
        ./autogen.sh
        ./configure "$@"
        make -j"$JOBS"
    ) >"$dir.log" 2>&1 || { tail -30 "$dir.log"; return 1; }
}

# The Windows Pd of float size $1 (32 or 64): upstream's own MinGW build
# and its `make app` folder, moved to $out/pd-$1 (bin/pd.exe or pd64.exe,
# pd.lib or pd64.lib, the headers in src/).
windows_pd() {
    local fs="$1" src="$out/pd-src-$1" app="$out/pd-$1"
    [ -f "$app/.built" ] && return 0
    local flags=(--host=$mingw --disable-asio --disable-jack)
    [ "$fs" = 64 ] && flags+=(--with-floatsize=64)
    build_pd_from_source "$src" "${flags[@]}"
    (cd "$src" && make app) >>"$src.log" 2>&1 || { tail -30 "$src.log"; return 1; }
    rm -rf "$app"
    mv "$src"/pd-*.*.* "$app"
    touch "$app/.built"
}

windows_pd_exe() {
    [ "$1" = 64 ] && echo "$out/pd-64/bin/pd64.exe" || echo "$out/pd-32/bin/pd.exe"
}

# Linux Pd 0.56 from the same archive, headless, as the reference.
linux_reference_pd() {
    local src="$out/linux-pd-src"
    [ -x "$out/linux-pd/bin/pd" ] && return 0
    build_pd_from_source "$src" --prefix="$out/linux-pd" --disable-portaudio --disable-portmidi \
        --disable-jack --disable-alsa --disable-oss
    (cd "$src" && make install) >>"$src.log" 2>&1 || { tail -30 "$src.log"; return 1; }
}

# A wine prefix of our own, with wine's audio drivers off (no ALSA probing).
wine_prefix() {
    [ -f "$WINEPREFIX/.ready" ] && return 0
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d "" /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.ready"
}

# Both plug-ins for the Windows Pd of float size $1, into $out/plugins-$1/pd.
windows_plugins() {
    local fs="$1" app="$out/pd-$1" lib=pd.lib
    [ "$fs" = 64 ] && lib=pd64.lib
    cmake -S "$root" -B "$out/plugins-$fs" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPD_INCLUDE_DIR="$app/src" -DPD_LIBRARY="$app/bin/$lib" \
        -DPD_FLOATSIZE="$fs" >"$out/plugins-$fs.log" 2>&1 &&
        cmake --build "$out/plugins-$fs" -j "$JOBS" >>"$out/plugins-$fs.log" 2>&1 ||
        { tail -30 "$out/plugins-$fs.log"; return 1; }
}

# The command that starts the Windows Pd of float size $1 under wine. Pd
# 0.56 runs at 48 kHz unless told otherwise; the real-host tests are
# written for 44.1 kHz (a test that wants another rate says so later on
# the command line, which wins).
windows_pd_command() {
    echo "bash $root/tests/platforms/wine-pd.sh $(windows_pd_exe "$1") -r 44100"
}

realhost_suite() {
    local fs="$1"
    TAP_PD="$(windows_pd_command "$fs")" TAP_PD_DIR="$out/plugins-$fs/pd" \
        TAP_SCRATCH_DIR="$out/realhost-$fs" "$build/tests/realhost_tests" >"$out/realhost-$fs.log" 2>&1 ||
        { grep -v -E '^\[ +(RUN|OK) ' "$out/realhost-$fs.log" | tail -40; return 1; }
    grep -E '^\[  PASSED  \]' "$out/realhost-$fs.log"
}

open_patches() {
    local fs="$1" status=0 patch
    export TAP_PD
    TAP_PD="$(windows_pd_command "$fs")"
    for patch in "$root"/help/*.pd "$root"/examples/*.pd; do
        sh "$root/tests/realhost/open_patch.sh" "$out/plugins-$fs/pd" "$patch" "$root/examples" || status=1
    done
    return $status
}

cross_pd() {
    local fs="$1"
    TAP_PD="$(windows_pd_command "$fs")" TAP_PD_DIR="$out/plugins-$fs/pd" \
        TAP_REF_PD="${TAP_REF_PD:-$out/linux-pd/bin/pd -r 44100}" TAP_REF_PD_DIR="${TAP_REF_PD_DIR:-$build/pd}" \
        TAP_SCRATCH_DIR="$out/cross-$fs" "$build/tests/cross_pd_tests" >"$out/cross-$fs.log" 2>&1 ||
        { grep -v -E '^\[ +(RUN|OK) ' "$out/cross-$fs.log" | tail -40; return 1; }
    grep -E 'differ|^\[  PASSED  \]' "$out/cross-$fs.log"
}

exports() {
    local status=0
    (cd "$out/plugins-$1" && ctest --output-on-failure -R '^windows\.exports') || status=1
    return $status
}

# The engine picks its AVX2 build of the blocks at load time with the
# compiler's processor check: MinGW's check (libgcc, linked in) must give
# under wine what the native one gives on this machine, and the DLLs must
# hold the AVX2 build (256-bit registers) beside the baseline one.
fast_path() {
    local native windows dll
    native=$("$out/cpu_probe")
    windows=$(wine "$out/plugins-$1/cpu_probe.exe" </dev/null 2>/dev/null | tr -d '\r')
    echo "processor check: native \"$native\", MinGW under wine \"$windows\""
    [ -n "$native" ] && [ "$native" = "$windows" ] || return 1
    for dll in "$out/plugins-$1"/pd/*_res~.*; do
        case "$dll" in *.pd) continue ;; esac
        [ "$($mingw-objdump -d "$dll" | grep -c '%ymm')" -gt 0 ] || { echo "$dll: no AVX2 build"; return 1; }
    done
}

stage() {
    local dest="$1"
    mkdir -p "$dest"
    cp "$out"/plugins-32/pd/*.m_amd64 "$out"/plugins-64/pd/*.windows-amd64-64.dll "$dest"/
}

# A patch that creates both objects and quits: each prints its n_modes
# line when it is created, Pd prints "couldn't create" when it is not.
both_objects_patch() {
    cat <<'EOF'
#N canvas 0 0 400 300 12;
#X obj 10 10 springtap_res~ 300 0.2 0.05 2 1 0 1 1 1 440 660 0.5 0.3 0 1 0.8;
#X obj 10 40 hardtap_res~ 500 1.5 0.1 0.05 2 1 1 1 1 1 440 660 0.5 0.3 0 1 0.8;
#X obj 10 70 loadbang;
#X msg 10 100 \; pd quit 0;
#X connect 2 0 3 0;
EOF
}

# Unpacks the .dek into an empty folder; the Windows Pd and pd64 create
# both objects from its library folder, and open its help patches there.
check_dek() {
    local dek="$1" dir="$out/dek" fs lib log status=0
    rm -rf "$dir"
    mkdir -p "$dir/unpacked" "$dir/empty"
    unzip -q "$dek" -d "$dir/unpacked"
    lib=$(ls "$dir/unpacked")
    [ "$(echo "$lib" | wc -l)" = 1 ] && [ -d "$dir/unpacked/$lib" ] ||
        { echo "$dek: not one library folder: $lib"; return 1; }
    both_objects_patch >"$dir/both.pd"
    for fs in 32 64; do
        log=$($(windows_pd_command "$fs") -nogui -noaudio -nrt -noprefs -batch -stderr -verbose \
            -path "$dir/unpacked/$lib" -open "$dir/both.pd" 2>&1) || status=1
        if grep -q -E "couldn't create" <<<"$log" ||
            [ "$(grep -c -E '^(springtap|hardtap)_res~: n_modes = 2, n_picks = 1\.$' <<<"$log")" != 2 ]; then
            tail -20 <<<"$log"
            echo "$dek: the Windows Pd ($fs-bit floats) does not create both objects"
            status=1
        else
            echo "$dek: the Windows Pd ($fs-bit floats) creates both objects from $lib/"
        fi
        TAP_PD="$(windows_pd_command "$fs")" sh "$root/tests/realhost/open_patch.sh" "$dir/empty" \
            "$dir/unpacked/$lib/springtap_res~-help.pd" || status=1
        TAP_PD="$(windows_pd_command "$fs")" sh "$root/tests/realhost/open_patch.sh" "$dir/empty" \
            "$dir/unpacked/$lib/hardtap_res~-help.pd" || status=1
    done
    return $status
}

# A stand-in for the package until `make package` writes one: the Windows
# binaries and the help patches in one library folder, zipped.
provisional_dek() {
    local dir="$out/provisional-dek"
    rm -rf "$dir"
    stage "$dir/struck-bodies"
    cp "$root"/help/*-help.pd "$dir/struck-bodies/"
    (cd "$dir" && zip -q -r "$out/provisional.dek" struck-bodies)
    echo "$out/provisional.dek"
}

native_build() {
    c++ -O2 -o "$out/cpu_probe" "$root/tests/platforms/cpu_probe.cpp" &&
    cmake -S "$root" -B "$build" -DTAP_TESTS=ON >"$out/native.log" 2>&1 &&
        cmake --build "$build" -j "$JOBS" --target realhost_tests cross_pd_tests springtap_res hardtap_res \
            >>"$out/native.log" 2>&1 || { tail -30 "$out/native.log"; return 1; }
}

all() {
    local t0 fs
    t0=$(date +%s)
    step "Windows Pd 0.56 and pd64, Linux Pd 0.56, from $(basename "$PD_SOURCE"); native tests; wine prefix"
    local pids=()
    windows_pd 32 & pids+=($!)
    windows_pd 64 & pids+=($!)
    if [ -z "${TAP_REF_PD:-}" ]; then linux_reference_pd & pids+=($!); fi
    native_build & pids+=($!)
    wine_prefix & pids+=($!)
    for p in "${pids[@]}"; do wait "$p"; done
    step_done "built"
    for fs in 32 64; do
        step "plug-ins for the Windows Pd with $fs-bit floats"
        windows_plugins "$fs"
        step_done "plug-ins built"
        step "tests in the Windows Pd with $fs-bit floats"
        check "exports-$fs" exports "$fs"
        check "fast-path-$fs" fast_path "$fs"
        check "realhost-$fs" realhost_suite "$fs"
        check "open-patches-$fs" open_patches "$fs"
        check "same-as-linux-$fs" cross_pd "$fs"
        step_done "tested"
    done
    step "package: the Windows Pds create both objects from a .dek"
    check "dek" check_dek "${DEK:-$(provisional_dek)}"
    step_done "package checked"
    echo "== windows: the Windows part took $(($(date +%s) - t0)) s"
    [ -z "$failures" ] || echo "windows: failed:$failures"
    echo "windows: $passed passed, $failed failed"
    [ "$failed" = 0 ]
}

mkdir -p "$out"
case "${1:-all}" in
all) all ;;
stage) stage "$2" ;;
check-dek) wine_prefix && check_dek "$2" ;;
*) sed -n '2,20p' "$0"; exit 2 ;;
esac
