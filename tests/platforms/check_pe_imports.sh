#!/bin/sh
# check_pe_imports.sh DLL PD_DLL: everything the Windows plug-in DLL takes
# from Pd's DLL (pd.dll or pd64.dll) is a function there: its export lies in
# the code section (.text). Pd's data symbols (s_float, s_list, ...) lie in
# .data or .bss, and a Pd built for several instances has none of them.
# ALLOW_DATA: data symbols that every Pd shares between its instances
# (class pointers such as garray_class), allowed as imports.
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dll="$1"
pd="$2"
pd_name=$(basename "$pd")
imports=$($objdump -p "$dll" | awk -v pd="$pd_name" -v allow="${ALLOW_DATA:-}" '
    /^\tDLL Name: / { inside = (tolower($3) == tolower(pd)); next }
    inside && NF == 0 { inside = 0 }
    inside && $1 ~ /^[0-9a-f]+$/ && NF == 3 && index(" " allow " ", " " $3 " ") == 0 { print $3 }')
[ -n "$imports" ] || { echo "$dll: nothing imported from $pd_name"; exit 1; }
# the code section's RVA range, and each export's RVA by name: the name
# table's index is the export's position in the address table
bad=$({ $objdump -h "$pd"; $objdump -p "$pd"; } | awk -v imports="$imports" '
    function hex(s,    v, i) {
        v = 0
        s = tolower(s)
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
    }
    /^ *[0-9]+ \.text / { text_start = hex($4); text_end = text_start + hex($3) }
    /^ImageBase/ { base = hex($2) }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    /^Export Address Table -- / { rvas = 1; next }
    rvas && /Export RVA/ { gsub(/[][]/, " "); rva[$1] = hex($4); next }
    rvas && NF == 0 { rvas = 0 }
    names && NF == 0 { names = 0 }
    names { gsub(/[][]/, " "); at[$2] = $1 }
    END {
        n = split(imports, f, "\n")
        for (i = 1; i <= n; i++) {
            name = f[i]
            if (!(name in at)) { print name " (not exported)"; continue }
            r = base + rva[at[name]]
            if (r < text_start || r >= text_end) print name " (not code)"
        }
    }')
if [ -n "$bad" ]; then
    echo "$dll takes from $pd_name what is not a function there:"
    echo "$bad" | sed 's/^/  /'
    exit 1
fi
echo "$dll imports only functions from $pd_name: $(echo "$imports" | wc -l) of them"
