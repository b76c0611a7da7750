// Any byte string as a compressed stream; whatever expands must compress and expand back to itself.
#include "browse/cache/implode.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    size_t consumed = 0;
    cache::Status s = cache::Explode(std::span<const uint8_t>(data, size), out, 1 << 20, &consumed);
    if (consumed > size || out.size() > (1u << 20))
        abort();
    if (s == cache::Status::Ok) {
        std::vector<uint8_t> again;
        if (cache::Explode(cache::Implode(out), again) != cache::Status::Ok || again != out)
            abort();
    }
    return 0;
}
