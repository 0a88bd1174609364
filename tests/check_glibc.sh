#!/bin/sh
# check_glibc.sh LIBRARY VERSION: LIBRARY needs no glibc symbol version
# newer than VERSION (such as 2.29), the oldest glibc the README names for
# the Linux builds. readelf reads the version needs of every processor's
# ELF files.
lib="$1"
max="$2"
needs=$(readelf -V --wide "$lib" | sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\).*/\1/p' | sort -u -V)
[ -n "$needs" ] || { echo "$lib: no glibc version needs found"; exit 1; }
newest=$(printf '%s\n' $needs | tail -n 1)
if [ "$(printf '%s\n%s\n' "$newest" "$max" | sort -V | tail -n 1)" != "$max" ]; then
    echo "$lib needs glibc $newest, newer than $max (needs: $(echo $needs))"
    exit 1
fi
echo "$lib needs glibc $newest at most (needs: $(echo $needs))"
