#!/bin/bash
# setup_test.sh SOURCE SCRATCH: the Makefile on a machine without apt-get,
# in a clean copy of the source tree (what git tracks) under a path with
# spaces, and the install it makes:
# - a PATH without apt-get and without cmake: make fails naming cmake;
# - a PATH without apt-get: make builds both plug-ins, with Pd's header
#   from PDINCLUDEDIR; a PDINCLUDEDIR without m_pd.h is named;
# - make install (PDLIBDIR with spaces) writes the library's folder as the
#   package lays it out; a new patch elsewhere that declares
#   [declare -path struck-bodies] creates both objects from it in Pd, one
#   without it cannot;
# - make uninstall removes all of it, and fails naming a file it cannot
#   remove; PREFIX and prefix put the folder into <prefix>/lib/pd-externals.
set -u
root="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
pd="${PD:-pd}"
failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}

src="$scratch/clean copy"
mkdir -p "$src"
bash "$root/scripts/source-files.sh" "$root" | (cd "$root" && xargs -d '\n' cp --parents -t "$src")

# path_without DIR COMMAND...: DIR holds every command on this PATH but
# the ones named
path_without() {
    local dir="$1" d f
    shift
    mkdir -p "$dir"
    local IFS=:
    for d in $PATH; do
        [ -d "$d" ] || continue
        for f in "$d"/*; do
            [ -x "$f" ] && [ ! -e "$dir/${f##*/}" ] && ln -s "$f" "$dir/${f##*/}"
        done
    done
    unset IFS
    for f in "$@"; do rm -f "$dir/$f"; done
}
no_apt="$scratch/bin-without-apt-get"
no_cmake="$scratch/bin-without-apt-get-and-cmake"
path_without "$no_apt" apt-get
path_without "$no_cmake" apt-get cmake
home="$scratch/home of a user"
mkdir -p "$home"
lib="$home/.local/lib/pd/extra/struck-bodies"

# in_src PATH VAR=VALUE... -- COMMAND...: in the clean copy with that PATH
# and the fake home
in_src() {
    local path="$1"
    shift
    (cd "$src" && env PATH="$path" HOME="$home" "$@" 2>&1)
}

out=$(in_src "$no_cmake" make JOBS=2)
[ $? != 0 ] || fail "make without cmake succeeded"
[[ "$out" == *"the command cmake (Debian package cmake)"* ]] || fail "cmake not named: $out"
[ -e "$src/build" ] && fail "make without cmake left a build folder"

