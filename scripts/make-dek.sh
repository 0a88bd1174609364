#!/bin/bash
# make-dek.sh BUILD < BINARIES
# Writes the deken package BUILD/<library>[v<version>](<arch>)...(<arch>).dek:
# a zip holding one folder <library>/ with every binary listed on standard
# input, both help patches, the example bodies and demo in
# <library>-examples/, <library>-meta.pd, README.md and LICENSE; and
# BUILD/<library>[v<version>](Sources).dek, the same folder holding the
# project's source tree, which deken wants beside every binary upload.
# Beside each: the .dek.sha256 (the bare hex digest, as deken writes it and
# Pd's package manager reads it) and the objects list .dek.txt.
# The binary package's path is the last line printed.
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

# dek_write DEK STAGE: zips STAGE/<library> into DEK and writes its
# checksum and objects list beside it.
dek_write() {
    local dek="$1" from="$2" digest
    (cd "$from" && TZ=UTC zip -q -r -X "$dek" "$LIBRARY")
    # Pd compares the whole file, trimmed, with the digest: no name after it
    digest=$(sha256sum "$dek" | cut -d ' ' -f 1)
    printf '%s' "$digest" >"$dek.sha256"
    {
        printf 'springtap_res~\tstruck body: striker on a modal resonator, linear spring-damper contact\n'
        printf 'hardtap_res~\tstruck body: striker on a modal resonator, power-law contact with dissipation\n'
        printf 'tapfit\tmodes of a recorded strike in an array, as a body for both objects\n'
    } >"$dek.txt"
}

sources="$build/package-sources"
rm -rf "$sources"
mkdir -p "$sources/$LIBRARY"
bash "$root/scripts/source-files.sh" "$root" | (cd "$root" && xargs -d '\n' cp --parents -t "$sources/$LIBRARY")
cp "$build/$LIBRARY-meta.pd" "$sources/$LIBRARY/"
source_dek="$build/${LIBRARY}[v${VERSION}](Sources).dek"
dek_write "$source_dek" "$sources"
dek_write "$dek" "$stage"
echo "$source_dek"
echo "$dek"
