#!/usr/bin/env bash
# Writes the pilot's artwork into emblemo/data from its sources in emblemo/artwork:
#   clipart/*.gem   the twelve built-in graphics, from our vector descriptions (clipart/*.art)
#   buttons.png     the round buttons' faces, twelve cells of 33 pixels (buttons.svg)
#   background.png  the window's background picture (background.svg)
#   scheme1-4.col   the colour schemes (schemes.py)
#   *.plt           the thumbnail strips, PNG strips of square cells of 76 pixels, left to right,
#                   each cell drawn by the pilot itself from the real recipes and files:
#                   minilogg.plt the 18 styles (bank 0, 6, 12 in cells 0-5, 6-11, 12-17),
#                   minibacg.plt the 12 backgrounds (families 3, 2, 1 in cells 0-3, 4-7, 8-11),
#                   minigrag.plt the 12 graphics, miniswat.plt the 4 colour schemes,
#                   minipatg.plt the 6 patterns.
set -euo pipefail
cd "$(dirname "$0")/../.."
source emblemo/artwork/session.sh
art="$build/emblemo/emblemo_art"
data=emblemo/data

python3 emblemo/artwork/schemes.py
for f in emblemo/artwork/clipart/*.art; do
    "$art" "$f" "$data/clipart/$(basename "${f%.art}").gem"
done
"$art" --svg emblemo/artwork/buttons.svg "$data/buttons.png" 396 33
"$art" --svg emblemo/artwork/background.svg "$data/background.png" 273 449
cmake --build "$build" --target emblemo_files >/dev/null

cells="$scratch/cells"
mkdir -p "$cells"
cell() { # cell OUT.png EMBLEMO-ARGUMENTS...: one thumbnail, trimmed and centred on white
    local out="$1"
    shift
    "$emblemo" --export "$cells/page.png" --width 400 "$@"
    convert "$cells/page.png" -trim +repage -resize 68x68 -background white -gravity center \
        -extent 76x76 "$out"
}
strip() { # strip NAME CELLS...
    local name="$1"
    shift
    # Without time stamps, so that the same artwork gives the same bytes.
    convert "$@" +append -define png:exclude-chunks=date,time "png:$data/$name"
}

styles=()
for bank in 0 6 12; do
    for i in 0 1 2 3 4 5; do
        cell "$cells/style-$bank-$i.png" --text "${bank_text[$bank]}" --style "$i"
        styles+=("$cells/style-$bank-$i.png")
    done
done
strip minilogg.plt "${styles[@]}"

# Backgrounds as the first style of their family draws them.
backgrounds=()
for bank in 0 6 12; do
    for i in 0 1 2 3; do
        cell "$cells/bg-$bank-$i.png" --text "${bank_text[$bank]}" --style 0 --background "$i" --only background
        backgrounds+=("$cells/bg-$bank-$i.png")
    done
done
strip minibacg.plt "${backgrounds[@]}"

graphics=()
for i in $(seq 0 11); do
    cell "$cells/graphic-$i.png" --graphic "$i" --only graphic
    graphics+=("$cells/graphic-$i.png")
done
strip minigrag.plt "${graphics[@]}"

swatches=()
for n in 1 2 3 4; do
    cell "$cells/scheme-$n.png" --scheme "$n" --only colours
    swatches+=("$cells/scheme-$n.png")
done
strip miniswat.plt "${swatches[@]}"

patterns=()
for n in 1 2 3 4 5 6; do
    cell "$cells/pattern-$n.png" --pattern "$n" --only pattern
    patterns+=("$cells/pattern-$n.png")
done
strip minipatg.plt "${patterns[@]}"
