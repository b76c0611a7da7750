#!/usr/bin/env bash
# Exporting a 3000 x 2000 JPEG photograph to PNG and to 24-bit BMP, side by side with
# GraphicsMagick's and ImageMagick's convert on the same file in the same run: CPU time (user +
# system, from /usr/bin/time) of one process per conversion, the best of RUNS, and the size of
# what each wrote. All three filter the PNG rows adaptively as libpng does and compress with
# zlib's strategy for filtered rows; the peers at level 6 (-quality 65 tells them so; it is
# libpng's default), ours in one call at level 4. Then the in-process figures from bench_export:
# the export alone, the PNG writers alone (libpng's, and ours at levels 3 to 6, with the bytes each
# wrote; KVT_BENCH_JPEG=photo.jpg runs them on a photograph of your own), and the drag
# preparation for a small and a large picture.
#
#   bench/export.sh [BUILD_DIR] [WORKDIR]      (default build/dev, a fresh temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
work=${2:-$(mktemp -d)}
runs=${RUNS:-3}

source bench/peer-tools.sh
install_peer_tools

[ -x "$build/tools/kvt/kvt" ] || ninja -C "$build" kvt >/dev/null
[ -x "$build/bench/bench_export" ] || ninja -C "$build" bench_export >/dev/null
kvt=$(realpath "$build/tools/kvt/kvt")
bench=$(realpath "$build/bench/bench_export")

mkdir -p "$work"
cd "$work"
# The seed comes first: given after the plasma it is too late, and every run gets another photo.
[ -f photo.jpg ] || $IM_CONVERT -seed 7 -size 3000x2000 plasma:fractal -blur 0x1 -quality 90 photo.jpg

# The best CPU milliseconds of RUNS runs of a command.
best_ms() {
    local best="" t ms
    for _ in $(seq 1 "$runs"); do
        t=$(/usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1)
        ms=$(awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%d", (a[1] + a[2]) * 1000 }')
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

export QT_QPA_PLATFORM=offscreen
printf "%-24s %10s %12s\n" "3000x2000 JPEG to" "CPU ms" "bytes"
row() { # label output command...
    local label=$1 out=$2
    shift 2
    rm -f "$out"
    local ms
    ms=$(best_ms "$@")
    printf "%-24s %10s %12s\n" "$label" "$ms" "$(stat -c %s "$out")"
}
row "PNG  ours (kvt)" ours.png "$kvt" picture export photo.jpg ours.png
row "PNG  gm convert" gm.png gm convert photo.jpg -quality 65 gm.png
row "PNG  convert (IM6)" im.png $IM_CONVERT photo.jpg -quality 65 im.png
row "BMP  ours (kvt)" ours.bmp "$kvt" picture export photo.jpg ours.bmp
row "BMP  gm convert" gm.bmp gm convert photo.jpg -type TrueColor bmp3:gm.bmp
row "BMP  convert (IM6)" im.bmp $IM_CONVERT photo.jpg -type truecolor bmp3:im.bmp
echo "(one process per conversion, best of $runs; files in $work)"
echo
KVT_BENCH_JPEG="$work/photo.jpg" "$bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(Benchmark|PrepareDrag|Export|PngWrite)'
