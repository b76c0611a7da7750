#pragma once

#include <string>

namespace platform {
class Registry;
}

// What the pilot needs on a user's first run, as an installer would have set it: the drawing
// application registered as the automation server of progId (by running it with --regserver) when
// no program of its is registered, and the clip-art browser program its hidden button starts.
void WriteEmblemoFirstRunDefaults(platform::Registry& registry, const std::string& progId);
