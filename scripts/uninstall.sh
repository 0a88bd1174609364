#!/bin/bash
# uninstall.sh MANIFEST: removes every file that CMake's install manifest
# lists (under DESTDIR, when set), then the folders that held them as far
# as they are left empty. Paths may hold spaces. Fails, naming them, when
# files remain.
set -u
manifest="$1"
if [ ! -f "$manifest" ]; then
    echo "uninstall: nothing installed from $(dirname "$manifest") (no $manifest)" >&2
    exit 1
fi
removed=0
remaining=()
folders=()
while IFS= read -r file || [ -n "$file" ]; do
    [ -z "$file" ] && continue
    path="${DESTDIR:-}$file"
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path" 2>/dev/null
        if [ -e "$path" ] || [ -L "$path" ]; then
            remaining+=("$path")
            continue
        fi
        removed=$((removed + 1))
    fi
    folders+=("$(dirname -- "$path")")
done <"$manifest"
# deepest first, so that the examples folder goes before the library's
if [ ${#folders[@]} -gt 0 ]; then
    printf '%s\n' "${folders[@]}" | LC_ALL=C sort -u -r | while IFS= read -r folder; do
        rmdir -- "$folder" 2>/dev/null || true
    done
fi
if [ ${#remaining[@]} -gt 0 ]; then
    echo "uninstall: removed $removed files; ${#remaining[@]} remain:" >&2
    printf '  %s\n' "${remaining[@]}" >&2
    exit 1
fi
echo "uninstall: removed $removed files that $manifest lists"
