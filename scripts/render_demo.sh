#!/bin/sh
# Renders examples/demo.pd in the real Pd (batch mode, no sound card) to
# BUILD/demo.wav and draws BUILD/demo.png: waveform above, spectrogram below.
set -e
build="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(cd "$build" && pwd)"
rm -f "$out/demo.wav" "$out/demo.png"
timeout 300 pd -nogui -noaudio -nrt -noprefs -batch -stderr -path "$out/pd" -path "$root/examples" \
    -send "demo-out symbol $out/demo.wav" -open "$root/examples/demo.pd" >"$out/demo.log" 2>&1
if [ ! -s "$out/demo.wav" ] || grep -q "couldn't create" "$out/demo.log"; then
    echo "demo: rendering failed, see $out/demo.log"
    exit 1
fi
sox "$out/demo.wav" -n remix 1,2 rate 16k spectrogram -x 1100 -y 360 -z 90 \
    -t "examples/demo.pd" -o "$out/demo-spectrogram.png" 2>/dev/null
sox "$out/demo.wav" -t dat "$out/demo-wave.dat" remix 1,2 rate 2k 2>/dev/null
gnuplot <<GP
set terminal png size 1200,900
set output "$out/demo.png"
set multiplot layout 2,1
set title "waveform (left + right)"
set xlabel "time (s)"
set yrange [-1:1]
unset key
plot "$out/demo-wave.dat" using 1:2 with lines lc rgb "#2060a0"
unset title
unset xlabel
unset yrange
unset tics
unset border
set size ratio -1
plot "$out/demo-spectrogram.png" binary filetype=png with rgbimage
unset multiplot
GP
rm -f "$out/demo-wave.dat"
echo "demo: $out/demo.wav"
echo "demo: $out/demo.png"
