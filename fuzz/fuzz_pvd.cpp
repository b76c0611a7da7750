// The bytes at a slot of a data file, read as an uncompressed and as a compressed slot.
#include "browse/cache/cachefiles.h"

#include <array>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    static std::array<uint8_t, cache::kPreviewBytes> pixels;
    for (bool compressed : {false, true}) {
        cache::SlotHeader header;
        if (cache::ParseSlotHeader(bytes, header) != cache::Status::Ok)
            continue;
        // A reader never takes more than one slot's worth from the file.
        std::span<const uint8_t> slot = bytes.first(std::min(bytes.size(), cache::SlotReadBytes(compressed)));
        if (cache::ParseSlotPixels(slot, compressed, header, pixels) == cache::Status::Ok) {
            if (header.width > 128 || header.height > 128)
                abort();
            // What was read is written back the same way when it is stored uncompressed.
            std::vector<uint8_t> back = cache::BuildSlot(header, pixels, false);
            if (!compressed && !std::equal(back.begin(), back.end(), slot.begin()))
                abort();
        }
    }
    return 0;
}
