// kvt doc: what the document filters make of files, their stored previews and keywords.
#include "commands.h"

#include "platform/files.h"

#include "browse/list/documentextensions.h"
#include "browse/list/documentreaders.h"
#include "browse/list/pilot.h"
#include "platform/pe/pefile.h"
#include "platform/registry/registry.h"
#include "platform/storage/compoundfile.h"

#include <QImage>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace kvt {
namespace {

// One filter's answer for one file. The preview means something only when hasPreview is true, and
// pilotVersion is filled only for pilots, where it stays empty if the file has no readable
// version.
struct Recognised {
    std::string kind; // empty: none
    StoredPreview preview;
    bool hasPreview = false;
    std::string pilotVersion;
};

std::string PilotVersion(const std::string& path) {
    auto module = platform::PeFile::Open(path);
    std::vector<uint8_t> block;
    // A file that does not open as a PE module, or has no version block, gives an empty string,
    // which Info leaves out of its line.
    if (!module || !module->GetVersionInfo(block))
        return {};
    return platform::versioninfo::FileVersion(block);
}

Recognised RecognisePilot(const std::string& path, const PilotProduct& product, const char* kind) {
    Recognised r;
    // The empty kind is the "not recognised" answer. Version and bitmap are read only after the
    // file has passed as a pilot of this product.
    if (!IsPilot(path, platform::Registry::Default(), product))
        return r;
    r.kind = kind;
    r.pilotVersion = PilotVersion(path);
    // A pilot remains recognised when its bitmap cannot be loaded; it is then listed without a
    // preview.
    r.hasPreview = LoadPilotBitmap(path, r.preview.image, &r.preview.dib);
    return r;
}

// What each filter lists the file as, in the filters' order.
std::vector<std::pair<const char*, Recognised>> RecogniseAll(const std::string& path) {
    const CDocumentExtensions lists;
    // Pairs the answer of a filter's test with its reader, which runs only when the test said yes,
    // so no reader sees a file its own filter rejected.
    auto document = [&](bool is, const char* kind, bool (*read)(const std::string&, StoredPreview&)) {
        Recognised r;
        if (is) {
            r.kind = kind;
            r.hasPreview = read(path, r.preview);
        }
        return r;
    };
    // Each filter adds one row whether or not it recognised the file. The order matters to
    // Preview, which takes the first recognised row.
    std::vector<std::pair<const char*, Recognised>> result;
    // The empty filter text keeps keywords from hiding a document. The pilot test is a fallback,
    // so a file that passes as a DTP document is never looked at as a pilot; the ART row works the
    // same way.
    Recognised dtp = document(IsDTPDocument(path, lists, ""), "DTP document", &ReadDTPPreview);
    if (dtp.kind.empty())
        dtp = RecognisePilot(path, kVellumoPilots, "Vellumo pilot");
    result.emplace_back("DTP", dtp);
    result.emplace_back("SRP", document(IsScrapDocument(path, lists), "scrap", &ReadScrapPreview));
    Recognised art = document(IsARTDocument(path, lists.Get("ART")), "ART document", &ReadARTPreview);
    if (art.kind.empty())
        art = RecognisePilot(path, kQuarnelPilots, "Quarnel pilot");
    result.emplace_back("ART", art);
    result.emplace_back("DSP", document(IsARTDocument(path, lists.Get("DSP")), "snippet", &ReadARTPreview));
    result.emplace_back("GLY",
                        document(IsGlyphoraDocument(path, lists), "Glyphora document", &ReadGlyphoraPreview));
    return result;
}

// A file that fails does not stop the others, but it leaves its mark in the exit status. An
// unrecognised file is a normal answer and does not.
int Info(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, SIZE_MAX, p))
        return kUsageError;
    int status = 0;
    for (const auto& given : p.words) {
        auto host = cmd.HostPath(given);
        if (!host) {
            status = kFailure;
            continue;
        }
        const std::string& path = *host;
        std::printf("%s\n", given.c_str());
        if (!platform::ByteSource::FromFile(path)) {
            // errno still belongs to the failed open, so no other call may come between the two.
            std::printf("  cannot open the file: %s\n", platform::OpenFailureReason(errno));
            status = 1;
            continue;
        }
        for (const auto& [filter, r] : RecogniseAll(path)) {
            if (r.kind.empty()) {
                std::printf("  %s: none\n", filter);
                continue;
            }
            std::string line = r.kind;
            // Info tells pilots from documents by the word "pilot" in the kind, so the names given
            // in RecogniseAll matter here. A pilot without a file version gets no version text at
            // all, rather than the document version, which was never read for it.
            if (!r.pilotVersion.empty())
                line += ", file version " + r.pilotVersion;
            else if (r.kind.find("pilot") == std::string::npos)
                line += ", version " + std::to_string(r.preview.version) +
                        (r.preview.compound ? ", compound" : ", plain");
            if (r.hasPreview) {
                // The height of a DIB is negative when its rows are stored from the top down, so
                // its sign is dropped: -96 is shown as 96.
                line += ", preview " + std::to_string(r.preview.dib.width) + " x " +
                        std::to_string(std::abs(r.preview.dib.height)) + ", " +
                        std::to_string(r.preview.dib.bitCount) + " bits";
                // The header of the stored bitmap and the decoded image can differ in size. The
                // second size is printed only when they do.
                if (r.preview.image.size() != QSize(r.preview.dib.width, std::abs(r.preview.dib.height)))
                    line += " (shown " + std::to_string(r.preview.image.width()) + " x " +
                            std::to_string(r.preview.image.height()) + ")";
            } else {
                line += ", no preview";
            }
            std::printf("  %s: %s\n", filter, line.c_str());
        }
        std::string keywords;
        if (HasDTPContent(platform::ByteSource::FromFile(path), "", &keywords) && !keywords.empty())
            std::printf("  keywords: %s\n", keywords.c_str());
    }
    return status;
}

