#!/usr/bin/env bash
# Loading a picture and rendering it into the 256 x 256 preview box, side by side with the usual
# thumbnailers on the same files: our picture services (bench_pictures, one process, CPU time
# per file from Google Benchmark), vipsthumbnail, GraphicsMagick (told to decode JPEG small),
# ImageMagick, and for the JPEG photo the decoder alone at 1/8 scale (djpeg -scale 1/8).
# Each peer runs as one process over COPIES copies of a file; its CPU time (user + system, from
# /usr/bin/time) divided by the number of files is its cost per file.
#
#   bench/pictures.sh [BUILD_DIR] [WORKDIR]      (default build/dev, a fresh temporary folder)
#   BOX=128 bench/pictures.sh                    (the preview box, default 256)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
work=${2:-$(mktemp -d)}
copies=${COPIES:-8}
box=${BOX:-256}

source bench/peer-tools.sh
install_peer_tools djpeg:libjpeg-turbo-progs

[ -x "$build/bench/bench_pictures" ] || ninja -C "$build" bench_pictures >/dev/null

# The pictures: a photograph-like fractal at the sizes of the task, in each format. Each seed
# comes before its plasma (given after it, it is too late and every run gets other pictures).
mkdir -p "$work/files" "$work/out"
cd "$work/files"
if [ ! -f photo.jpg ]; then
    $IM_CONVERT -seed 7 -size 3000x2000 plasma:fractal -blur 0x1 -quality 90 photo.jpg
    $IM_CONVERT -seed 7 -size 1024x768 plasma:fractal -type truecolor bmp3:picture.bmp
    $IM_CONVERT -seed 7 -size 1024x768 plasma:fractal -type truecolor picture.pcx
    gm convert picture.bmp -type TrueColor -compress None picture.tga
    $IM_CONVERT -seed 7 -size 1600x1200 plasma:fractal -depth 8 png24:picture.png
    $IM_CONVERT -seed 7 -size 800x600 plasma:fractal -colors 256 picture.gif
    $IM_CONVERT -seed 7 -size 2000x1500 plasma:fractal -depth 8 -compress lzw picture.tif
fi
[ -f picture.pcd ] || $IM_CONVERT -seed 7 -size 768x512 plasma:fractal picture.pcd
[ -f picture.pict ] || $IM_CONVERT -seed 5 -size 1024x768 plasma:fractal picture.pict
cd - >/dev/null

# CPU milliseconds per file of a command run once over the given files.
per_file() {
    local n=$1
    shift
    local t
    t=$(/usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1)
    awk -v t="$t" -v n="$n" 'BEGIN { split(t, a, " "); printf "%.1f", (a[1] + a[2]) * 1000 / n }'
}

csv=$(KVT_BENCH_PICTURES="$work/files" KVT_BENCH_BOX=$box "$build/bench/bench_pictures" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null)
ours=$(echo "$csv" | awk -F, '/LoadAndRender/ { gsub(/"/, "", $1); sub(/\/process_time$/, "", $1); sub(/.*\//, "", $1); print $1, $4 }')
ours128=$(echo "$csv" | awk -F, '/PcdPreview128/ { gsub(/"/, "", $1); sub(/\/process_time$/, "", $1); sub(/.*\//, "", $1); print $1, $4 }')

printf "%-12s %10s %10s %10s %10s %10s\n" file ours vips gm im djpeg/8
for f in photo.jpg picture.bmp picture.pcx picture.tga picture.png picture.gif picture.tif picture.pict picture.pcd; do
    ext=${f##*.}
    list=()
    for i in $(seq 1 "$copies"); do
        cp -f "$work/files/$f" "$work/out/copy$i.$ext"
        list+=("$work/out/copy$i.$ext")
    done
    mine=$(echo "$ours" | awk -v f="$f" '$1 == f { printf "%.1f", $2 }')
    vips=$(per_file "$copies" vipsthumbnail -s $box -o "$work/out/%s-vips.png" "${list[@]}" || echo "-")
    gmt=$(per_file "$copies" gm mogrify -output-directory "$work/out/gm" -create-directories -format png -size $((2 * box))x$((2 * box)) -thumbnail ${box}x$box "${list[@]}" || echo "-")
    imt=$(per_file "$copies" $IM_MOGRIFY -path "$work/out" -format png -thumbnail ${box}x$box "${list[@]}" || echo "-")
    dj="-"
    if [ "$ext" = jpg ]; then
        dj=$(per_file "$copies" sh -c 'for f in "$@"; do djpeg -scale 1/8 -outfile /dev/null "$f"; done' sh "${list[@]}")
    fi
    printf "%-12s %10s %10s %10s %10s %10s\n" "$f" "${mine:--}" "$vips" "$gmt" "$imt" "$dj"
done
echo "CPU ms per file (user + system); ours: load + render into $box x $box, no file written; files in $work/files"

# Photo CD: the 128-pixel preview, each reader told the size so that it reads the Base/16 pac
# (192 x 128) alone.
list=()
for i in $(seq 1 "$copies"); do
    cp -f "$work/files/picture.pcd" "$work/out/copy$i.pcd"
    list+=("$work/out/copy$i.pcd")
done
mine=$(echo "$ours128" | awk '$1 == "picture.pcd" { printf "%.1f", $2 }')
gmt=$(per_file "$copies" gm mogrify -output-directory "$work/out/gm" -create-directories -format png -size 192x128 -thumbnail 128x128 "${list[@]}" || echo "-")
imt=$(per_file "$copies" $IM_MOGRIFY -path "$work/out" -format png -size 192x128 -thumbnail 128x128 "${list[@]}" || echo "-")
printf "\n%-12s %10s %10s %10s\n" "128 preview" ours gm im
printf "%-12s %10s %10s %10s\n" picture.pcd "${mine:--}" "$gmt" "$imt"
