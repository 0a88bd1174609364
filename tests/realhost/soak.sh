#!/bin/bash
# Long run in the real Pd: one 64-mode object of each class struck every
# 100 ms with varying velocity, its base factors and active modes changed
# every second, for SECONDS of audio rendered in batch mode. Every 100 ms
# both outputs are sampled and checked finite and bounded; six times over
# the run the wall time of the last stretch is printed, which must stay
# flat (no denormal slow-down once the sound has decayed).
set -e
pd_dir="$1"
seconds="${2:-120}"
work="${3:-/tmp/tap_soak}"
. "$(dirname "$0")/body64.sh"
mkdir -p "$work"
ms=$((seconds * 1000))
stretch=$((ms / 6))
cat >"$work/soak.pd" <<PD
#N canvas 0 0 900 600 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 t b b b b;
#X obj 10 100 delay $ms;
#X obj 200 100 metro 100;
#X obj 400 100 metro 1000;
#X obj 600 100 metro $stretch;
#X obj 200 130 random 100;
#X obj 200 160 expr -(\\\$f1 + 1) / 25;
#X msg 200 190 strike \\\$1;
#X obj 200 250 springtap_res~ 3000 0.5 0.05 64 1 $(body64);
#X obj 400 250 hardtap_res~ 1e6 1.5 0.1 0.05 64 1 $(body64);
#X obj 400 130 random 50;
#X obj 400 160 expr 0.75 + \\\$f1 / 100;
#X msg 400 190 base \\\$1 1 1 \, actmodes \\\$2;
#X obj 400 220 pack f f;
#X obj 10 300 snapshot~;
#X obj 200 300 snapshot~;
#X obj 10 330 expr if(\\\$f1 == \\\$f1 && abs(\\\$f1) < 1000 \, 0 \, 1);
#X obj 200 330 expr if(\\\$f1 == \\\$f1 && abs(\\\$f1) < 1000 \, 0 \, 1);
#X obj 10 360 sel 1;
#X obj 10 390 print BAD;
#X obj 600 130 t b b;
#X obj 600 160 realtime;
#X obj 600 190 print STRETCH_MS;
#X msg 10 420 \; pd quit;
#X obj 400 130 expr if(\\\$f1 % 2 \, 40 \, 64);
#X obj 700 160 f 0;
#X obj 740 160 + 1;
#X obj 10 450 print DONE;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 3 3 0;
#X connect 2 2 4 0;
#X connect 2 1 5 0;
#X connect 2 0 6 0;
#X connect 4 0 7 0;
#X connect 7 0 8 0;
#X connect 8 0 9 0;
#X connect 9 0 10 0;
#X connect 9 0 11 0;
#X connect 4 0 16 0;
#X connect 4 0 17 0;
#X connect 10 0 16 0;
#X connect 11 0 17 0;
#X connect 16 0 18 0;
#X connect 17 0 19 0;
#X connect 18 0 20 0;
#X connect 19 0 20 0;
#X connect 20 0 21 0;
#X connect 5 0 12 0;
#X connect 12 0 13 0;
#X connect 5 0 27 0;
#X connect 27 0 28 0;
#X connect 28 0 27 1;
#X connect 27 0 26 0;
#X connect 26 0 15 1;
#X connect 13 0 15 0;
#X connect 15 0 14 0;
#X connect 14 0 10 0;
#X connect 14 0 11 0;
#X connect 6 0 22 0;
#X connect 22 1 23 1;
#X connect 22 0 23 0;
#X connect 23 0 24 0;
#X connect 3 0 29 0;
#X connect 3 0 25 0;
PD
start=$(date +%s.%N)
timeout 7200 pd -nogui -noaudio -nrt -noprefs -batch -stderr -path "$pd_dir" -open "$work/soak.pd" \
    >"$work/soak.log" 2>&1
end=$(date +%s.%N)
bad=$(grep -c '^BAD' "$work/soak.log" || true)
grep -q '^DONE' "$work/soak.log" || { echo "soak: the patch did not run to its end"; tail "$work/soak.log"; exit 1; }
if grep -q "couldn't create" "$work/soak.log"; then echo "soak: an object could not be created"; exit 1; fi
stretches=$(grep '^STRETCH_MS' "$work/soak.log" | awk '{print $2}' | tail -n +2 | tr '\n' ' ')
echo "soak: $seconds s of audio in $(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.1f", b - a}') s wall time, $bad bad samples"
echo "soak: wall ms per sixth of the run: $stretches"
[ "$bad" = 0 ] || exit 1
# flat: no stretch more than three times the fastest
echo "$stretches" | awk '{ lo = 1e30; hi = 0; for (i = 1; i <= NF; i++) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
    if (NF < 4) { print "soak: too few timings"; exit 1 }
    if (hi > 3 * lo + 5) { printf "soak: cost not flat (%.1f to %.1f ms)\n", lo, hi; exit 1 }
    printf "soak: cost flat, %.1f to %.1f ms per stretch\n", lo, hi }'
