#!/usr/bin/env bash
# Shortcuts and the include file's disk hold absolute places, so they are made for wherever the
# collection is: the collection becomes drive S: labelled "KVT SAMPLES", as a clip-art disk would
# be, then the shortcuts in Favourites and the registry entry that says where the disk named by
# Favourites/hash01.inc is found. KVT_SAMPLES_DRIVE picks another letter, "-" none.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kvt="${KVT:-$here/../build/dev/tools/kvt/kvt}"
letter="${KVT_SAMPLES_DRIVE:-S}"
if [ "$letter" != "-" ]; then
    key='HKEY_LOCAL_MACHINE\SOFTWARE\KVT\System\Drives\'"$letter"
    "$kvt" reg set "$key" HostPath "$here"
    "$kvt" reg set "$key" Label "KVT SAMPLES"
    "$kvt" reg set "$key" Type fixed
fi
mkdir -p "$here/Favourites"
"$kvt" shell mklnk "$here/Nature/sunset.jpg" "$here/Favourites/Sunset.lnk"
"$kvt" shell mklnk "$here/Animals" "$here/Favourites/Animals.lnk"
"$kvt" shell mklnk "$here/Documents/emblem.gly" "$here/Favourites/Emblem.lnk"
drive="$("$kvt" shell parse "$here" | sed -n 's/^Path: *//p' | head -n1)"
"$kvt" reg set 'HKEY_LOCAL_MACHINE\SOFTWARE\KVT\System\Browser\HashIncPrefs' 'KVT SAMPLES' "$drive"
