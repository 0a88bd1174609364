#!/bin/sh
# check_imports.sh PLUGIN PD...: every symbol the ELF plug-in takes from
# outside the C libraries (the unversioned imports) is a function in each
# Pd binary named (an executable or libpd); a weak import, used only where
# the host has it, may be missing. Pd's data symbols (s_float, s_list,
# pd_maininstance, ...) are what a Pd built for several instances lacks or
# keeps per instance: a plug-in importing one does not load there.
# ALLOW_DATA: data symbols that every Pd shares between its instances
# (class pointers such as garray_class), allowed as imports.
NM=${NM:-nm}
plugin="$1"
shift
imports=$($NM -D --undefined-only "$plugin" | awk -v allow=" ${ALLOW_DATA:-} " \
    'NF == 2 && $2 !~ /@/ && $2 !~ /^(_ITM_|__gmon_start__)/ && index(allow, " " $2 " ") == 0')
[ -n "$imports" ] || { echo "$plugin: no imports from Pd found"; exit 1; }
status=0
for pd in "$@"; do
    bad=$($NM -D --defined-only "$pd" | awk -v imports="$imports" '
        { type[$3] = $2 }
        END {
            n = split(imports, f, "\n")
            for (i = 1; i <= n; i++) {
                split(f[i], w, " ")
                kind = type[w[2]]
                if (kind == "" && w[1] == "w") continue
                if (kind != "T" && kind != "i") print w[2] " (" (kind == "" ? "missing" : "type " kind) ")"
            }
        }')
    if [ -n "$bad" ]; then
        echo "$plugin takes from $pd what is not a function there:"
        echo "$bad" | sed 's/^/  /'
        status=1
    fi
done
[ $status = 0 ] && echo "$plugin imports only functions from $*: $(echo "$imports" | wc -l) of them"
exit $status
