// Property sets: the input is the summary-information stream of a compound file.
#include "browse/pictures/propertyset.h"
#include "platform/storage/compoundfile.h"
#include "platform/storage/compoundfilewriter.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::CompoundFileWriter writer;
    writer.AddStream(CSummaryInfo::kStreamName, std::vector<uint8_t>(data, data + size));
    auto root = platform::CompoundFile::Open(platform::ByteSource::FromMemory(writer.Build()));
    if (!root)
        return 0;
    CSummaryInfo info;
    info.Read(*root);
    KeywordFilterMatches("sea, sky", info.GetKeywords());
    for (const auto& section : info.GetPropertySet().GetSections()) {
        for (const auto& property : section.GetProperties()) {
            const uint8_t* value;
            size_t length;
            std::string text;
            if (section.GetValue(property.GetID(), value, length) && length > 0) {
                volatile uint8_t last = value[length - 1];
                (void)last;
            }
            section.GetString(property.GetID(), text);
        }
        uint32_t id;
        section.GetNameID("title", id);
    }
    return 0;
}
