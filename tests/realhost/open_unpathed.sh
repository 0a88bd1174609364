#!/bin/bash
# open_unpathed.sh BUILD SCRATCH: every help patch and example opens with
# all its objects created when Pd is given no search path, from the folders
# `cmake --install` writes and from the deken package of this build's
# plug-ins unpacked into the user's externals folder. HOME is an empty
# scratch folder, so that nothing installed for the real user is found.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
failures=0

# open_all HOME LIB: the help patches beside the plug-ins in LIB and every
# patch in the folders below it
open_all() {
    local p
    for p in "$2"/*-help.pd "$2"/*/*.pd; do
        HOME="$1" sh "$root/tests/realhost/open_patch.sh" "" "$p" || failures=$((failures + 1))
    done
}

mkdir -p "$scratch/home"
DESTDIR="$scratch/install" cmake --install "$build" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; exit 1; }
help="$(find "$scratch/install" -name 'springtap_res~-help.pd' | head -n 1)"
[ -n "$help" ] || { echo "no help patch installed"; exit 1; }
echo "installed:"
open_all "$scratch/home" "$(dirname "$help")"

# the package, built from this build's plug-ins in a scratch copy of its
# package settings
mkdir -p "$scratch/dek"
cp "$build/package.conf" "$build"/*-meta.pd "$scratch/dek/"
. "$build/package.conf"
dek=$(for class in 'springtap_res~' 'hardtap_res~' tapfit; do
    printf '%s\t%s\t%s\n' "$DEKEN_ARCH" "$build/pd/$class$PLUGIN_SUFFIX" "$class$PACKAGE_SUFFIX"
done | bash "$root/scripts/make-dek.sh" "$scratch/dek" | tail -n 1) || exit 1
extra="$scratch/package-home/.local/lib/pd/extra"
mkdir -p "$extra"
unzip -q "$dek" -d "$extra" || exit 1
echo "unpacked package:"
open_all "$scratch/package-home" "$extra/$LIBRARY"

[ $failures = 0 ] || { echo "$failures patches do not open without a search path"; exit 1; }
