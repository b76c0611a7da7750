#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
    const char* name;
    int (*run)(const kvt::Args&);
    const char* usage;
};

const std::vector<Command> kCommands = {
    {"reg", kvt::RunReg,
     "reg export KEY [FILE] | import FILE | get KEY [VALUE] | set KEY VALUE DATA [--dword] | delete KEY "
     "[VALUE]"},
    {"shell", kvt::RunShell, "shell drives | parse PATH | ls PATH | lnk FILE | mklnk TARGET FILE"},
    {"picture", kvt::RunPicture,
     "picture info FILE... | render FILE OUT.png [--box N] | convert IN OUT [--id ID] [--resolution N] | "
     "export SRC DEST [--id ID] [--width W --height H] [--resolution N]"},
    {"cache", kvt::RunCache,
     "cache create CACHEPATH ROOT | list INDEX.pvi | show INDEX.pvi FOLDER FILE OUT.png | implode IN OUT | "
     "explode IN OUT"},
    {"com", kvt::RunCom,
     "com register MODULE|PROGRAM | unregister MODULE|PROGRAM | list | describe PROGID | call PROGID METHOD "
     "[ARG...] | run PROGID SCRIPT"},
    {"doc", kvt::RunDoc, "doc info FILE... | preview FILE OUT.png | keywords FILTER FILE..."},
    {"browse", kvt::RunBrowse,
     "browse [PATH] [--style N] [--sort N] [--filter NAME] [--tree-width N] [--size WxH] [--screenshot "
     "FILE]"},
    {"pick", kvt::RunPick, "pick [--title TEXT] [-nolineart] [-nobitmaps]"},
};

int Usage() {
    std::fprintf(stderr, "usage: kvt COMMAND ...\n");
    for (const auto& c : kCommands)
        std::fprintf(stderr, "  kvt %s\n", c.usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        return Usage();
    for (const auto& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0) {
            kvt::Args args(argv + 2, argv + argc);
            if (std::strcmp(c.name, "shell") == 0 || std::strcmp(c.name, "cache") == 0 ||
                std::strcmp(c.name, "browse") == 0 || std::strcmp(c.name, "pick") == 0)
                kvt::WriteInstallerDefaults();
            return c.run(args);
        }
    }
    std::fprintf(stderr, "kvt: unknown command '%s'\n", argv[1]);
    return Usage();
}
