#!/bin/sh
# Renders examples/demo.pd in the real Pd (batch mode, no sound card) to
# BUILD/demo.wav and draws BUILD/demo.png: the waveform of both channels above,
# the spectrogram to 20 kHz below.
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
# the spectrogram up to 20 kHz (the sum of both channels, resampled to 40 kHz)
sox "$out/demo.wav" -n remix 1,2 rate 40k spectrogram -x 1100 -y 360 -z 90 \
    -t "examples/demo.pd" -o "$out/demo-spectrogram.png" 2>/dev/null
# the waveform at full rate: the smallest and largest sample of each channel
# in every 10 ms, so that every peak shows at its true height
sox "$out/demo.wav" -t dat - 2>/dev/null | awk '
    /^;/ { next }
    { i = int(n / 441); n++
      if (i != bin) { if (n > 1) print t, l0, l1, r0, r1; bin = i; t = $1; l0 = l1 = $2; r0 = r1 = $3 }
      if ($2 < l0) l0 = $2; if ($2 > l1) l1 = $2; if ($3 < r0) r0 = $3; if ($3 > r1) r1 = $3 }
    END { print t, l0, l1, r0, r1 }' bin=-1 >"$out/demo-wave.dat"
gnuplot <<GP
set terminal png size 1200,900
set output "$out/demo.png"
set multiplot layout 2,1
set title "waveform: left (blue) and right (red), full scale +-1"
set xlabel "time (s)"
set yrange [-1:1]
unset key
plot "$out/demo-wave.dat" using 1:2:3 with filledcurves lc rgb "#2060a0", \
     "$out/demo-wave.dat" using 1:4:5 with filledcurves fs transparent solid 0.5 lc rgb "#c03020"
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
