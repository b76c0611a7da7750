#!/usr/bin/env bash
# Regenerates docs/screenshots/: builds the programs and saves their windows as PNG files, each
# in a private registry so that nothing of the user's settings shows.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${KVT_PRESET:-dev}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvt controlhost browse quarnel emblemo picturewindows

build="build/$preset"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
export HOME="$scratch/home" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$HOME" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p docs/screenshots

# The browse control in the smallest container: tree and list placeholders and the splitter.
"$build/tools/kvt/kvt" com register "$build/browse/control/libbrowse.so" >/dev/null
"$build/tools/controlhost/controlhost" --screenshot docs/screenshots/control.png 'C:\'
echo "docs/screenshots/control.png"

# The drawing application started by automation, a logo drawn in it by a script through
# `kvt com run`, then the saved drawing shown in its window.
"$build/tools/kvt/kvt" com register "$build/quarnel/quarnel" >/dev/null
{ cat docs/screenshots/quarnel-logo.txt; echo "doc.SaveAs \"$scratch/logo.qrn\""; } > "$scratch/logo.txt"
"$build/tools/kvt/kvt" com run rivaze350.qrnauto "$scratch/logo.txt" >/dev/null
"$build/quarnel/quarnel" --screenshot docs/screenshots/quarnel.png "$scratch/logo.qrn"
echo "docs/screenshots/quarnel.png"

# The logo pilot at each of its nine pages, beside the drawing application's page as the logo
# stands at that step, with a name and a style for which the page applies.
wizard() { # page text style
    "$build/emblemo/emblemo" --screenshot "docs/screenshots/emblemo-page$1.png" --page "$1" --text "$2" \
        --style "$3" 2>/dev/null
    echo "docs/screenshots/emblemo-page$1.png"
}
wizard 0 "Dupont" 0
wizard 1 "Dupont" 0
wizard 2 "Dupont" 0
wizard 3 "Boulangerie Dupont et Fils" 2
wizard 4 "Boulangerie Dupont et Fils" 0
wizard 5 "Dupont Frères" 0
wizard 6 "Dupont" 0
wizard 7 "Dupont Frères" 2
wizard 8 "Dupont Frères" 5

# The browse control on samples/ in each of its four list styles, with the folder tree a little
# wider than its two-inch default so that the collection's folder names read whole.
export LANG=en_GB.UTF-8
samples/make-links.sh >/dev/null
shot() { # style folder name [filter]
    "$build/tools/kvt/kvt" browse "samples/$2" --style "$1" --size 960x600 --tree-width 230 --filter "${4:-PCF}" \
        --screenshot "docs/screenshots/$3.png"
    echo "docs/screenshots/$3.png"
}
shot 0 Formats large-previews
shot 1 Animals small-previews
shot 2 Favourites list
shot 3 Documents details DTP

# The export dialog for a line-art picture (a bitmap type chosen, so the resolution row is on)
# and for a JPEG photograph, and the large preview window; the pictures are copied into the
# private home so that the dialog shows no path of this machine's.
mkdir -p "$HOME/Pictures"
cp samples/Formats/boat.wmf samples/Formats/sunrise.jpg "$HOME/Pictures/"
"$build/tools/picturewindows/picturewindows" export "$HOME/Pictures/boat.wmf" --type PNG \
    --screenshot docs/screenshots/export-wmf.png
echo "docs/screenshots/export-wmf.png"
"$build/tools/picturewindows/picturewindows" export "$HOME/Pictures/sunrise.jpg" \
    --screenshot docs/screenshots/export-jpeg.png
echo "docs/screenshots/export-jpeg.png"
"$build/tools/picturewindows/picturewindows" preview "$HOME/Pictures/boat.wmf" \
    --screenshot docs/screenshots/preview.png
echo "docs/screenshots/preview.png"

# The Picture Browser on samples/: standalone, as a picker in hand-back mode (its caller is a
# window that kvt pick would publish; here the handle of a window of a helper), its view menu
# and its splash window.
cmake --build --preset "$preset" --target browser
"$build/browser/browser" -nosplash --screenshot docs/screenshots/browser.png
echo "docs/screenshots/browser.png"
"$build/browser/browser" -nosplash --screenshot-menu docs/screenshots/browser-menu.png
echo "docs/screenshots/browser-menu.png"
"$build/browser/browser" --screenshot-splash docs/screenshots/browser-splash.png
echo "docs/screenshots/browser-splash.png"
"$build/browser/browser" -nosplash --screenshot-handback docs/screenshots/browser-handback.png '"Emblemo"'
echo "docs/screenshots/browser-handback.png"
