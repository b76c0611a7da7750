// kvt picture: what the filters make of picture files; previews and conversions as the browser
// makes them.
#include "commands.h"

#include "browse/pictures/pictureservices.h"
#include "platform/files.h"
#include "tvg/decodehint.h"
#include "tvg/device.h"
#include "tvg/filterlist.h"
#include "tvg/filters/cgm.h"
#include "tvg/filters/wmf.h"
#include "tvg/storeddepth.h"

#include <QImage>
#include <QPainter>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

namespace kvt {
namespace {

// Gives the word Info prints for a filter type; a value outside the three cases, such as the 0
// Describe starts with, reads as "none".
const char* TypeName(int type) {
    switch (type) {
    case oFILTER_LINEART:
        return "line art";
    case oFILTER_BITMAP:
        return "bitmap";
    case oFILTER_EPS:
        return "EPS";
    }
    return "none";
}

// A picture read from a path or, for "-", from the standard input through a private file (the
// filters read files by their content, never by their name).
struct Source {
    // The folder belongs to the Source, so a Source must outlive each use of its files. Render and
    // Convert also put their own output here when it goes to the standard output.
    ScratchFolder scratch;
    // The path handed to the filters: the resolved name, or the scratch copy of the standard
    // input.
    std::string host;
    std::string shown; ///< the name messages use
};

// Fills host and shown for the caller. A false return means the command should stop with kFailure,
// and Source must not be used.
bool OpenSource(Command& cmd, const std::string& given, Source& source) {
    if (given != "-") {
        auto host = cmd.HostPath(given);
        if (!host)
            return false;
        source.host = *host;
        source.shown = given;
        return true;
    }
    std::string bytes;
    if (!ReadStandardInput(bytes)) {
        cmd.Fail("cannot read the standard input");
        return false;
    }
    source.shown = "standard input";
    source.host = source.scratch.File("input");
    // An invalid scratch folder leaves f null, so it ends in the same message as a file that
    // cannot be created.
    FILE* f = source.scratch.IsValid() ? std::fopen(source.host.c_str(), "wb") : nullptr;
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The order matters: a null f stops the test before fclose, and fclose runs before ok is
    // looked at, so the file is closed even after a short write. fclose can itself fail when
    // buffered bytes do not reach the disk, which counts as a failure too.
    if (!f || std::fclose(f) != 0 || !ok) {
        cmd.Fail("cannot keep the standard input in the temporary folder");
        return false;
    }
    return true;
}

// A written file passed on to the standard output.
int CopyToStandardOutput(Command& cmd, const std::string& path) {
    std::string bytes;
    if (!platform::ReadRegularFile(path, bytes) || !WriteStandardOutput(bytes))
        return cmd.Fail("cannot write the standard output");
    return 0;
}

// Builds the list for Convert's usage messages. Null entries and filters that only read are
// skipped, and the separator goes before each id but the first, so an empty result has no stray
// comma.
std::string WritableIds(CPictureServices& services) {
    std::string ids;
    for (int i = 0; i < services.FilterList().GetNoItems(); ++i) {
        oFILTER* f = services.FilterList()[i];
        if (f && f->DoesExport())
            ids += (ids.empty() ? "" : ", ") + std::string(f->GetID());
    }
    return ids;
}

// Prints one file's report. status is written only on failure, so a good file never clears the
// failure of an earlier one.
void Describe(Command& cmd, const std::string& given, const std::string& host, CPictureServices& services,
              int& status) {
    oFILTER* filter = nullptr;
    int type = 0;
    {
        // The file is needed only to recognise the format; it is closed before the steps below
        // open the same path again for themselves.
        vFILE file(vSTRING(host), vFILE::kRead, 0);
        if (file.Status() != 0) {
            status = cmd.Fail("cannot open " + given + ": " + platform::OpenFailureReason(file.Status()));
            return;
        }
        type = oFILTERLIST::GetFilter(&file, &filter);
        file.Close();
    }
    if (!filter) {
        std::printf("%s: not a picture\n", given.c_str());
        status = kFailure;
        return;
    }
    std::printf("%s: %s (%s) %s\n", given.c_str(), filter->GetID(), TypeName(type), filter->GetDescription());
    // The string_view makes this a comparison of characters; comparing the bare pointer with the
    // literal would compare addresses.
    if (std::string_view(filter->GetID()) == "CGM") {
        vFILE again(vSTRING(host), vFILE::kRead, 0);
        // If the file cannot be opened a second time the count is 0, and the line about several
        // pictures is just left out.
        const int pictures = again.Status() == 0 ? CGMFILTER::PictureCount(again.Contents()) : 0;
        again.Close();
        if (pictures > 1)
            std::printf("  %d pictures (render and convert take --picture N, 0 the first)\n", pictures);
    }
    if (type == oFILTER_BITMAP) {
        // The cast relies on the type test above. GetResolution takes only an index, so
        // GetResolutionCount, which is given the path, has to come first.
        auto* bm = static_cast<oBMFILTER*>(filter);
        const int count = bm->GetResolutionCount(vSTRING(host));
        for (int i = 0; i < count; ++i) {
            const vSIZE s = bm->GetResolution(i);
            std::printf("  resolution %d: %d x %d\n", i, s.cx, s.cy);
        }
    }
    oMEMDIB dib(0);
    vMETAFILE metafile;
    int kind = 0;
    // kind tells which of the two holders was filled: the metafile for line art, the dib
    // otherwise.
    const int result = services.LoadPicture(nullptr, host, dib, metafile, kind);
    if (result != CPictureServices::kConverted) {
        // The string joined for a failure lives until the whole printf statement ends, so the
        // pointer from c_str() is still valid while it prints.
        std::printf("  conversion %s\n", result == CPictureServices::kInterrupted
                                             ? "interrupted"
                                             : ("failed: " + services.LastFailure()).c_str());
        status = kFailure;
    } else if (kind == oFILTER_LINEART) {
        int32_t x0, x1, y0, y1, w, h;
        metafile.GetLogicalExtents(x0, x1, y0, y1);
        metafile.GetPhysicalExtents(w, h);
        // Physical extents are in hundredths of a millimetre, so a width of 21000 prints as 210.00
        // mm.
        std::printf("  size %.2f x %.2f mm, logical (%d, %d)-(%d, %d), %zu records\n", w / 100.0, h / 100.0,
                    x0, y0, x1, y1, metafile.Records().size());
    } else {
        // The depth the file stores, not the one the picture was decoded into.
        std::vector<uint8_t> bytes;
        // 0 stands for an unknown depth: if the file cannot be read or StoredBitCount finds none,
        // the depth of the decoded bitmap is printed instead.
        int bits = 0;
        if (platform::ReadRegularFile(host, bytes))
            bits = tvg::StoredBitCount(filter->GetID(), bytes);
        std::printf("  size %d x %d, %d bits\n", dib.Width(), dib.Height(), bits ? bits : dib.BitCount());
    }
}

// Takes one or more files and goes on after a bad one, so each gets its report or message. The
// exit code is 0 only if no file failed.
int Info(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {}, {}, 1, SIZE_MAX, p))
        return kUsageError;
    EnsureApplication(AppKind::Gui);
    CPictureServices services;
    int status = 0;
    for (const std::string& given : p.words) {
        auto host = cmd.HostPath(given);
        struct stat st;
        if (!host) {
            status = kFailure;
        } else if (::stat(host->c_str(), &st) != 0) {
            // errno still holds the reason from stat here, since the message is built straight
            // after the failed call.
            status = cmd.Fail("cannot open " + given + ": " + platform::OpenFailureReason(errno));
        } else if (S_ISDIR(st.st_mode)) {
            status = cmd.Fail(given + " is a folder, not a picture");
        } else {
            Describe(cmd, given, *host, services, status);
        }
    }
    return status;
}

