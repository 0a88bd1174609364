#!/bin/sh
# The example bodies from recordings: the notes the recordings report
# rendered (`make recordings` first), each turned into a body by wav2body,
# with its source named in the patch, and a help patch for each.
#
#   sh bench/recordings/make_examples.sh BUILD
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
examples="$here/../../examples"

# name, the report's instrument, General MIDI program (from 1), key, what it is
bodies='tubular_bell_rec tubular_bells 15 60 a tubular bell
xylophone_rec xylophone 14 72 a xylophone bar
steel_drum_rec steel_drums 115 60 a steel drum'

echo "$bodies" | while read -r name instrument program key what; do
    wav="$build/realhost/bodies_$instrument/$instrument.wav"
    [ -f "$wav" ] || { echo "$wav: missing, run make recordings first" >&2; exit 1; }
    "$build/tools/wav2body" "$wav" "$examples/$name.pd" --modes 64
    source="Recorded: General MIDI program $program ($what) \, key $key at velocity 100 \, from the soundfont FluidR3_GM.sf2 by Frank Wen (Debian fluid-soundfont-gm \, MIT licence) \, rendered offline by fluidsynth without reverb and chorus and fitted before its sample loops. Made again by bench/recordings/make_examples.sh."
    # the source right of the level and the outlet, the declaration (the
    # folder above the examples holds the objects, as for the other bodies)
    # right of wav2body's comment
    level_y=$(sed -n 's/^#X obj 20 \([0-9]*\) \*~ .*/\1/p' "$examples/$name.pd")
    sed -i '1a #X declare -path ..;' "$examples/$name.pd"
    echo "#X text 640 $level_y $source, f 95;" >> "$examples/$name.pd"
    echo "#X obj 1000 20 declare -path ..;" >> "$examples/$name.pd"

    cat > "$examples/$name-help.pd" <<EOF
#N canvas 40 20 900 470 12;
#X declare -path .. -stdpath ./;
#X obj 20 12 $name;
#X text 160 12 - $what \, its modes fitted to a recording, f 60;
#N canvas 560 60 600 130 reference 0;
#X text 20 20 Inlet: strike with a strength between 0 and 1 (full). Outlet: the velocity at the point struck. No arguments., f 70;
#X restore 780 12 pd reference;
#X obj 5 45 cnv 1 880 1 empty empty empty 8 12 0 13 #000000 #000000 0;
#X obj 620 60 declare -path .. -stdpath ./;
#X text 20 60 Turn DSP on \, raise the volume \, then strike with a strength from 0 to 1. Open the body (right-click > Open) to see its modes., f 80;
#X text 20 120 strength:, f 10;
#X msg 20 145 0.1;
#X msg 65 145 0.3;
#X msg 110 145 0.6;
#X msg 155 145 1;
#X obj 20 200 $name;
#X obj 20 240 output~;
#X text 20 320 $source, f 110;
#X obj 5 405 cnv 1 880 1 empty empty empty 8 12 0 13 #000000 #000000 0;
#X text 20 420 see also:, f 9;
#X obj 100 420 marimba_bar;
#X obj 210 420 bell;
#X text 700 420 updated for Pd version 0.53, f 22;
#X connect 7 0 11 0;
#X connect 8 0 11 0;
#X connect 9 0 11 0;
#X connect 10 0 11 0;
#X connect 11 0 12 0;
#X connect 11 0 12 1;
EOF
done
