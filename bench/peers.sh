#!/usr/bin/env bash
# Building a static preview cache against the usual thumbnailers, side by side in one run.
#
# Makes a corpus of photographs and drawings in several formats, then for each format times
# `kvt cache create` (load, render at 256 x 256, reduce to a 128 x 128 palette preview, compress,
# index) against vipsthumbnail, ImageMagick and GraphicsMagick making 128-pixel thumbnails of the
# same files, one process per tool and format, each given its fast path for JPEG (decoding at a
# reduced size). Prints CPU milliseconds per file (user + system) and the peak memory, then checks
# that the cache builder's memory stays flat when the tree holds four times as many files.
# Every tool runs ROUNDS times (default 3), interleaved, and keeps its best round: CPU time on a
# shared virtual machine varies by a tenth from one run to the next.
#
#   bench/peers.sh [WORKDIR]        KVT=path/to/kvt to use a kvt built elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

source bench/peer-tools.sh
install_peer_tools

KVT=${KVT:-$repo/build/dev/tools/kvt/kvt}
if [ ! -x "$KVT" ]; then
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target kvt
fi

work=${1:-$(mktemp -d /tmp/kvt-peers.XXXXXX)}
mkdir -p "$work"
corpus=$work/corpus
# kvt keeps its registry and caches under the XDG folders: keep them inside the work folder.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=offscreen
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1

rounds=${ROUNDS:-3}
photos=${PHOTOS:-24}
drawings=${DRAWINGS:-24}

make_corpus() {
    [ -f "$corpus/.done" ] && return
    rm -rf "$corpus"
    mkdir -p "$corpus"/{jpeg,png-photo,tiff,png,gif,bmp,pcx,tga}
    local seed=$work/seed.ppm
    # A photograph-like base: fractal plasma, softened, with grain; each photo is a variant of it.
    $IM_CONVERT -seed 7 -size 3000x2000 plasma:fractal -blur 0x3 -attenuate 0.4 +noise Gaussian "$seed"
    for i in $(seq 1 "$photos"); do
        local variant=(-roll +$((i * 97))+$((i * 53)) -modulate $((80 + i % 40)),$((70 + i * 3 % 60)),$((i * 7 % 200)))
        $IM_CONVERT "$seed" "${variant[@]}" -quality 88 "$corpus/jpeg/photo$i.jpg"
        if [ "$i" -le $((photos / 3)) ]; then
            $IM_CONVERT "$seed" "${variant[@]}" -resize 1600x1067 "$corpus/png-photo/photo$i.png"
            $IM_CONVERT "$seed" "${variant[@]}" -resize 1600x1067 -compress lzw "$corpus/tiff/photo$i.tif"
        fi
    done
    # Drawings: flat colours, outlines and text on white, as clip art is.
    for i in $(seq 1 "$drawings"); do
        local w=$((800 + i * 37 % 600)) h=$((600 + i * 53 % 500))
        local draw=(-size ${w}x${h} xc:white -stroke black -strokewidth $((2 + i % 5))
            -fill "rgb($((i * 40 % 256)),$((i * 90 % 256)),$((i * 150 % 256)))" -draw "circle $((w / 3)),$((h / 2)) $((w / 3 + 100 + i * 5)),$((h / 2))"
            -fill "rgb($((i * 70 % 256)),200,$((i * 20 % 256)))" -draw "rectangle $((w / 2)),$((h / 5)) $((w - 40)),$((h - 60))"
            -fill none -draw "line 0,0 $w,$h" -fill navy -stroke none -pointsize 48 -draw "text 40,80 'Clip $i'")
        $IM_CONVERT "${draw[@]}" "$corpus/png/drawing$i.png"
        $IM_CONVERT "${draw[@]}" -colors 64 "$corpus/gif/drawing$i.gif"
        if [ "$i" -le $((drawings / 2)) ]; then
            $IM_CONVERT "${draw[@]}" -type TrueColor "BMP3:$corpus/bmp/drawing$i.bmp"
            $IM_CONVERT "${draw[@]}" "$corpus/pcx/drawing$i.pcx"
            $IM_CONVERT "${draw[@]}" "$corpus/tga/drawing$i.tga"
        fi
    done
    rm -f "$seed"
    touch "$corpus/.done"
}

# Runs a command under /usr/bin/time; prints "cpu_seconds peak_kb".
measure() {
    local out=$work/time.out
    /usr/bin/time -f "%U %S %M" -o "$out" "$@" >/dev/null 2>"$work/last.err" || {
        echo "failed: $*" >&2
        tail -5 "$work/last.err" >&2
        echo "nan 0"
        return
    }
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$out"
}

