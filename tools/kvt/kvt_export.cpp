// kvt picture export: the control's export pipeline without its dialog.
#include "commands.h"

#include "browse/pictures/exportchoices.h"
#include "browse/pictures/exportpicture.h"

#include "platform/files.h"

#include <optional>
#include <string>

namespace kvt {

// Options are checked first, then both paths are resolved, and only then does CExportChoices look
// at the source to settle the formats and defaults that CPictureExport is given.
int PictureExport(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {"--id", "--width", "--height", "--resolution"}, {}, 2, 2, p))
        return kUsageError;
    const std::string &source = p.words[0], &target = p.words[1];
    // The starting values mean "not given". They lie outside the ranges ParseNumber accepts below,
    // so resolution 0 stays distinct from no --resolution at all.
    int width = -1, height = -1, resolution = -2;
    if (p.Has("--width") && !ParseNumber(p.Value("--width"), 1, 16384, width))
        return cmd.UsageError("the width is a number from 1 to 16384");
    if (p.Has("--height") && !ParseNumber(p.Value("--height"), 1, 16384, height))
        return cmd.UsageError("the height is a number from 1 to 16384");
    if (p.Has("--resolution") && !ParseNumber(p.Value("--resolution"), 0, 99, resolution))
        return cmd.UsageError("the resolution is an index from 0");
    // A size that was given is at least 1, so the signs differ exactly when one of the two is
    // missing.
    if ((width < 0) != (height < 0))
        return cmd.UsageError("--width and --height go together");
    const bool toStdout = target == "-";
    // --id wins over the target's extension. A target of "-" has no name to take a format from, so
    // without --id the id stays empty and is refused next.
    std::string id = p.Has("--id") ? FormatId(p.Value("--id")) : toStdout ? std::string() : IdOfName(target);
    if (id.empty())
        return cmd.UsageError("the target has no extension: give --id");
    auto sourceHost = cmd.InputFile(source);
    if (!sourceHost)
        return kFailure;
    std::optional<std::string> targetHost;
    ScratchFolder scratch;
    if (toStdout) {
        if (!scratch.IsValid())
            return cmd.Fail("cannot make a temporary folder for the standard output");
        targetHost = scratch.File("export." + id);
    } else if (!(targetHost = cmd.HostPath(target))) {
        return kFailure;
    }

    CPictureServices services;
    // The choices the dialog would offer decide what may be written and the defaults.
    CExportChoices choices(services, *sourceHost);
    // Line art is drawn with fonts, which need the GUI application.
    if (choices.SourceIsLineArt())
        EnsureApplication(AppKind::Gui);
    if (choices.TypeIndex(id) < 0) {
        std::string offered;
        for (const auto& one : choices.Ids())
            offered += (offered.empty() ? "" : " ") + one;
        return cmd.UsageError(source + " cannot be exported as " + id + " (offered: " + offered + ")");
    }
    ExportRequest request;
    request.source = *sourceHost;
    request.target = *targetHost;
    request.id = id;
    // The -2 left by a missing --resolution becomes the dialog's initial choice.
    request.resolution = resolution == -2 ? choices.InitialResolution() : resolution;
    // Without a given size, line art going to a format with resolutions takes the size of the
    // initial entry. In other cases the request keeps its own default width and height.
    if (width > 0) {
        request.width = width;
        request.height = height;
    } else if (choices.ResolutionEnabledFor(id) && choices.SourceIsLineArt()) {
        const vSIZE size = choices.Resolutions()[choices.InitialResolution()];
        request.width = size.cx;
        request.height = size.cy;
    }

    CPictureExport exporter(services);
    if (!exporter.ExportPicture(request))
        return cmd.Fail("exporting " + source + " to " + target + " failed: " + exporter.LastFailure());
    // The scratch file is copied out only after the export has succeeded, so a failed export sends
    // no partial picture down the pipe.
    if (toStdout) {
        std::string bytes;
        if (!platform::ReadRegularFile(*targetHost, bytes) || !WriteStandardOutput(bytes))
            return cmd.Fail("cannot write the standard output");
    }
    return 0;
}

} // namespace kvt