// Find gives null for an unknown id, so an extension no filter knows counts as not writable and
// Render lets it pass.
bool IsWritableId(CPictureServices& services, const std::string& id) {
    oFILTER* f = services.FilterList().Find(id.c_str());
    return f && f->DoesExport();
}

// The rendering fills the box from its top-left corner, as the previews are stored; the
// picture shown on its own sits in the middle of its box, as in the list's cells.
void CentreInBox(QImage& box, QSize painted) {
    // A picture painted 256 x 192 in a 256 x 256 box gives left 0 and top 32, so it moves down 32
    // pixels. One that fills the box gives 0 and 0 and is left alone, as is an empty one.
    const int left = (box.width() - painted.width()) / 2, top = (box.height() - painted.height()) / 2;
    if (painted.isEmpty() || (left == 0 && top == 0))
        return;
    // The pixels are copied out first because the fill on the next line wipes the whole box, the
    // picture's old place included.
    const QImage picture = box.copy(0, 0, painted.width(), painted.height());
    box.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so the image is no longer being
    // painted on when the caller saves it.
    QPainter(&box).drawImage(left, top, picture);
}

// Loads the picture, paints it into a square box, centres it and saves it as PNG. Options and the
// output name are checked before the source is opened, so a usage error does not consume the
// standard input.
int Render(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {"--box", "--picture"}, {}, 2, 2, p))
        return kUsageError;
    int box = 256;
    if (p.Has("--box") && !ParseNumber(p.Value("--box"), 1, 16384, box))
        return cmd.UsageError("--box takes a size from 1 to 16384, not '" + p.Value("--box") + "'");
    // Without --picture the automatic choice stays in force; a given number goes to LoadPicture in
    // the same parameter that carries resolutions.
    int picture = CPictureServices::kAutoResolution;
    if (p.Has("--picture") && !ParseNumber(p.Value("--picture"), 0, 100000, picture))
        return cmd.UsageError("--picture takes a picture number from 0, not '" + p.Value("--picture") + "'");
    const std::string& out = p.words[1];
    EnsureApplication(AppKind::Gui);
    CPictureServices services;
    // The preview is always PNG; a name that asks for another format would get a PNG under a
    // misleading name.
    if (const std::string id = IdOfName(out); !id.empty() && id != "PNG" && IsWritableId(services, id))
        return cmd.UsageError("render writes PNG; name the file .png, or convert the picture with "
                              "'kvt picture convert' for " +
                              id);
    Source source;
    if (!OpenSource(cmd, p.words[0], source))
        return kFailure;
    // For "-" the PNG is first written to the source's scratch folder, even when the source itself
    // is a named file, and is copied out at the end.
    std::string target = out == "-" ? source.scratch.File("preview.png") : std::string();
    if (out != "-") {
        auto host = cmd.HostPath(out);
        if (!host)
            return kFailure;
        target = *host;
    }
    oMEMDIB dib(0);
    vMETAFILE metafile;
    int kind = 0;
    int result;
    {
        // The hint carries the box size to the decoder and lives only in this block, so it covers
        // this one load and nothing after it.
        tvg::DecodeSizeHint hint(box, box);
        result = services.LoadPicture(nullptr, source.host, dib, metafile, kind, picture);
    }
    if (result != CPictureServices::kConverted)
        return cmd.Fail("cannot read " + source.shown + ": " + services.LastFailure());
    QImage image(box, box, QImage::Format_RGB32);
    QSize painted;
    // painted comes back with the area actually covered, which CentreInBox and the closing message
    // both depend on.
    services.RenderPicture(image, kind, dib, metafile, painted);
    CentreInBox(image, painted);
    if (!image.save(QString::fromStdString(target), "PNG"))
        return cmd.Fail("cannot write " + out);
    // This returns before the summary below, since that text would otherwise be mixed into the PNG
    // bytes on the standard output.
    if (out == "-")
        return CopyToStandardOutput(cmd, target);
    std::printf("%s: %d x %d painted in a %d x %d box\n", out.c_str(), painted.width(), painted.height(), box,
                box);
    return 0;
}