int Preview(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 2, 2, p))
        return kUsageError;
    const std::string &file = p.words[0], &out = p.words[1];
    auto host = cmd.InputFile(file);
    if (!host)
        return kFailure;
    auto outHost = cmd.HostPath(out);
    if (!outHost)
        return kFailure;
    // The first filter that recognises the file decides. If it has no readable preview the command
    // fails there and does not go on to a later filter.
    for (const auto& [filter, r] : RecogniseAll(*host)) {
        if (r.kind.empty())
            continue;
        if (!r.hasPreview)
            return cmd.Fail(file + " (" + r.kind + ") has no readable preview");
        if (!r.preview.image.save(QString::fromStdString(*outHost), "PNG"))
            return cmd.Fail("cannot write " + out);
        std::printf("%s: %s preview, %d x %d, written to %s\n", file.c_str(), r.kind.c_str(),
                    r.preview.image.width(), r.preview.image.height(), out.c_str());
        return 0;
    }
    return cmd.Fail(file + " is not a document of a known kind");
}

// The first word is the filter and the files start at index 1, so at least two words are needed.
// Being hidden is an answer, not an error: only a file that cannot be used changes the exit
// status.
int Keywords(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 2, SIZE_MAX, p))
        return kUsageError;
    const CDocumentExtensions lists;
    int status = 0;
    for (size_t i = 1; i < p.words.size(); ++i) {
        auto host = cmd.InputFile(p.words[i]);
        if (!host) {
            status = kFailure;
            continue;
        }
        const bool listed = IsDTPDocument(*host, lists, p.words[0]);
        std::string keywords;
        // Asked with an empty filter, unlike the test above, so that the keywords of a hidden
        // document are shown too and the user can see why it did not match. When none are found
        // the string stays empty and "none" is printed.
        HasDTPContent(platform::ByteSource::FromFile(*host), "", &keywords);
        std::printf("%s: %s (keywords: %s)\n", p.words[i].c_str(), listed ? "listed" : "hidden",
                    keywords.empty() ? "none" : keywords.c_str());
    }
    return status;
}

} // namespace

const Group& DocGroup() {
    static const Group group{
        "doc",
        "what the document filters make of files: kind, stored preview, keywords",
        {
            {"info", "FILE...", "what each document filter makes of each file, with its preview and keywords",
             Info},
            {"preview", "FILE OUT.png", "writes the preview a document stores as PNG", Preview},
            {"keywords", "FILTER FILE...", "whether a keyword filter lists or hides each document", Keywords,
             "  FILTER holds words separated by commas; a desktop-publishing document is listed when\n"
             "  any word occurs in its keywords (case matters); \"\" lists every one."},
        },
        "The document kinds are desktop-publishing documents, scraps, drawings and snippets, glyph\n"
        "documents and the pilots of the drawing and publishing programs.",
    };
    return group;
}

} // namespace kvt
