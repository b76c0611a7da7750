#!/usr/bin/env bash
# Draws the parts of the collection that are not hand-made: the folder pictures, the backdrop,
# one picture in each format our filters write, and an EPS drawing. Needs ImageMagick and the
# built kvt (build/dev/tools/kvt/kvt). Run from anywhere; it writes below samples/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kvt="${KVT:-$here/../build/dev/tools/kvt/kvt}"
cd "$here"

# The tiled backdrop of the collection's top folder: a soft paper pattern of 48 x 48.
convert -size 48x48 xc:'#f4f1e8' -fill '#ebe6d6' -draw 'rectangle 0,0 23,23' -draw 'rectangle 24,24 47,47' \
    -fill '#e2dccb' -draw 'point 12,12 point 36,36 point 12,36 point 36,12' -strip -type truecolor BMP3:backdrop.imf

# Folder pictures: pure magenta at (1, 1) is the transparent colour, so their edges are drawn
# without antialiasing (a blend with magenta would show as a pink fringe).
convert -size 96x96 xc:'#ff00ff' +antialias -fill '#c87a3c' -draw 'ellipse 48,60 26,22 0,360' \
    -draw 'ellipse 22,34 9,12 0,360' -draw 'ellipse 40,22 9,12 0,360' -draw 'ellipse 58,22 9,12 0,360' \
    -draw 'ellipse 76,34 9,12 0,360' -strip -type truecolor BMP3:Animals/folder.imf
convert -size 96x96 xc:'#ff00ff' +antialias -fill '#3f9a3a' -draw 'ellipse 48,44 26,38 0,360' -stroke '#1d5a1a' \
    -strokewidth 3 -draw 'line 48,8 48,92' -draw 'line 48,40 30,24 line 48,56 68,38' -strip -type truecolor \
    BMP3:Nature/folder.imf

# One picture in every format we write, converted by our own filters from one drawing.
mkdir -p Formats
src="$(mktemp --suffix=.png)"
trap 'rm -f "$src"' EXIT
convert -size 120x90 gradient:'#fff3c4-#f7a64a' -fill '#d9482b' -draw 'circle 60,52 60,24' \
    -fill '#2b5fa8' -draw 'rectangle 0,70 119,89' -fill white -draw 'polygon 8,70 28,40 48,70' \
    -strip PNG24:"$src"
for id in BMP JPG PCX TGA PNG TIF GIF PSD; do
    lower="$(echo "$id" | tr A-Z a-z)"
    "$kvt" picture convert "$src" "Formats/sunrise.$lower" --id "$id"
done
for id in CGM GEM WMF; do
    lower="$(echo "$id" | tr A-Z a-z)"
    # A writer that cannot express the drawing says so; the collection goes on without it.
    "$kvt" picture convert Nature/Sea/boat.wmf "Formats/boat.$lower" --id "$id" ||
        echo "note: boat.$lower not written" >&2
done

# An EPS drawing, written by hand: a star in a circle.
cat > Formats/star.eps <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 144 144
%%Title: star
%%EndComments
0.95 0.93 0.80 setrgbcolor 72 72 66 0 360 arc fill
0.85 0.25 0.20 setrgbcolor
72 130 moveto 38 26 lineto 126 94 lineto 18 94 lineto 106 26 lineto closepath fill
showpage
%%EOF
PS

# Formats that only other programs write, made here by the tools that have them: a Photo CD image
# pack and a QuickDraw picture by ImageMagick, an enhanced metafile by pstoedit from the EPS star.
# A Photo CD holds a 768 x 512 base image; smaller ones are not scaled by the writer.
convert "$src" -resize 768x512^ -gravity center -extent 768x512 PCD:Formats/sunrise.pcd
convert "$src" PICT:Formats/sunrise.pct
if command -v pstoedit >/dev/null && command -v gs >/dev/null; then
    pstoedit -q -f emf Formats/star.eps Formats/star.emf
else
    echo "note: star.emf not written (pstoedit and Ghostscript are needed)" >&2
fi

# FlashPix: no tool here writes it, so the tests' writer does (JPEG tiles in Photo YCC).
"${FPX_SAMPLE:-$here/../build/dev/tvg/tests/tvg_fpx_sample}" "$src" Formats/sunrise.fpx

# An AutoCAD slide of a sailing boat, written record by record from the format's description:
# a level 2 header for a 480 x 360 dot screen, colour records, solid fills of at most ten
# vertices and vectors, little-endian, the y axis pointing up.
python3 - Formats/boat.sld <<'PY'
import math, struct, sys
out = bytearray(b'AutoCAD Slide\r\n\x1a\x00')
high_x, high_y = 479, 359
out += struct.pack('<BBHHIHH', 56, 2, high_x, high_y, 10000000 * high_x // high_y, 2, 0x1234)
def colour(index):
    out.extend(struct.pack('<H', 0xFF00 | index))
def fill(points):
    out.extend(struct.pack('<Hhh', 0xFD00, len(points), -1))
    for x, y in points:
        out.extend(struct.pack('<Hhh', 0xFD00, x, y))
    out.extend(struct.pack('<Hhh', 0xFD00, 0, -1))
def line(points):
    for (x1, y1), (x2, y2) in zip(points, points[1:]):
        out.extend(struct.pack('<hhhh', x1, y1, x2, y2))
colour(4)                                            # sky: cyan
fill([(0, 120), (479, 120), (479, 359), (0, 359)])
colour(2)                                            # sun: yellow decagon
fill([(380 + round(40 * math.cos(a * math.pi / 5)), 280 + round(40 * math.sin(a * math.pi / 5))) for a in range(10)])
colour(5)                                            # sea: blue
fill([(0, 0), (479, 0), (479, 120), (0, 120)])
colour(30)                                           # hull: orange
fill([(120, 150), (360, 150), (320, 100), (160, 100)])
colour(7)                                            # sail, mast and waves drawn in black
line([(240, 150), (240, 330), (130, 160), (240, 160)])
line([(250, 300), (330, 165), (250, 165)])
for y in (60, 30):
    line([(x, y + (8 if (x // 40) % 2 else 0)) for x in range(20, 461, 40)])
out += struct.pack('<H', 0xFC00)
open(sys.argv[1], 'wb').write(out)
PY
