#!/bin/sh
# cpu_table.sh PD_DIR [SECONDS]: the README's table of modes per core in
# real time, measured in the real Pd in batch mode. For N = 64 and 512
# modes of each class, K objects (N K = 4096 modes) struck every 100 ms
# render SECONDS (default 60) of audio at 44.1 kHz; an empty patch with the
# same [metro] is the baseline. Each figure is the best of three runs of
# user + system CPU time:
#   modes per core = N K SECONDS / (CPU - CPU of the baseline)
# i.e. how many modes one core keeps up with in real time.
set -e
pd_dir="$1"
seconds="${2:-60}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ms=$((seconds * 1000))

# N modes, log-spaced from 50 Hz to 20 kHz (all in band at 44.1 kHz),
# decay times from 1 s down to 0.2 s, one velocity pick-up.
body() {
    awk -v n="$1" 'BEGIN {
        printf "%d 1 1 1 1 1", n
        for (i = 0; i < n; i++) printf " %.6g", 50 * 400 ^ (i / n)
        for (i = 0; i < n; i++) printf " %.4g", 1 - 0.8 * i / n
        printf " 0"
        for (i = 0; i < n; i++) printf " %.4g", (i % 2 ? -1 : 1) / sqrt(n)
    }'
}

patch() { # $1: object text or empty, $2: count
    cat <<PD
#N canvas 0 0 600 400 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 delay $ms;
#X msg 10 100 \; pd quit;
#X obj 10 130 metro 100;
#X msg 10 160 strike -1;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 0 3 0;
#X connect 0 0 4 0;
#X connect 4 0 5 0;
PD
    if [ -n "$1" ]; then
        i=0
        while [ $i -lt "$2" ]; do
            echo "#X obj 10 $((200 + i)) $1;"
            echo "#X connect 5 0 $((6 + i)) 0;"
            i=$((i + 1))
        done
    fi
}

cpu() { # best user + system seconds of three runs of $1.pd
    best=""
    for run in 1 2 3; do
        /usr/bin/time -o "$work/time" -f '%U %S' timeout 1200 pd -nogui -noaudio -nrt -noprefs \
            -batch -path "$pd_dir" -open "$work/$1.pd" >/dev/null 2>&1
        t=$(tail -n 1 "$work/time" | awk '{ print $1 + $2 }')
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    echo "$best"
}

patch "" 0 >"$work/empty.pd"
base=$(cpu empty)
echo "$seconds s of audio at 44.1 kHz, struck every 100 ms; baseline (empty patch) $base s CPU"
echo "| object | modes N | objects | CPU s | modes per core in real time |"
echo "|---|---|---|---|---|"
for n in 64 512; do
    k=$((4096 / n))
    args=$(body $n)
    patch "springtap_res~ 1e7 1 0.05 $args" $k >"$work/s$n.pd"
    patch "hardtap_res~ 1e9 1.5 0.1 0.05 $args" $k >"$work/h$n.pd"
    for c in s h; do
        t=$(cpu $c$n)
        name=springtap_res~
        [ $c = h ] && name=hardtap_res~
        awk -v name="$name" -v n="$n" -v k="$k" -v t="$t" -v b="$base" -v s="$seconds" 'BEGIN {
            printf "| %s | %d | %d | %.2f | %.0f |\n", name, n, k, t, n * k * s / (t - b)
        }'
    done
done
