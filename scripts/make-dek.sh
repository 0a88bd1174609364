#!/bin/bash
# make-dek.sh BUILD < BINARIES
# Writes the deken package BUILD/<library>[v<version>](<arch>)...(<arch>).dek:
# a zip holding one folder <library>/ with every binary listed on standard
# input, both help patches, the example bodies and demo in
# <library>-examples/, <library>-meta.pd, README.md and LICENSE; beside it
# the .dek.sha256 and the objects list .dek.txt that deken reads.
# BINARIES: one line per file, tab-separated: the deken architecture
# (Linux-amd64-32, Windows-amd64-64, ...; several joined by commas), the built file, its name in the
# package. BUILD is a configured native build (package.conf, the meta patch).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
# LIBRARY, VERSION, EXAMPLES_FOLDER
. "$build/package.conf"

stage="$build/package"
rm -rf "$stage"
mkdir -p "$stage/$LIBRARY/$EXAMPLES_FOLDER"
dest="$stage/$LIBRARY"
archs=()
while IFS=$'\t' read -r arch file name; do
    [ -z "$arch" ] && continue
    if [ ! -f "$file" ]; then
        echo "make-dek: $file is missing (for $arch)" >&2
        exit 1
    fi
    if [ -e "$dest/$name" ]; then
        echo "make-dek: two binaries named $name" >&2
        exit 1
    fi
    cp "$file" "$dest/$name"
    # a file for several platforms (a macOS fat file) names them all, by commas
    IFS=, read -r -a platforms <<<"$arch"
    archs+=("${platforms[@]}")
done
if [ ${#archs[@]} = 0 ]; then
    echo "make-dek: no binaries given" >&2
    exit 1
fi
cp "$root"/help/*-help.pd "$dest/"
cp "$root"/examples/*.pd "$dest/$EXAMPLES_FOLDER/"
cp "$build/$LIBRARY-meta.pd" "$root/README.md" "$root/LICENSE" "$dest/"

# deken's name: the architectures in brackets, each once, sorted
name="${LIBRARY}[v${VERSION}]"
while read -r arch; do
    name="$name($arch)"
done < <(printf '%s\n' "${archs[@]}" | LC_ALL=C sort -u)
dek="$build/$name.dek"
for old in "$build/$LIBRARY"*.dek "$build/$LIBRARY"*.dek.sha256 "$build/$LIBRARY"*.dek.txt; do
    [ -e "$old" ] && rm -f "$old"
done
(cd "$stage" && TZ=UTC zip -q -r -X "$dek" "$LIBRARY")
(cd "$build" && sha256sum "$name.dek" >"$name.dek.sha256")
{
    printf 'springtap_res~\tstruck body: striker on a modal resonator, linear spring-damper contact\n'
    printf 'hardtap_res~\tstruck body: striker on a modal resonator, power-law contact with dissipation\n'
} >"$dek.txt"
echo "$dek"
