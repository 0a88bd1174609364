#!/bin/bash
# source-files.sh ROOT: the project's source files, one path relative to
# ROOT a line: what git tracks (a clean clone's files, with any edits in
# the working tree), or, outside a git checkout (an unpacked source
# package), every file but build folders.
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # a tracked file deleted in the working tree is left out
    git ls-files --cached | while IFS= read -r f; do
        [ -f "$f" ] && printf '%s\n' "$f"
    done
else
    find . \( -name .git -o -path './build*' \) -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort
fi
