#!/bin/sh
# open_patch.sh PD_DIR PATCH [PATH...]: PATCH opens in the real Pd with no
# error line and no object that could not be created. TAP_PD is the
# command that starts Pd (default pd). An empty PD_DIR and no PATH: Pd is
# given no search path, the patch finds its objects by itself.
pd_dir="$1"
patch="$2"
shift 2
paths=""
for p in "$pd_dir" "$@"; do [ -n "$p" ] && paths="$paths -path $p"; done
log=$(timeout 60 ${TAP_PD:-pd} -nogui -noaudio -nrt -noprefs -batch -stderr $paths \
    -open "$patch" -send "pd quit" 2>&1)
status=$?
if [ $status != 0 ] || printf '%s\n' "$log" | grep -q -E "couldn't create|^error|error:"; then
    printf '%s\n' "$log" | grep -E "couldn't create|error" | head -20
    echo "$patch: does not open cleanly (status $status)"
    exit 1
fi
echo "$patch: opens cleanly"
