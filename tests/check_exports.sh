#!/bin/sh
# check_exports.sh LIBRARY SYMBOL...: LIBRARY's dynamic symbol table
# defines exactly the named symbols.
lib="$1"
shift
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
want=$(printf '%s\n' "$@" | sort)
if [ "$got" != "$want" ]; then
    echo "exports of $lib differ (< got, > wanted):"
    printf '%s\n' "$got" >/tmp/exports.got.$$
    printf '%s\n' "$want" >/tmp/exports.want.$$
    diff /tmp/exports.got.$$ /tmp/exports.want.$$
    rm -f /tmp/exports.got.$$ /tmp/exports.want.$$
    exit 1
fi
echo "$lib exports exactly $# symbols"
