#!/bin/bash
# CPU time of struck bodies in the real Pd against Pd's own cheapest filter
# bank, and [block~ 1] against [block~ 64]: SECONDS s of audio rendered in
# batch mode, each figure the best of three runs, each cost with the empty
# patch's subtracted:
#   N = 64 and 512: hardtap_res~ and springtap_res~ struck every 100 ms
#     against N [bp~] fed by an impulse every 100 ms and summed;
#   N = 256, both objects struck every 100 ms in a [block~ 1] subpatch
#     against the same in a [block~ 64] subpatch (and against an empty
#     [block~ 1] subpatch, Pd's own cost of running a block of one).
# usage: realhost_bench.sh PLUGIN_DIR WORK_DIR [SECONDS]
set -e
pd_dir="$1"
work="$2"
seconds="${3:-60}"
mkdir -p "$work"
ms=$((seconds * 1000))

# Creation arguments after the contact properties for an N-mode body read
# at one displacement pick-up: N P kind, factors, frequencies (100 Hz up
# to about 15 kHz), decay times, weights.
body() {
    local n=$1 step=$((14900 / $1)) args
    args="$n 1 0 1 1 1"
    for i in $(seq 0 $((n - 1))); do args="$args $((100 + step * i))"; done
    for i in $(seq 0 $((n - 1))); do args="$args 1.$((i % 10))"; done
    args="$args 0"
    for i in $(seq 0 $((n - 1))); do args="$args 0.$((1 + i % 9))"; done
    echo "$args"
}
hardtap() { echo "hardtap_res~ 1e6 1.5 0.1 0.05 $(body "$1")"; }
springtap() { echo "springtap_res~ 3000 0.5 0.05 $(body "$1")"; }

# objects 0-5: the clock, a metro every 100 ms and the dac~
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

bank() { # $1: number of [bp~]
    local n=$1 step=$((14900 / $1))
    header
    echo "#X msg 10 190 1 \, 0 0 0.03;"
    echo "#X obj 10 220 vline~;"
    echo "#X connect 4 0 6 0;"
    echo "#X connect 6 0 7 0;"
    for i in $(seq 0 $((n - 1))); do
        echo "#X obj 100 $((250 + i)) bp~ $((100 + step * i)) 50;"
    done
    for i in $(seq 0 $((n - 1))); do
        echo "#X connect 7 0 $((8 + i)) 0;"
        echo "#X connect $((8 + i)) 0 5 0;"
    done
}

in_block() { # $1: block size, $2: the object text, or nothing for an empty subpatch
    header
    echo "#X msg 10 190 strike -1;"
    echo "#N canvas 0 0 400 300 sub 0;"
    echo "#X obj 10 10 inlet;"
    echo "#X obj 10 70 outlet~;"
    echo "#X obj 100 10 block~ $1;"
    if [ -n "$2" ]; then
        echo "#X obj 10 40 $2;"
        echo "#X connect 0 0 3 0;"
        echo "#X connect 3 0 1 0;"
    fi
    echo "#X restore 10 220 pd sub;"
    echo "#X connect 4 0 6 0;"
    echo "#X connect 6 0 7 0;"
    echo "#X connect 7 0 5 0;"
}

header >"$work/empty.pd"
for n in 64 512; do
    struck "$(hardtap $n)" >"$work/hardtap$n.pd"
    struck "$(springtap $n)" >"$work/springtap$n.pd"
    bank $n >"$work/bp$n.pd"
done
for b in 1 64; do
    in_block $b "$(hardtap 256)" >"$work/hardtap256_block$b.pd"
    in_block $b "$(springtap 256)" >"$work/springtap256_block$b.pd"
    in_block $b "" >"$work/empty_block$b.pd"
done

cpu() { # best user+sys seconds of three runs
    local best=""
    for run in 1 2 3; do
        local t
        t=$( { TIMEFORMAT='%3U %3S'; time timeout 900 pd -nogui -noaudio -nrt -noprefs -batch \
            -path "$pd_dir" -open "$work/$1.pd" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}')
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}

declare -A t
for p in empty hardtap64 springtap64 bp64 hardtap512 springtap512 bp512 \
    hardtap256_block1 hardtap256_block64 springtap256_block1 springtap256_block64 \
    empty_block1 empty_block64; do
    t[$p]=$(cpu $p)
done
echo "real host, $seconds s of audio, CPU seconds (best of 3):"
for p in "${!t[@]}"; do echo "  $p ${t[$p]}"; done | sort
ratio() { # (a - c) / (b - c)
    awk -v a="$1" -v b="$2" -v c="$3" 'BEGIN { printf "%.2f", (a - c) / (b - c) }'
}
e=${t[empty]}
echo "struck every 100 ms, against a bank of [bp~] (targets: <= 0.40 at N = 64, <= 0.30 at N = 512):"
for n in 64 512; do
    echo "  N = $n: hardtap_res~ $(ratio "${t[hardtap$n]}" "${t[bp$n]}" "$e"), springtap_res~ $(ratio "${t[springtap$n]}" "${t[bp$n]}" "$e")"
done
echo "N = 256 struck every 100 ms, [block~ 1] / [block~ 64] per sample (target <= 1.5):"
for c in hardtap springtap; do
    echo "  $c: $(ratio "${t[${c}256_block1]}" "${t[${c}256_block64]}" "$e")," \
        "the object alone (each empty subpatch subtracted):" \
        "$(awk -v a="${t[${c}256_block1]}" -v b="${t[${c}256_block64]}" -v c="${t[empty_block1]}" \
            -v d="${t[empty_block64]}" 'BEGIN { printf "%.2f", (a - c) / (b - d) }')"
done
