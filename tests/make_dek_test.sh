#!/bin/bash
# make_dek_test.sh BUILD SCRATCH: scripts/make-dek.sh over a table of binary
# lists, in a scratch copy of the build's package settings. The package is
# named by the architectures of its binaries (each once, sorted), holds
# every binary under its given name with the rest of the library, and a
# list naming a missing file, the same name twice or nothing is refused.
# Beside it the (Sources) package holds the source tree; each package's
# .sha256 is the bare digest that Pd's package manager accepts.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/bin"
scratch="$(cd "$scratch" && pwd)"
cp "$build/package.conf" "$build"/*-meta.pd "$scratch/"
. "$build/package.conf"
for f in a.so b.so c.dll; do echo "$f" >"$scratch/bin/$f"; done
tab=$'\t'
failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}
# digest_ok DEK: DEK.sha256 holds its 64 hex digits and nothing else
digest_ok() {
    [ "$(wc -c <"$1.sha256")" = 64 ] && [ "$(cat "$1.sha256")" = "$(sha256sum "$1" | cut -d ' ' -f 1)" ]
}
sources_want=$(bash "$root/scripts/source-files.sh" "$root" | sed "s|^|$LIBRARY/|")

# name|binary list (one "arch file name" per ;-separated entry)|package name, or "refused: text"
while IFS='|' read -r case list expected; do
    [ -z "$case" ] && continue
    lines=""
    IFS=';' read -r -a entries <<<"$list"
    for e in "${entries[@]}"; do
        read -r arch file name <<<"$e"
        [ -n "$arch" ] && lines="$lines$arch$tab$scratch/bin/$file$tab$name"$'\n'
    done
    rm -f "$scratch"/*.dek "$scratch"/*.dek.*
    out=$(printf '%s' "$lines" | bash "$root/scripts/make-dek.sh" "$scratch" 2>&1)
    status=$?
    case "$expected" in
    refused:*)
        want="${expected#refused: }"
        [ $status != 0 ] || fail "$case: accepted"
        [[ "$out" == *"$want"* ]] || fail "$case: no \"$want\" in: $out"
        ls "$scratch"/*.dek* >/dev/null 2>&1 && fail "$case: wrote a package"
        ;;
    *)
        dek="$scratch/${LIBRARY}[v${VERSION}]$expected.dek"
        source_dek="$scratch/${LIBRARY}[v${VERSION}](Sources).dek"
        [ $status = 0 ] || { fail "$case: status $status: $out"; continue; }
        [ "$out" = "$source_dek"$'\n'"$dek" ] || fail "$case: printed $out, not $source_dek and $dek"
        [ -f "$dek" ] || { fail "$case: no $dek"; continue; }
        digest_ok "$dek" || fail "$case: checksum"
        digest_ok "$source_dek" || fail "$case: checksum of the sources"
        # the sources: the whole tree, in the library's folder, no binary
        source_listing=$(unzip -Z1 "$source_dek")
        missing_sources=$(comm -23 <(LC_ALL=C sort <<<"$sources_want") \
            <(grep -v '/$' <<<"$source_listing" | LC_ALL=C sort))
        [ -z "$missing_sources" ] || fail "$case: the sources lack $missing_sources"
        grep -q -x -F "$LIBRARY/$LIBRARY-meta.pd" <<<"$source_listing" || fail "$case: sources without meta"
        grep -q -v "^$LIBRARY/" <<<"$source_listing" && fail "$case: sources outside $LIBRARY/"
        grep -q -E '\.(l_[a-z0-9]+|so|dll)$' <<<"$source_listing" && fail "$case: a binary among the sources"
        grep -q "^springtap_res~$tab" "$dek.txt" && grep -q "^hardtap_res~$tab" "$dek.txt" &&
            grep -q "^tapfit$tab" "$dek.txt" ||
            fail "$case: objects list"
        listing=$(unzip -Z1 "$dek")
        want="$LIBRARY/$LIBRARY-meta.pd $LIBRARY/README.md $LIBRARY/LICENSE"
        for h in "$root"/help/*-help.pd; do want="$want $LIBRARY/$(basename "$h")"; done
        for x in "$root"/examples/*.pd; do want="$want $LIBRARY/$EXAMPLES_FOLDER/$(basename "$x")"; done
        for e in "${entries[@]}"; do
            read -r arch file name <<<"$e"
            want="$want $LIBRARY/$name"
        done
        for w in $want; do
            grep -q -x -F "$w" <<<"$listing" || fail "$case: $w missing"
        done
        # one top folder, nothing else
        grep -q -v "^$LIBRARY/" <<<"$listing" && fail "$case: files outside $LIBRARY/"
        # the binaries are the given files
        for e in "${entries[@]}"; do
            read -r arch file name <<<"$e"
            [ "$(unzip -p "$dek" "$LIBRARY/$name")" = "$file" ] || fail "$case: $name is not $file"
        done
        ;;
    esac
done <<'CASES'
one architecture|Linux-amd64-32 a.so x~.l_amd64|(Linux-amd64-32)
sorted, each once|Linux-arm64-32 b.so x~.l_arm64;Linux-amd64-32 a.so x~.l_amd64;Linux-amd64-32 a.so y~.l_amd64;Windows-amd64-64 c.dll x~.windows-amd64-64.dll|(Linux-amd64-32)(Linux-arm64-32)(Windows-amd64-64)
every platform, Windows last|Windows-amd64-64 c.dll x~.windows-amd64-64.dll;Linux-armv7-32 b.so x~.l_arm;Windows-amd64-32 c.dll x~.m_amd64;Linux-amd64-64 a.so x~.linux-amd64-64.so;Linux-arm64-32 b.so x~.l_arm64;Linux-amd64-32 a.so x~.l_amd64|(Linux-amd64-32)(Linux-amd64-64)(Linux-arm64-32)(Linux-armv7-32)(Windows-amd64-32)(Windows-amd64-64)
one file for two platforms|Darwin-amd64-32,Darwin-arm64-32 a.so x~.d_fat;Linux-amd64-32 a.so x~.l_amd64|(Darwin-amd64-32)(Darwin-arm64-32)(Linux-amd64-32)
missing file|Linux-amd64-32 nope.so x~.l_amd64|refused: nope.so is missing
same name twice|Linux-amd64-32 a.so x~.l_amd64;Linux-arm64-32 b.so x~.l_amd64|refused: two binaries named x~.l_amd64
no binaries||refused: no binaries given
CASES

if [ $failures = 0 ]; then
    echo "make-dek: every case passed"
fi
[ $failures = 0 ]
