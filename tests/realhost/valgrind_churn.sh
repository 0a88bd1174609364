#!/bin/sh
# Both classes created, struck, changed and deleted 201 times by dynamic
# patching into a subpatch while DSP runs, in the real Pd under memcheck:
# no invalid access, no definite leak.
set -e
pd_dir="$1"
patch_dir="$(dirname "$0")/patches"
log="${2:-/tmp/valgrind_churn.log}"
timeout 900 valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --error-exitcode=3 --num-callers=30 \
    pd -nogui -noaudio -nrt -noprefs -batch -stderr -path "$pd_dir" \
    -open "$patch_dir/churn.pd" >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
made=$(grep -c 'springtap_res~: n_modes = 2, n_picks = 2.' "$log" || true)
made_hard=$(grep -c 'hardtap_res~: n_modes = 3, n_picks = 1.' "$log" || true)
struck=$(grep -c 'Number of active modes: 1' "$log" || true)
grep -E 'ERROR SUMMARY|definitely lost' "$log"
if [ "$made" != 201 ] || [ "$made_hard" != 201 ] || [ "$struck" != 400 ]; then
    echo "expected 201 objects of each class and 400 messages, got $made, $made_hard, $struck"
    exit 1
fi
echo "valgrind: 201 objects of each class made, struck and deleted with DSP on: clean"