// Line art becomes a bitmap at 96 dots per inch of its size on paper.
void LineArtToBitmap(const vMETAFILE& metafile, oDIB& dib) {
    int32_t w, h;
    metafile.GetPhysicalExtents(w, h);
    // 2540 hundredths of a millimetre make an inch, so a width of 21000 becomes 21000 * 96 / 2540
    // = 793.7, rounded to 794 pixels. The clamp keeps each side between 1 and 8192, so an extent
    // of zero still gives an image that can be painted on.
    const int pw = std::clamp(int(std::lround(w * 96.0 / 2540)), 1, 8192),
              ph = std::clamp(int(std::lround(h * 96.0 / 2540)), 1, 8192);
    QImage image(pw, ph, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before FromImage reads the finished pixels.
        QPainter painter(&image);
        vDEVICE(&painter).DrawMetafile(metafile, vRECT{0, 0, pw, ph});
    }
    dib.FromImage(image);
}

// A bitmap goes into a metafile as one picture the size of the bitmap.
void BitmapToLineArt(const oDIB& dib, vMETAFILE& metafile) {
    metafile.Clear();
    // One logical unit per pixel, so the rectangle given to DrawDIB below covers the drawing
    // exactly.
    metafile.SetLogicalExtents(0, dib.Width(), 0, dib.Height());
    // The reverse of the scale in LineArtToBitmap: 96 pixels become 2540, one inch. The integer
    // division drops the fraction, so 100 pixels give 2645.
    metafile.SetPhysicalExtents(dib.Width() * 2540 / 96, dib.Height() * 2540 / 96);
    metafile.DrawDIB(dib, vRECT{0, 0, dib.Width(), dib.Height()});
}

