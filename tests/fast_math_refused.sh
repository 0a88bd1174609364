#!/bin/sh
# A build of the engine with -ffast-math stops at its floating-point
# contract (engine/fp_contract.h); the same file without it compiles.
# usage: fast_math_refused.sh <c++ compiler> <source dir> <Pd include dir> <engine source>
set -u
cxx=$1 src=$2 pd=$3 file=$4
compile() { "$cxx" -std=c++17 -fsyntax-only -Wno-psabi -DPD -I"$src" -I"$pd" "$@" "$file" 2>&1; }
if ! out=$(compile); then
    echo "does not compile even without -ffast-math:"; echo "$out"; exit 1
fi
if out=$(compile -ffast-math); then
    echo "compiled with -ffast-math"; exit 1
fi
if ! echo "$out" | grep -q "must not be built with -ffast-math"; then
    echo "failed with -ffast-math, but not at the contract:"; echo "$out"; exit 1
fi
echo "refused with -ffast-math"