# The best of several "cpu_seconds peak_kb" lines: least CPU, most memory.
best_of() { sort -g | awk 'NR == 1 { s = $1 } { if ($2 > kb) kb = $2 } END { print s, kb + 0 }'; }

per_file_ms() { awk -v s="$1" -v n="$2" 'BEGIN { if (s == "nan") print "n/a"; else printf "%.1f", s * 1000 / n }'; }

make_corpus

printf '\nCPU milliseconds per file (user + system), best of %d rounds; peak memory in MB; one process per tool and format\n\n' "$rounds"
printf '%-10s %5s | %9s %9s %9s %9s | %12s %12s | %7s %6s\n' format files kvt vips imagick gmagick "kvt vs best" "kvt vs vips" "kvt MB" stored
printf -- '-----------------+-----------------------------------------+---------------------------+--------\n'
for dir in "$corpus"/*/; do
    fmt=$(basename "$dir")
    mapfile -t files < <(find "$dir" -maxdepth 1 -type f | sort)
    n=${#files[@]}
    [ "$n" -eq 0 ] && continue
    out=$work/out/$fmt
    rm -rf "$out" && mkdir -p "$out"
    jpeg_hint_im=()
    jpeg_hint_gm=()
    if [ "$fmt" = jpeg ]; then
        jpeg_hint_im=(-define jpeg:size=256x256)
        jpeg_hint_gm=(-size 256x256)
    fi
    : >"$work/kvt.runs"; : >"$work/vips.runs"; : >"$work/im.runs"; : >"$work/gm.runs"
    for _ in $(seq 1 "$rounds"); do
        measure "$KVT" cache create "$out/Static" "$dir" >>"$work/kvt.runs"
        measure vipsthumbnail --size 128 -o "$out/%s_vips.jpg" "${files[@]}" >>"$work/vips.runs"
        measure $IM_MOGRIFY -path "$out" -format png "${jpeg_hint_im[@]}" -thumbnail 128x128 "${files[@]}" >>"$work/im.runs"
        # GraphicsMagick puts the whole input path under its output folder: give it names only.
        (cd "$dir" && measure gm mogrify -output-directory "$out" -format png "${jpeg_hint_gm[@]}" \
            -thumbnail 128x128 "${files[@]##*/}") >>"$work/gm.runs"
    done
    read -r kvt_s kvt_kb < <(best_of <"$work/kvt.runs")
    read -r vips_s _ < <(best_of <"$work/vips.runs")
    read -r im_s _ < <(best_of <"$work/im.runs")
    read -r gm_s _ < <(best_of <"$work/gm.runs")
    kvt_ms=$(per_file_ms "$kvt_s" "$n")
    vips_ms=$(per_file_ms "$vips_s" "$n")
    im_ms=$(per_file_ms "$im_s" "$n")
    gm_ms=$(per_file_ms "$gm_s" "$n")
    best=$(printf '%s\n' "$vips_ms" "$im_ms" "$gm_ms" | grep -v n/a | sort -g | head -1)
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "" || b == "n/a" || a == 0) print "n/a"; else printf "%.2fx", b / a }'; }
    stored=$("$KVT" cache list "$out/Static.pvi" 2>/dev/null | grep -c '^  ' || true)
    printf '%-10s %5d | %9s %9s %9s %9s | %12s %12s | %7.1f %6s\n' "$fmt" "$n" "$kvt_ms" "$vips_ms" "$im_ms" "$gm_ms" \
        "$(ratio "$kvt_ms" "$best")" "$(ratio "$kvt_ms" "$vips_ms")" "$(awk -v k="$kvt_kb" 'BEGIN { print k / 1024 }')" "$stored"
done

# Memory must not grow with the size of the tree: the same corpus once and four times over.
big=$work/big
if [ ! -d "$big" ]; then
    for copy in 1 2 3 4; do
        mkdir -p "$big/copy$copy"
        cp -al "$corpus"/. "$big/copy$copy/"
    done
fi
once=$(find "$corpus" -type f ! -name .done | wc -l)
read -r s1 kb1 < <(measure "$KVT" cache create "$work/out/Once" "$corpus")
read -r s4 kb4 < <(measure "$KVT" cache create "$work/out/Four" "$big")
printf '\nWhole tree: %d files in %.1f s CPU, peak %.1f MB; four times the files: %.1f s CPU, peak %.1f MB\n' \
    "$once" "$s1" "$(awk -v k="$kb1" 'BEGIN { print k / 1024 }')" "$s4" "$(awk -v k="$kb4" 'BEGIN { print k / 1024 }')"
stored=$("$KVT" cache list "$work/out/Once.pvi" | grep -c '^  ' || true)
printf 'Previews stored for the whole tree: %d of %d files\n' "$stored" "$once"
