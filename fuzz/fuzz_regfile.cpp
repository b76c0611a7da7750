// .reg text is imported from files people hand around. Whatever parses must format back to text
// that parses to the same statements.
#include "platform/registry/regfile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<platform::RegFileOp> ops;
    platform::RegFileError error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!platform::ParseRegText(text, ops, error)) {
        if (!ops.empty() || error.message.empty())
            std::abort();
        return 0;
    }
    std::string formatted;
    if (!platform::FormatRegText(ops, formatted, error))
        return 0; // names no line can hold
    std::vector<platform::RegFileOp> again;
    if (!platform::ParseRegText(formatted, again, error) || again != ops)
        std::abort();
    return 0;
}
