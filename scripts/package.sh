#!/bin/bash
# package.sh BUILD [VARIANT...]: builds the plug-ins of every variant
# (default amd64-64 arm64 armhf windows-32 windows-64 macos-32 macos-64; the native ones are
# BUILD's own, built by `make`) and writes the deken package with
# scripts/make-dek.sh. The Windows variants link the import library of the
# Windows Pd, built here from the Pd source archive PD_SOURCE.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$1"
shift
if [ -n "${PD_SOURCE:-}" ] && [ -f "$PD_SOURCE" ]; then
    PD_SOURCE="$(cd "$(dirname "$PD_SOURCE")" && pwd)/$(basename "$PD_SOURCE")"
fi
. "$ROOT/scripts/variants.sh"
variants=("$@")
[ ${#variants[@]} = 0 ] && variants=(amd64-64 arm64 armhf windows-32 windows-64 macos-32 macos-64)

for v in "${variants[@]}"; do
    case "$v" in
    windows-*)
        pd_source_require 2>/dev/null || {
            echo "package: the Windows plug-ins link the Windows Pd built from its source archive:" \
                "give PD_SOURCE=.../pd-0.56-5.tar.gz, or leave them out with the variants named:" \
                "VARIANTS=\"amd64-64 arm64 armhf macos-32 macos-64\"" >&2
            exit 1
        }
        ;;
    esac
done
for v in "${variants[@]}"; do
    echo "package: building $v"
    variant_configure "$v"
    # shellcheck disable=SC2086
    variant_build "$v" $PACKAGE_TARGETS
done
for v in native "${variants[@]}"; do
    variant_binaries "$v"
done | bash "$ROOT/scripts/make-dek.sh" "$BUILD"
