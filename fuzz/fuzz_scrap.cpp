// The scrap preview reader and content test, on the input as a plain file and as the
// "Contents" stream of a compound file.
#include "browse/list/documentreaders.h"
#include "browse/list/documentwriter.h"
#include "platform/storage/compoundfile.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> plain(data, data + size);
    const std::vector<uint8_t> compound = docwriter::CompoundDocument(plain, {}, true, "sky");
    auto source = [](const std::vector<uint8_t>& bytes) { return platform::ByteSource::FromMemory(bytes); };
    StoredPreview preview;
    ReadScrapPreview(source(plain), preview);
    ReadScrapPreview(source(compound), preview);
    HasScrapContent(source(plain));
    return 0;
}
