// The ART and snippet preview reader and content test: the input as a plain document, and as
// both the "Contents" and the "Preview.dib" stream of a compound one.
#include "browse/list/documentreaders.h"
#include "browse/list/documentwriter.h"
#include "platform/storage/compoundfile.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> plain(data, data + size);
    const std::vector<uint8_t> compound = docwriter::CompoundDocument(plain, {{"Preview.dib", plain}});
    StoredPreview preview;
    ReadARTPreview(platform::ByteSource::FromMemory(plain), preview);
    ReadARTPreview(platform::ByteSource::FromMemory(compound), preview);
    HasARTContent(platform::ByteSource::FromMemory(plain));
    HasARTContent(platform::ByteSource::FromMemory(compound));
    return 0;
}