// Counts the records that really carry pixels; a record with no bitmap or an empty one does not
// count. Convert compares this number before and after writing.
size_t BitmapRecords(const vMETAFILE& metafile) {
    return size_t(std::count_if(metafile.Records().begin(), metafile.Records().end(),
                                [](const vMETAFILE::Record& r) { return r.dib && !r.dib->IsEmpty(); }));
}

// A file the conversion left unfinished goes; a device or pipe written to stays, of course.
void RemoveWritten(const std::string& host) {
    struct stat st;
    // lstat does not follow links, so a symbolic link is not taken for a regular file and stays,
    // as does what it points to.
    if (::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        std::remove(host.c_str());
}

// GEM keeps the bitmaps of a drawing in .IMG files beside the metafile, named after it.
bool BitmapsBeside(const std::string& id) {
    return id == "GEM";
}

// Settles the output format before reading anything, loads the source as a bitmap or a metafile,
// changes one into the other if the target filter needs it, and writes the file. Line art with
// bitmaps in it is then read back to see that they arrived.
int Convert(Command& cmd, const Args& args) {
    Parsed p;
    if (!cmd.Parse(args, {"--id", "--resolution", "--picture"}, {}, 2, 2, p))
        return kUsageError;
    const std::string &in = p.words[0], &out = p.words[1];
    // Both options write to this one variable, and --picture is looked at second, so it wins when
    // both are given.
    int resolution = CPictureServices::kAutoResolution;
    // A CGM file's pictures are chosen like the resolutions of a Photo CD.
    for (const char* option : {"--resolution", "--picture"})
        if (p.Has(option) && !ParseNumber(p.Value(option), -1, 100000, resolution))
            return cmd.UsageError(std::string(option) + " takes a number from 'kvt picture info', not '" +
                                  p.Value(option) + "'");
    EnsureApplication(AppKind::Gui);
    CPictureServices services;
    std::string id = p.Has("--id") ? FormatId(p.Value("--id")) : (out == "-" ? "" : IdOfName(out));
    if (id.empty())
        return cmd.UsageError((out == "-" ? std::string("the standard output has no extension")
                                          : "'" + out + "' has no extension to tell the format by") +
                              "; give --id ID (" + WritableIds(services) + ")");
    // Find gives null for an unknown id, while a filter that is found may still only read; both
    // cases end in the same message.
    oFILTER* target = services.FilterList().Find(id.c_str());
    if (!target || !target->DoesExport())
        return cmd.UsageError("no filter writes '" + id + "' (the formats written are " +
                              WritableIds(services) + ")");
    // It must live until the last return: with "-" as OUT, the written file sits in its scratch
    // folder until it has been copied out.
    Source source;
    if (!OpenSource(cmd, in, source))
        return kFailure;
    std::string host;
    if (out == "-") {
        host = source.scratch.File("output." + id);
    } else if (auto resolved = cmd.HostPath(out)) {
        host = *resolved;
    } else {
        return kFailure;
    }
    oMEMDIB dib(0);
    vMETAFILE metafile;
    int kind = 0;
    if (services.LoadPicture(nullptr, source.host, dib, metafile, kind, resolution) !=
        CPictureServices::kConverted)
        return cmd.Fail("cannot read " + source.shown + ": " + services.LastFailure());
    // The test is on what was loaded against what the target writes. Where both are line art, or
    // neither is, the picture goes to the writer as it was loaded.
    if (kind == oFILTER_LINEART && target->Type() == oFILTER_BITMAP)
        LineArtToBitmap(metafile, dib);
    else if (kind != oFILTER_LINEART && target->Type() == oFILTER_LINEART)
        BitmapToLineArt(dib, metafile);
    // The .IMG files beside a metafile cannot travel through a pipe with it.
    if (out == "-" && target->Type() == oFILTER_LINEART && BitmapsBeside(id) && BitmapRecords(metafile))
        return cmd.Fail(id + " keeps bitmaps in files beside the drawing, which the standard output cannot "
                             "carry; give a file name");
    oFILTER_STATUS status;
    {
        // The output is created only now, after the load and the refusals above, so a source that
        // cannot be read leaves an existing OUT as it was.
        vFILE file(vSTRING(host), vFILE::kCreateExport, 0);
        if (file.Status() != 0)
            return cmd.Fail("cannot create " + out + ": " + platform::OpenFailureReason(file.Status()));
        if (target->Type() == oFILTER_LINEART) {
            // Only the WMF filter has this setting; for other line art writers the dynamic_cast
            // gives null and the step is skipped. It has to be set before Convert runs.
            if (auto* wmf = dynamic_cast<WMFFILTER*>(target))
                wmf->SetUseXORs(1);
            status = static_cast<oLAFILTER*>(target)->Convert(metafile, file);
        } else {
            status = static_cast<oBMFILTER*>(target)->Convert(dib, file);
        }
        // Closed before the file is removed, read back or copied out by its path below.
        file.Close();
    }
    if (status != oFILTER_OK) {
        RemoveWritten(host);
        return cmd.Fail("cannot write " + out + " as " + id + ": " + tvg::FilterStatusReason(status));
    }
    // A drawing without bitmaps skips the read-back, as there is nothing to compare.
    if (target->Type() == oFILTER_LINEART && BitmapRecords(metafile)) {
        // A drawing whose writer left its bitmaps out would be empty or lack parts: say so.
        CPictureServices check;
        // LoadPicture needs a bitmap to fill, but only the metafile is compared. If two bitmaps
        // went in and one comes back, 1 < 2 holds and the file is removed; a file that cannot be
        // read back at all is treated the same way.
        oMEMDIB unusedDib(0);
        vMETAFILE written;
        int writtenKind = 0;
        if (check.LoadPicture(nullptr, host, unusedDib, written, writtenKind) !=
                CPictureServices::kConverted ||
            BitmapRecords(written) < BitmapRecords(metafile)) {
            RemoveWritten(host);
            return cmd.Fail("the " + id + " writer left the bitmap out of " + out + "; nothing was written");
        }
    }
    return out == "-" ? CopyToStandardOutput(cmd, host) : 0;
}

} // namespace

