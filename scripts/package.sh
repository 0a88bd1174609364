#!/bin/bash
# package.sh BUILD [VARIANT...]: builds the plug-ins of every variant
# (default amd64-64 arm64 armhf; the native ones are BUILD's own, built by
# `make`) and writes the deken package with scripts/make-dek.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$1"
shift
. "$ROOT/scripts/variants.sh"
variants=("$@")
[ ${#variants[@]} = 0 ] && variants=(amd64-64 arm64 armhf)

for v in "${variants[@]}"; do
    echo "package: building $v"
    variant_configure "$v"
    variant_build "$v" springtap_res hardtap_res
done
for v in native "${variants[@]}"; do
    variant_binaries "$v"
done | bash "$ROOT/scripts/make-dek.sh" "$BUILD"
