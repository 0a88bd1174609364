#!/bin/sh
# check_macho.sh BUNDLE M_PD_H "LIBSYSTEM NAMES" "LIBC++ NAMES" SYMBOL...:
# every processor slice of the Mach-O bundle defines exactly the given
# external symbols (as Mach-O names, with a leading underscore), takes from
# libSystem only the listed C library names and from libc++ only the listed
# C++ run-time names (none when the list is empty), looks up in the flat
# namespace only functions and class pointers m_pd.h declares (Pd's other
# data symbols break hosts with several Pd instances), names no other library, carries a code
# signature and loads from macOS 10.13 (x86_64) or 11 (arm64) on.
bundle="$1" header="$2" libsystem="$3" libcxx="$4"
shift 4
nm=${LLVM_NM:-llvm-nm-14}
lipo=${LLVM_LIPO:-llvm-lipo-14}
# Pd's functions, and its class pointers (garray_class: how a plug-in finds
# an array), plain globals in every Pd build, one for several instances too
pd_functions=$({ sed -n 's/^EXTERN[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)[ ]*(.*/_\1/p' "$header"
    sed -n 's/^EXTERN t_class \*\([a-z_]*_class\);.*/_\1/p' "$header"; } | sort -u)
[ -n "$pd_functions" ] || { echo "no functions found in $header"; exit 1; }
want=$(printf '_%s\n' "$@" | sort)
archs=$($lipo -archs "$bundle") || exit 1
status=0
for arch in $archs; do
    table=$($nm -m -arch "$arch" "$bundle") || exit 1
    got=$(printf '%s\n' "$table" | grep -v '(undefined)' | grep ') external ' | awk '{print $NF}' | sort)
    if [ "$got" != "$want" ]; then
        echo "$arch: exports differ: got" $got
        echo "$arch: wanted" $want
        status=1
    fi
    undefined=$(printf '%s\n' "$table" | grep '(undefined)')
    # the name is the word before "(from ...)" or "(dynamically looked up)":
    # "(undefined) external _f (...)", or "(undefined) weak external _f (...)"
    # for a function taken only where the host has it
    for name in $(printf '%s\n' "$undefined" | grep '(from libSystem)' | sed 's/ (from .*//' | awk '{print $NF}'); do
        case " $libsystem " in
        *" $name "*) ;;
        *) echo "$arch: $name is not among the C library names allowed"; status=1 ;;
        esac
    done
    for name in $(printf '%s\n' "$undefined" | grep '(from libc++)' | sed 's/ (from .*//' | awk '{print $NF}'); do
        case " $libcxx " in
        *" $name "*) ;;
        *) echo "$arch: $name is not among the C++ run-time names allowed"; status=1 ;;
        esac
    done
    # a weak import, used only where the host has it (a function of a later
    # Pd than the header's), may be missing from the header
    for name in $(printf '%s\n' "$undefined" | grep '(dynamically looked up)' | grep -v ' weak external ' |
        sed 's/ (dynamically.*//' | awk '{print $NF}'); do
        printf '%s\n' "$pd_functions" | grep -qx "$name" ||
            { echo "$arch: $name is not a function (or class) of Pd's API"; status=1; }
    done
    other=$(printf '%s\n' "$undefined" | grep -v '(from libSystem)\|(from libc++)\|(dynamically looked up)')
    [ -z "$other" ] || { echo "$arch: imports from elsewhere:"; echo "$other"; status=1; }
    headers=$(llvm-objdump-14 --macho --private-headers "--arch=$arch" "$bundle") || exit 1
    printf '%s\n' "$headers" | grep -q 'cmd LC_CODE_SIGNATURE' || { echo "$arch: not signed"; status=1; }
    minos=$(printf '%s\n' "$headers" | sed -n 's/^ *minos //p; /cmd LC_VERSION_MIN_MACOSX/{n;n;s/^ *version //p}')
    case "$arch:$minos" in
    x86_64:10.13 | arm64:11.0) ;;
    *) echo "$arch: loads from macOS '$minos' on"; status=1 ;;
    esac
    echo "$arch: $(printf '%s\n' "$undefined" | grep -c .) imports checked, $# exports, signed, macOS $minos"
done
exit $status
