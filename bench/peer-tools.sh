# Sourced by the benchmark scripts: installs from Debian the thumbnailers they compare against
# (vipsthumbnail, ImageMagick, GraphicsMagick, /usr/bin/time) plus any "command:package" pairs
# given, and names ImageMagick 6's commands.
#
#   install_peer_tools [COMMAND:PACKAGE ...]
install_peer_tools() {
    local need=() pair
    for pair in vipsthumbnail:libvips-tools convert-im6.q16:imagemagick gm:graphicsmagick "$@"; do
        command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
    done
    [ -x /usr/bin/time ] || need+=(time)
    if [ ${#need[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        export DEBIAN_FRONTEND=noninteractive
        $sudo apt-get update -qq
        $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
    fi
    IM_CONVERT=convert-im6.q16
    IM_MOGRIFY=mogrify-im6.q16
}