// The table is built at the first call and kept until the program ends, so the returned reference
// stays valid. Each entry pairs a subcommand and its help with the function that runs it; the text
// has to be kept in step with the limits and defaults in those functions, such as Render's box of
// 256.
const Group& PictureGroup() {
    static const Group group{
        "picture",
        "what the filters make of picture files; previews and conversions",
        {
            {"info", "FILE...",
             "the filter that recognises each file by its content, its size and depth, its resolutions", Info,
             "  The depth is the file's own (a 24-bit JPEG is 24 bits). Exits 1 when a file cannot be read."},
            {"render", "FILE OUT.png [--box N] [--picture N]",
             "the picture fitted into the middle of an N x N white box (default 256), as the list shows it",
             Render,
             "  Always writes PNG: a name ending in another format's extension (.jpg, .bmp, ...) is\n"
             "  refused, as convert writes those. FILE and OUT may be - for the standard input and output.\n"
             "  --picture N draws picture N (from 0) of a CGM file that holds several."},
            {"convert", "IN OUT [--id ID] [--resolution N] [--picture N]",
             "reads IN and writes it in the format of OUT's extension", Convert,
             "  --id ID names the format when OUT has no extension, or is - (the standard output).\n"
             "  --resolution N reads resolution N of a file that holds several (Photo CD, FlashPix:\n"
             "  'kvt picture info' lists them); without it the smallest larger than 128 pixels on a\n"
             "  side, as for a preview; --picture N is its name for the pictures of a CGM file. Line art "
             "written as a bitmap is drawn at 96 dots per inch; a\n"
             "  bitmap written as line art is one picture in the drawing. IN may be - for the standard\n"
             "  input."},
            {"export", "SRC DEST [--id ID] [--width W --height H] [--resolution N]",
             "converts as the export dialog does: the formats it offers for SRC, at a size of your choice",
             PictureExport,
             "  Only the formats the dialog would offer for SRC. Line art becomes a bitmap of W x H\n"
             "  (default 1024 x 768, proportions kept); --resolution N picks a Photo CD or FlashPix\n"
             "  level. SRC and DEST are drive or host paths; DEST - writes to the standard output\n"
             "  (give --id). DEST is written whole or not at all."},
        },
        "FILE, IN and OUT are drive paths ('C:\\My Clips\\cat.bmp') or host paths. Formats are recognised "
        "by\n"
        "their content, never by their name.",
    };
    return group;
}

} // namespace kvt
