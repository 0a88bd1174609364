#!/bin/bash
# check-platforms.sh: the plug-ins built and tested on every platform beside
# the native one (which make check covers), then the package made and tried
# in every Pd.
#
#   PLATFORMS    platforms to build and test
#                (default: arm64 armhf upstream pd64 windows32 windows64 libpd
#                macos macos64 macos_arm64 macos_arm64_64)
#   PACKAGE_PDS  Pds the package is tried in
#                (default: debian upstream pd64 arm64 armhf windows32 windows64
#                macos macos64 macos_arm64 macos_arm64_64)
#   PD_SOURCE    Pd source archive for upstream, pd64 and the Windows Pds
#                (CI: ../shared/pd/pd-0.56-5.tar.gz)
#   BUILD        the native build folder (default build); everything else goes
#                to BUILD/platforms and is reused by the next run
#   JOBS         compile jobs of each build (default: the cores this process
#                may use)
#   STEP_JOBS    checking steps run at once (default: JOBS)
#   FULL         1: the exhaustive checks whole, whatever the number of cores
#                (run before every release); see exhaustive_checks below
#
# Each platform is a file NAME.sh here defining NAME_prepare (build or fetch
# its Pd and plug-ins), NAME_pd (the command that starts its Pd), NAME_plugins
# (the folder of its plug-ins), NAME_loads (the file name extension it loads
# from the package) and NAME_test (its checks); lib.sh names what else it
# may define (its reference, C library and user folder).
#
# The run has two phases. First everything is built, one build after the
# other, each on every core: the native test programs, each platform's Pd
# and plug-ins, the package. Then the checks run as steps (lib.sh: step),
# up to STEP_JOBS at once: most of them drive one Pd at a time, emulated or
# under wine, on one core, and the emulated unit tests are the longest, so
# they are queued first. A step's lines are printed whole when it ends; a
# table of what each build and step took ends the run.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${PD_SOURCE:-}" ] && [ -f "$PD_SOURCE" ]; then
    PD_SOURCE="$(cd "$(dirname "$PD_SOURCE")" && pwd)/$(basename "$PD_SOURCE")"
fi
. "$here/lib.sh"
. "$here/package-test.sh"

read -r -a platforms <<<"${PLATFORMS:-arm64 armhf upstream pd64 windows32 windows64 libpd macos macos64 macos_arm64 macos_arm64_64}"
read -r -a package_pds <<<"${PACKAGE_PDS:-debian upstream pd64 arm64 armhf windows32 windows64 macos macos64 macos_arm64 macos_arm64_64}"
suite_start=$SECONDS

# load NAME: reads the platform's file; false (and counted as a failure)
# when there is none.
loaded=" "
load() {
    local p="$1"
    case "$loaded" in *" $p "*) return 0 ;; esac
    if [ -f "$here/$p.sh" ]; then
        . "$here/$p.sh"
    fi
    if ! declare -F "${p}_prepare" >/dev/null; then
        echo "check-platforms: no platform $p (no $here/$p.sh defining ${p}_prepare)"
        CHECKS_FAILED=$((CHECKS_FAILED + 1))
        FAILED_CHECKS+=("$p")
        return 1
    fi
    loaded="$loaded$p "
}

# prepare NAME: the platform's Pd and plug-ins, and its reference's, tried
# once.
prepared=" "
unprepared=" "
prepare() {
    local p="$1" ref
    case "$prepared" in *" $p "*) return 0 ;; esac
    case "$unprepared" in *" $p "*) return 1 ;; esac
    ref=""
    load "$p" && ref="$(platform_reference "$p")" &&
        { [ "$ref" = "$p" ] || { load "$ref" && prepare "$ref"; }; } &&
        timed "build $p" check "$p/build" "${p}_prepare" && prepared="$prepared$p " && return 0
    unprepared="$unprepared$p "
    return 1
}

exhaustive_checks

echo "check-platforms: builds"
timed "build native" check native/build native_prepare
for p in "${platforms[@]}" "${package_pds[@]}"; do
    prepare "$p"
done
ready=()
for p in "${package_pds[@]}"; do
    case "$prepared" in *" $p "*) ready+=("$p") ;; esac
done
package_ok=false
[ ${#ready[@]} -gt 0 ] && timed "build package" package_make "${ready[@]}" && package_ok=true

echo "check-platforms: checks, up to $STEP_JOBS at once"
# The emulated unit tests first: they take longest.
for p in "${platforms[@]}"; do
    case "$prepared" in *" $p "*) ;; *) continue ;; esac
    if declare -F "${p}_unit" >/dev/null; then
        step "$p/unit" "${p}_unit"
    fi
done
for p in "${platforms[@]}"; do
    case "$prepared" in *" $p "*) step "$p" "${p}_test" ;; esac
done
if $package_ok; then
    for p in "${ready[@]}"; do
        step "package/$p" package_try "$p"
    done
fi
# Further checks: one line each, step NAME COMMAND... (the command from a
# file sourced above).
steps_wait

echo "check-platforms: seconds per build and step"
printf '%s\n' "${TIMINGS[@]+"${TIMINGS[@]}"}"
echo "  all                          $((SECONDS - suite_start))s"
for f in "${FAILED_CHECKS[@]+"${FAILED_CHECKS[@]}"}"; do
    echo "  failed: $f"
done
echo "check-platforms: $CHECKS_PASSED passed, $CHECKS_FAILED failed"
[ "$CHECKS_FAILED" = 0 ]
