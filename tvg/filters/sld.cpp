#include "tvg/filters/sld.h"

#include "tvg/bytes.h"

bool SLDFILTER::Sniff(std::span<const uint8_t> data) {
    return tvg::StartsWith(data, "AutoCAD Slide\r\n\x1a");
}
