#!/bin/sh
# check_pe_exports.sh DLL SYMBOL...: the export table of the Windows DLL
# names exactly the given symbols, the DLL imports from nothing but Pd and
# the system (no libgcc, libstdc++ or winpthread DLL beside it), and it
# carries no debug sections.
dll="$1"
shift
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$($objdump -p "$dll") || exit 1
got=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
want=$(printf '%s\n' "$@" | sort)
if [ "$got" != "$want" ]; then
    echo "exports of $dll differ:"
    echo "got:" $got
    echo "wanted:" $want
    exit 1
fi
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
case "$imports" in
"KERNEL32.dll msvcrt.dll pd.dll " | "KERNEL32.dll msvcrt.dll pd64.dll ") ;;
*)
    echo "$dll imports from: $imports(wanted Pd, KERNEL32 and msvcrt only)"
    exit 1
    ;;
esac
debug=$($objdump -h "$dll" | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
if [ -n "$debug" ]; then
    echo "$dll carries debug sections: $debug"
    exit 1
fi
echo "$dll exports exactly $# symbols, imports only $imports and carries no debug sections"
