#include "commands.h"

#include <cstdio>

namespace kvt {

int RunPicture(const Args&) {
    std::fprintf(stderr, "kvt picture: not available in this build yet\n");
    return 2;
}

} // namespace kvt
