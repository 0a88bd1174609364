#!/bin/bash
# check-platforms.sh: the plug-ins built and tested on every platform beside
# the native one (which make check covers), then the package made and tried
# in every Pd.
#
#   PLATFORMS    platforms to build and test (default: arm64 armhf upstream pd64)
#   PACKAGE_PDS  Pds the package is tried in (default: debian upstream pd64 arm64 armhf)
#   PD_SOURCE    Pd source archive for upstream and pd64 (CI: ../shared/pd/pd-0.56-5.tar.gz)
#   BUILD        the native build folder (default build); everything else goes
#                to BUILD/platforms and is reused by the next run
#
# Each platform is a file NAME.sh here defining NAME_prepare (build or fetch
# its Pd and plug-ins), NAME_pd (the command that starts its Pd), NAME_plugins
# (the folder of its plug-ins), NAME_loads (the file name extension it loads
# from the package) and NAME_test (its checks).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${PD_SOURCE:-}" ] && [ -f "$PD_SOURCE" ]; then
    PD_SOURCE="$(cd "$(dirname "$PD_SOURCE")" && pwd)/$(basename "$PD_SOURCE")"
fi
. "$here/lib.sh"
. "$here/package-test.sh"
for f in "$here"/*.sh; do
    case "$(basename "$f")" in
    lib.sh | package-test.sh | check-platforms.sh) ;;
    *) . "$f" ;;
    esac
done

read -r -a platforms <<<"${PLATFORMS:-arm64 armhf upstream pd64}"
read -r -a package_pds <<<"${PACKAGE_PDS:-debian upstream pd64 arm64 armhf}"
timings=()
suite_start=$SECONDS

echo "check-platforms: native build and test programs"
check native/build native_prepare

prepared=" "
prepare() {
    local p="$1"
    case "$prepared" in *" $p "*) return 0 ;; esac
    check "$p/build" "${p}_prepare" && prepared="$prepared$p "
}

for p in "${platforms[@]}"; do
    if ! declare -F "${p}_prepare" >/dev/null; then
        echo "check-platforms: no platform $p (no $here/$p.sh)"
        CHECKS_FAILED=$((CHECKS_FAILED + 1))
        continue
    fi
    echo "check-platforms: $p"
    start=$SECONDS
    prepare "$p" && "${p}_test"
    timings+=("$(printf '%-10s %4ds' "$p" $((SECONDS - start)))")
done

echo "check-platforms: the package in ${package_pds[*]}"
start=$SECONDS
ready=()
for p in "${package_pds[@]}"; do
    prepare "$p" && ready+=("$p")
done
[ ${#ready[@]} -gt 0 ] && package_test "${ready[@]}"
timings+=("$(printf '%-10s %4ds' package $((SECONDS - start)))")

echo "check-platforms: seconds per platform (build and tests)"
for t in "${timings[@]}"; do
    echo "  $t"
done
echo "  all        $((SECONDS - suite_start))s"
for f in "${FAILED_CHECKS[@]+"${FAILED_CHECKS[@]}"}"; do
    echo "  failed: $f"
done
echo "check-platforms: $CHECKS_PASSED passed, $CHECKS_FAILED failed"
[ "$CHECKS_FAILED" = 0 ]
