#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Idempotent: when all
# are present it does not call apt at all.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build pkg-config ccache
    # formatting check (scripts/lint.sh, run by scripts/test.sh)
    clang-format
    # libraries
    qt6-base-dev qt6-svg-dev libxcb1-dev libsqlite3-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev libgif-dev libdeflate-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # run time: EPS rendering and the fonts the renderer and windows use
    ghostscript fonts-dejavu-core
    # run time: the freedesktop icons of file types, folders and drives where no desktop names a theme
    adwaita-icon-theme
    # run time: free fonts of like character that stand for the logo pilot's fonts
    # (platform/fonts/kvt-fonts.conf maps each name to one of them)
    fonts-dancingscript fonts-comfortaa fonts-kaushanscript fonts-ebgaramond fonts-lobstertwo
    fonts-levien-typoscript fonts-rampart fonts-leckerli-one fonts-kristi fonts-cabin fonts-beteckna
    fonts-roboto-slab fonts-reggae fonts-comic-neue fonts-klaudia-berenika fonts-linuxlibertine
    fonts-routed-gothic fonts-urw-base35 fonts-blankenburg
    # tests: outside tools that make and check fixtures (pictures, compressed streams, executables)
    imagemagick graphicsmagick libstorm-dev binutils-mingw-w64-x86-64
    binutils-mingw-w64-i686
    # tests: an outside checker of the PNG files we write
    pngcheck
    # tests: enhanced metafiles made from PostScript
    pstoedit
    # tests: an outside implementation of compound files (FlashPix) and an outside CGM reader
    libgsf-bin libreoffice-draw-nogui libreoffice-impress-nogui
    # tests: drag and drop between programs on a real X server, driven by a scripted pointer
    xvfb xdotool
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
