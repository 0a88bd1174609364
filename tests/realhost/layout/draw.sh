#!/bin/sh
# draw.sh PATCH OUT "SUBPATCHES" [PATH...]: opens PATCH in the Pd GUI on a
# private Xvfb display, opens the named subpatches, and writes every item
# Tk drew in each window to OUT (see tap_layout-plugin.tcl). TAP_PD is the
# command that starts Pd (default pd).
patch="$1"
out="$2"
subpatches="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
paths="-path $here"
for p in "$@"; do paths="$paths -path $p"; done

# -displayfd: the server picks a free display itself, so that tests can
# draw in parallel
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
display=$(timeout 20 head -n 1 "$fifo")
rm -f "$fifo"
if [ -z "$display" ]; then
    kill $xvfb 2>/dev/null
    echo "draw.sh: Xvfb did not start"
    exit 1
fi
rm -f "$out"
DISPLAY=":$display" TAP_LAYOUT_OUT="$out" TAP_LAYOUT_SUBPATCHES="$subpatches" \
    timeout 60 ${TAP_PD:-pd} -noprefs -nrt -noaudio -nomidi -stderr $paths -open "$patch" 2>&1 |
    grep -E "couldn't create|error" | head -20
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
test -s "$out"
