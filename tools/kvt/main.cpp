// kvt: the command-line door to the picture tools, for scripts and for people who live in a
// terminal. Each command group lives in its own file; the conventions they share are in cli.h.
#include "commands.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Qt's own chatter (a missing runtime folder, what the off-screen platform cannot do) is not the
// user's business in a normal run; KVT_DEBUG shows it.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg || std::getenv("KVT_DEBUG"))
        std::fprintf(stderr, "kvt: %s\n", message.toLocal8Bit().constData());
}

} // namespace

namespace kvt {

const std::vector<const Group*>& Groups() {
    static const std::vector<const Group*> groups = {&RegGroup(),    &ShellGroup(), &PictureGroup(),
                                                     &CacheGroup(),  &DocGroup(),   &ComGroup(),
                                                     &BrowseGroup(), &PickGroup()};
    return groups;
}

} // namespace kvt

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietMessages);
    const kvt::Args args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "kvt: no command given\n");
        kvt::PrintUsage(stderr);
        return kvt::kUsageError;
    }
    const std::string& first = args[0];
    if (first == "--version" || first == "-V") {
        std::printf("kvt %s\n", KVT_VERSION);
        return 0;
    }
    if (first == "--help" || first == "-h" || (first == "help" && args.size() == 1)) {
        kvt::PrintUsage(stdout);
        return 0;
    }
    // "kvt help GROUP [VERB]" is "kvt GROUP --help" said the other way round.
    const bool help = first == "help";
    const std::string& name = help ? args[1] : first;
    for (const kvt::Group* group : kvt::Groups()) {
        if (name != group->name)
            continue;
        if (help) {
            kvt::Args rest(args.begin() + 2, args.end());
            rest.insert(rest.begin(), "help");
            return kvt::RunGroup(*group, rest.size() == 1 ? kvt::Args{"--help"} : rest);
        }
        return kvt::RunGroup(*group, kvt::Args(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "kvt: unknown command '%s'\n", name.c_str());
    kvt::PrintUsage(stderr);
    return kvt::kUsageError;
}
