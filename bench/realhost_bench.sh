#!/bin/bash
# CPU time of one struck body in the real Pd against Pd's own cheapest
# filter bank: 60 s of audio rendered in batch mode for
#   (a) one 64-mode hardtap_res~ struck every 100 ms,
#   (b) one 64-mode springtap_res~ likewise,
#   (c) 64 [bp~] fed by an impulse every 100 ms and summed,
#   (d) an empty patch,
# each the best of three runs; prints (a-d)/(c-d) and (b-d)/(c-d). TAP_PD is
# the command that starts Pd (default pd), as for the real-host tests.
set -e
pd_dir="$1"
work="$2"
seconds="${3:-60}"
mkdir -p "$work"
ms=$((seconds * 1000))

. "$(dirname "$0")/../tests/realhost/body64.sh"

header() {
    cat <<PD
#N canvas 0 0 600 400 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 delay $ms;
#X msg 10 100 \; pd quit;
#X obj 10 130 metro 100;
#X obj 10 160 dac~;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 0 3 0;
#X connect 0 0 4 0;
PD
}

struck() { # $1: the object text
    header
    cat <<PD
#X msg 10 190 strike -1;
#X obj 10 220 $1;
#X connect 4 0 6 0;
#X connect 6 0 7 0;
#X connect 7 0 5 0;
PD
}

{ struck "hardtap_res~ 1e6 1.5 0.1 0.05 64 1 $(body64)"; } >"$work/a.pd"
{ struck "springtap_res~ 3000 0.5 0.05 64 1 $(body64)"; } >"$work/b.pd"
{
    header
    echo "#X msg 10 190 1 \, 0 0 0.03;"
    echo "#X obj 10 220 vline~;"
    echo "#X connect 4 0 6 0;"
    echo "#X connect 6 0 7 0;"
    for i in $(seq 0 63); do
        echo "#X obj 100 $((250 + i)) bp~ $((100 + 97 * i)) 50;"
    done
    for i in $(seq 0 63); do
        echo "#X connect 7 0 $((8 + i)) 0;"
        echo "#X connect $((8 + i)) 0 5 0;"
    done
} >"$work/c.pd"
header >"$work/d.pd"

cpu() { # best user+sys seconds of three runs
    local best=""
    for run in 1 2 3; do
        local t
        t=$( { TIMEFORMAT='%3U %3S'; time timeout 600 ${TAP_PD:-pd} -nogui -noaudio -nrt -noprefs -batch \
            -path "$pd_dir" -open "$work/$1.pd" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}')
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}

a=$(cpu a); b=$(cpu b); c=$(cpu c); d=$(cpu d)
echo "real host, $seconds s of audio, CPU seconds: hardtap $a, springtap $b, 64 bp~ $c, empty $d"
awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" 'BEGIN {
    printf "(a-d)/(c-d) hardtap_res~ vs 64 [bp~]:   %.2f\n", (a - d) / (c - d)
    printf "(b-d)/(c-d) springtap_res~ vs 64 [bp~]: %.2f\n", (b - d) / (c - d)
}'