headers="$scratch/pd headers"
mkdir -p "$headers"
cp /usr/include/pd/*.h "$headers/"
out=$(in_src "$no_apt" make JOBS=2 "PDINCLUDEDIR=$headers")
[ $? = 0 ] || fail "make without apt-get: $(tail -n 20 <<<"$out")"
for class in 'springtap_res~' 'hardtap_res~' tapfit; do
    [ -f "$src/build/pd/$class.pd_linux" ] || fail "no $class.pd_linux built"
done
grep -q -x -F "PD_INCLUDE_DIR:PATH=$headers" "$src/build/CMakeCache.txt" || fail "PDINCLUDEDIR not taken"

out=$(in_src "$no_apt" make BUILD=build-elsewhere "PDINCLUDEDIR=$scratch/no such folder")
[ $? != 0 ] || fail "make with a PDINCLUDEDIR without m_pd.h succeeded"
# (CMake wraps its message lines)
[[ "$(tr -s ' \n' '  ' <<<"$out")" == *"m_pd.h is not in $scratch/no such folder"* ]] ||
    fail "m_pd.h not named: $out"

# the installed folder, as the package has it
want=$(
    cd "$root" || exit 1
    printf '%s\n' 'springtap_res~.pd_linux' 'hardtap_res~.pd_linux' tapfit.pd_linux README.md LICENSE struck-bodies-meta.pd
    for f in help/*-help.pd; do echo "${f#help/}"; done
    for f in examples/*.pd; do echo "struck-bodies-examples/${f#examples/}"; done
)
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

out=$(in_src "$no_apt" make install)
[ $? = 0 ] || fail "make install: $(tail -n 20 <<<"$out")"
diff <(LC_ALL=C sort <<<"$want") <(listing "$lib") >"$scratch/layout.diff" ||
    fail "installed files differ from the package's layout: $(cat "$scratch/layout.diff")"

# a new patch in a folder of its own: [declare -path struck-bodies] is all it takes
patches="$scratch/a new patch"
mkdir -p "$patches"
objects='#X obj 10 40 springtap_res~ 1e7 1 0.05 2 1 1 1 1 1 440 660 0.5 0.3 0 1 0.8;
#X obj 10 70 hardtap_res~ 1e9 1.5 0.1 0.05 2 1 1 1 1 1 440 660 0.5 0.3 0 1 0.8;'
printf '#N canvas 0 0 400 300 12;\n#X declare -path struck-bodies;\n%s\n' "$objects" >"$patches/declared.pd"
printf '#N canvas 0 0 400 300 12;\n%s\n' "$objects" >"$patches/undeclared.pd"
run_pd() {
    (cd "$patches" && HOME="$home" timeout 60 $pd -nogui -noaudio -nrt -noprefs -batch -stderr -verbose \
        -open "$patches/$1" -send "pd quit" 2>&1) | sed 's|//*|/|g'
}
log=$(run_pd declared.pd)
for class in 'springtap_res~' 'hardtap_res~'; do
    grep -q -F "$lib/$class.pd_linux and succeeded" <<<"$log" || fail "$class not loaded from $lib"
done
grep -q "couldn't create" <<<"$log" && fail "the declared patch: $(grep "couldn't create" <<<"$log")"
log=$(run_pd undeclared.pd)
grep -A 1 -F "springtap_res~ 1e+07" <<<"$log" | grep -q "couldn't create" ||
    fail "without the declaration Pd still found the objects: the declaration proves nothing"

out=$(in_src "$no_apt" make uninstall)
[ $? = 0 ] || fail "make uninstall: $out"
[ -e "$lib" ] && fail "make uninstall left $(listing "$lib" | tr '\n' ' ')"
[ -d "$home/.local/lib/pd/extra" ] || fail "make uninstall removed the externals folder itself"

# a file it cannot remove (a folder in its place) is named, and the rest goes
in_src "$no_apt" make install >/dev/null || fail "make install, again"
rm -f "$lib/LICENSE"
mkdir -p "$lib/LICENSE/kept"
out=$(in_src "$no_apt" make uninstall)
[ $? != 0 ] || fail "make uninstall succeeded with $lib/LICENSE left"
[[ "$out" == *"1 remain"*"$lib/LICENSE"* ]] || fail "the remaining file not named: $out"
[ -z "$(find "$lib" -type f ! -path "$lib/LICENSE/*")" ] ||
    fail "make uninstall left more than LICENSE: $(listing "$lib" | tr '\n' ' ')"
rm -rf "$lib"

# pd-lib-builder's prefix, under a staging root
stage="$scratch/stage root"
for var in PREFIX prefix; do
    pre="$scratch/a $var"
    out=$(in_src "$no_apt" make install "$var=$pre" "DESTDIR=$stage")
    [ $? = 0 ] || fail "make install $var=...: $(tail -n 20 <<<"$out")"
    staged="$stage$pre/lib/pd-externals/struck-bodies"
    diff <(LC_ALL=C sort <<<"$want") <(listing "$staged") >"$scratch/layout.diff" ||
        fail "$var: not in $staged: $(cat "$scratch/layout.diff")"
    out=$(in_src "$no_apt" make uninstall "$var=$pre" "DESTDIR=$stage")
    [ $? = 0 ] && [ ! -e "$staged" ] || fail "make uninstall $var=...: $out"
done

if [ $failures = 0 ]; then
    echo "setup: built without apt-get, missing tools named, installed, used, uninstalled"
fi
[ $failures = 0 ]
