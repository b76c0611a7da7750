/*
 * Decodes Encapsulated PostScript, plain or inside a DOS binary wrapper, into one bitmap. Convert
 * hands the bytes to Read, which checks them with Sniff, splits off the sections and runs
 * Ghostscript on the PostScript. If that yields no page and was not interrupted, the embedded
 * previews are tried in turn: TIFF, WMF, then the hexadecimal EPSI rows. The program name and time
 * limit are shared by all filters and read at each decode, so they must be set beforehand. A size
 * hint, when present, sets the resolution of the Ghostscript page and the WMF preview, while the
 * picture's full size stays that at 72 dpi.
 */
#include "tvg/filters/eps.h"

#include "platform/bytes.h"
#include "tvg/decodehint.h"
#include "tvg/device.h"
#include "tvg/filterlist.h"
#include "tvg/filters/tif.h"
#include "tvg/filters/wmf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

constexpr uint32_t kDosBinaryKey = 0xC6D3D0C5;

// An empty name switches the interpreter off: RunGhostscript then returns Unsupported and Read
// goes on to the previews.
std::string s_ghostscript = "gs";
// Bounds the elapsed time of the run, gives the processor limit in whole seconds, and is the full
// scale of the progress report.
int s_timeLimitMs = 30000;

// Views into the caller's bytes, so the file data must outlive them. An empty span means the
// section is absent or did not fit in the file.
struct Sections {
    std::span<const uint8_t> postscript, wmf, tiff;
};

// False when the key is missing or the table is cut short, and Read then takes the whole input as
// PostScript. A bad section does not fail the split; it only comes out empty, so the others can
// still be used.
bool SplitDosBinary(std::span<const uint8_t> data, Sections& out) {
    platform::Reader r(data);
    if (r.U32() != kDosBinaryKey)
        return false;
    const uint32_t psAt = r.U32(), psLen = r.U32(), wmfAt = r.U32(), wmfLen = r.U32(), tiffAt = r.U32(),
                   tiffLen = r.U32();
    if (!r.Ok())
        return false;
    auto section = [&](uint32_t at, uint32_t len) -> std::span<const uint8_t> {
        // Comparing the length with what remains after the offset avoids a sum that could wrap. In
        // a file of 120 bytes, offset 30 with length 100 is dropped, since only 90 bytes remain.
        if (!at || !len || at > data.size() || len > data.size() - at)
            return {};
        return data.subspan(at, len);
    };
    out.postscript = section(psAt, psLen);
    out.wmf = section(wmfAt, wmfLen);
    out.tiff = section(tiffAt, tiffLen);
    return true;
}

// Finds a DSC comment's value in the header (or anywhere, for "(atend)").
std::string_view Comment(std::string_view text, std::string_view key) {
    size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos) {
        // The key counts only at the start of a line, so the same text inside a longer line is
        // passed over.
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') {
            const size_t start = at + key.size();
            const size_t end = text.find_first_of("\r\n", start);
            std::string_view value =
                text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // A deferred value is skipped and the search goes on, which finds the real one in the
            // trailer, provided the text handed in reaches that far.
            if (value.find("(atend)") == std::string_view::npos)
                return value;
        }
        at += key.size();
    }
    return {};
}

// Prefers the fractional box and falls back to the integer one when the first is missing,
// malformed or has no area. The box may be partly overwritten on failure, so use it only after
// true.
bool BoundingBox(std::string_view ps, double box[4]) {
    for (std::string_view key : {"%%HiResBoundingBox:", "%%BoundingBox:"}) {
        // Copied because sscanf needs a terminating zero, which a view into the file does not
        // have.
        const std::string value(Comment(ps, key));
        if (!value.empty() &&
            std::sscanf(value.c_str(), "%lf %lf %lf %lf", &box[0], &box[1], &box[2], &box[3]) == 4 &&
            box[2] > box[0] && box[3] > box[1])
            return true;
    }
    return false;
}

// The header of a binary PPM (P6, width, height, maxval 255, one whitespace): Ok with its
// size and the picture's, Truncated while more bytes are needed.
tvg::Status PpmHeader(const QByteArray& bytes, int& width, int& height, size_t& headerSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t n = static_cast<size_t>(bytes.size());
    size_t i = 0;
    auto skipSpace = [&] {
        // Comments from # to the end of the line count as space between the numbers.
        while (i < n && (std::isspace(p[i]) || p[i] == '#')) {
            if (p[i] == '#')
                while (i < n && p[i] != '\n')
                    ++i;
            else
                ++i;
        }
    };
    auto number = [&]() -> long {
        skipSpace();
        long v = 0;
        bool any = false;
        // The test comes before each new digit, so a number stops at seven digits and cannot
        // overflow however long the run.
        while (i < n && std::isdigit(p[i]) && v < 1000000) {
            v = v * 10 + (p[i++] - '0');
            any = true;
        }
        return any ? v : -1;
    };
    if (n < 2)
        return tvg::Status::Truncated;
    if (p[0] != 'P' || p[1] != '6')
        return tvg::Status::BadFormat;
    i = 2;
    const long w = number(), h = number(), maxval = number();
    // Some byte must follow maxval, or its digits might still be arriving: "25" could become
    // "255". This comes before the value checks so that a half-received header is not refused.
    // Past 4096 bytes a header without an end is taken as wrong rather than late.
    if (i >= n)
        return n > 4096 ? tvg::Status::BadFormat : tvg::Status::Truncated;
    if (w <= 0 || h <= 0 || maxval != 255)
        return tvg::Status::BadFormat;
    if (uint64_t(w) * uint64_t(h) > oDIB::kMaxPixels)
        return tvg::Status::TooLarge;
    width = int(w);
    height = int(h);
    // Exactly one byte is skipped after maxval. Skipping more would swallow pixels whose values
    // happen to look like white space.
    headerSize = i + 1;
    return tvg::Status::Ok;
}

tvg::Status ReadPpm(const QByteArray& bytes, oDIB& out) {
    int w = 0, h = 0;
    size_t at = 0;
    const tvg::Status header = PpmHeader(bytes, w, h, at);
    if (header != tvg::Status::Ok)
        return header;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
    // Dividing the available bytes, rather than multiplying the dimensions, keeps the check free
    // of overflow. Extra bytes after the pixels are accepted.
    if ((size_t(bytes.size()) - at) / 3 / size_t(w) < size_t(h))
        return tvg::Status::Truncated;
    if (!out.Create(w, h, 32, false))
        return tvg::Status::TooLarge;
    for (int y = 0; y < h; ++y) {
        uint8_t* d = out.ScanLine(y);
        const uint8_t* s = p + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x, d += 4, s += 3) {
            // PPM stores red, green, blue; the bitmap wants blue first, and a fourth byte set to
            // opaque.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    return tvg::Status::Ok;
}

// Runs Ghostscript over the PostScript part; argument vector, no shell. The PostScript arrives on
// standard input and the interpreter's temporary and working folder is a fresh private one, so
// that -dSAFER leaves it no file of ours to read, write or delete. It dies with us, may use no
// more processor time than the time limit, and is stopped as soon as the first page is complete.
tvg::Status RunGhostscript(std::span<const uint8_t> ps, oDIB& out, tvg::ProgressScope& progress) {
    if (s_ghostscript.empty())
        return tvg::Status::Unsupported;
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(s_ghostscript)).isEmpty()
                                ? QString()
                                : QStandardPaths::findExecutable(QString::fromStdString(s_ghostscript));
    const QString direct = QString::fromStdString(s_ghostscript);
    const QString gs =
        !program.isEmpty() ? program : (direct.startsWith('/') && QFile::exists(direct) ? direct : QString());
    if (gs.isEmpty())
        return tvg::Status::Unsupported;
    const std::string_view text(reinterpret_cast<const char*>(ps.data()), ps.size());
    double box[4];
    // The first megabyte normally holds the header and spares a scan of a large file. The whole
    // text is searched only when that fails, as when the values are deferred to a trailer beyond
    // it.
    if (!BoundingBox(text.substr(0, std::min<size_t>(text.size(), 1 << 20)), box) && !BoundingBox(text, box))
        return tvg::Status::BadFormat;
    const double wPt = box[2] - box[0], hPt = box[3] - box[1];
    // One point is one pixel at 72 dpi; a hint asks for the resolution that fits the box.
    double dpi = 72.0;
    int hintW = 0, hintH = 0;
    // The smaller ratio makes both sides fit. For a page of 612 by 792 points and a hint of 306 by
    // 306, the ratios give 36 and about 27.8 dpi, and 27.8 is used.
    if (tvg::DecodeSizeHint::Current(hintW, hintH))
        dpi = std::min(hintW * 72.0 / wPt, hintH * 72.0 / hPt);
    // The picture's own size is its size at 72 dpi, whatever resolution the box asked for.
    const int fullW = std::max(1, int(std::lround(std::min(wPt, 1e9)))),
              fullH = std::max(1, int(std::lround(std::min(hPt, 1e9))));
    auto read = [&](const QByteArray& ppm) {
        const tvg::Status s = ReadPpm(ppm, out);
        if (s == tvg::Status::Ok)
            out.SetFullSize(fullW, fullH);
        return s;
    };
    // The pixel count is width times height in points times (dpi / 72) squared; this solves for
    // the dpi that reaches the limit. The one percent taken off leaves room for sizes being
    // rounded up.
    const double maxDpi = std::sqrt(double(oDIB::kMaxPixels) / (wPt * hPt)) * 72.0 * 0.99;
    dpi = std::clamp(dpi, 1.0, std::min(2400.0, maxDpi));

    // Declared before the process, so it is destroyed after it: the folder is removed only once
    // the child is gone.
    QTemporaryDir folder(QDir::tempPath() + "/kvt-gs-XXXXXX");
    if (!folder.isValid())
        return tvg::Status::Io;
    QProcess process;
    process.setProgram(gs);
    // Standard output carries the picture alone: -sstdout=%stderr moves anything the PostScript
    // prints to the error channel, where it cannot corrupt the PPM. The final "-" makes the
    // interpreter read its program from standard input, and -dEPSCrop cuts the page to the
    // bounding box.
    process.setArguments({"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-dFirstPage=1",
                          "-dLastPage=1", "-sDEVICE=ppmraw", QString("-r%1").arg(dpi, 0, 'f', 3),
                          "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sstdout=%stderr", "-sOutputFile=-",
                          "-"});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        environment.insert(name, folder.path());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    const rlim_t cpuSeconds = rlim_t(s_timeLimitMs / 1000 + 1);
    // Runs in the child between fork and exec, so it must keep to plain system calls, with no
    // allocation or locks. The limit is captured by value for that reason. At the default of 30000
    // ms the soft limit is 31 seconds and the hard one 32.
    process.setChildProcessModifier([cpuSeconds] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit cpu{cpuSeconds, cpuSeconds + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
    });
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(5000))
        return tvg::Status::Unsupported;
    // This only queues the data; the waits in the loop below push it through the pipe while output
    // is read. The channel closes once everything queued has been written, which gives the
    // interpreter its end of file.
    process.write(reinterpret_cast<const char*>(ps.data()), qint64(ps.size()));
    process.closeWriteChannel();

    // Waits after the kill so that the child is reaped before the function returns and its folder
    // is deleted.
    auto stop = [&process] {
        process.kill();
        process.waitForFinished(2000);
    };
    QByteArray output;
    size_t pageBytes = 0;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Each round waits up to 50 ms, which also moves data both ways. Both output channels are
        // emptied every time, the error text being discarded so that it does not pile up.
        const bool finished = process.waitForFinished(50);
        output += process.readAllStandardOutput();
        process.readAllStandardError();
        // Zero means the header has not been read yet. Once it has, this is the exact length of
        // the first page: 612 by 792 pixels need the header plus 1,454,112 bytes.
        if (!pageBytes) {
            int w = 0, h = 0;
            size_t headerSize = 0;
            const tvg::Status header = PpmHeader(output, w, h, headerSize);
            if (header == tvg::Status::Ok) {
                pageBytes = headerSize + size_t(w) * size_t(h) * 3;
            } else if (header != tvg::Status::Truncated) {
                stop();
                return header;
            }
        }
        // Tested before the exit status, so a complete page counts even if the interpreter fails
        // afterwards.
        if (pageBytes && size_t(output.size()) >= pageBytes) {
            // The first page is all we show; whatever follows is not waited for.
            if (!finished)
                stop();
            output.truncate(qsizetype(pageBytes));
            return read(output);
        }
        // The state is checked too, because waitForFinished also returns false for a process that
        // had already ended.
        if (finished || process.state() == QProcess::NotRunning)
            break;
        const bool goOn =
            progress.Update(static_cast<uint32_t>(std::min<qint64>(timer.elapsed(), s_timeLimitMs)));
        // A cancel by the user takes precedence over the timeout, and Read treats them
        // differently: only the timeout goes on to the previews.
        if (!goOn || timer.elapsed() > s_timeLimitMs) {
            stop();
            return goOn ? tvg::Status::TimedOut : tvg::Status::Interrupted;
        }
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit)
        return tvg::Status::TimedOut; // the processor time limit
    if (process.exitCode() != 0)
        return tvg::Status::BadFormat;
    // Reached after an orderly exit without a full page, so missing or short output ends here as
    // Truncated.
    return read(output);
}

// The device-independent preview of an EPSI file: hexadecimal rows in comments, 0 white.
tvg::Status ReadEpsiPreview(std::string_view text, oDIB& out) {
    const size_t begin = text.find("%%BeginPreview:");
    if (begin == std::string_view::npos)
        return tvg::Status::Unsupported;
    int w = 0, h = 0, depth = 0, lines = 0;
    const std::string header(text.substr(begin + 15, 64));
    // The fourth number, the line count, may be missing; it is not used. The depths allowed all
    // divide 8, so a sample never crosses a byte boundary.
    if (std::sscanf(header.c_str(), "%d %d %d %d", &w, &h, &depth, &lines) < 3 || w <= 0 || h <= 0 ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8))
        return tvg::Status::BadFormat;
    if (uint64_t(w) * h > oDIB::kMaxPixels)
        return tvg::Status::TooLarge;
    const size_t end = text.find("%%EndPreview", begin);
    std::string_view body =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // Starts after the header line, whose digits would otherwise be read as pixel data and shift
    // every row.
    body = body.substr(
        std::min(body.size(), body.find('\n') == std::string_view::npos ? body.size() : body.find('\n') + 1));
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const size_t rowBytes = (size_t(w) * depth + 7) / 8;
    std::vector<uint8_t> bits;
    bits.reserve(rowBytes * h);
    int high = -1;
    for (char c : body) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // Digits pair up across line ends, since comment signs, spaces and newlines are skipped
        // without resetting the pending high half.
        if (high < 0) {
            high = v;
        } else {
            bits.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (bits.size() < rowBytes * h)
        return tvg::Status::Truncated;
    if (!out.Create(w, h, 8))
        return tvg::Status::TooLarge;
    // Spreads the samples over a grey ramp from white down to black. A depth of 2 gives 3 as the
    // top level and the greys 255, 170, 85 and 0.
    const int levels = (1 << depth) - 1;
    std::vector<vRGBQUAD> pal(256);
    for (int i = 0; i <= levels; ++i) {
        const auto v = static_cast<uint8_t>(255 - i * 255 / levels);
        pal[i] = {v, v, v, 0};
    }
    out.SetPalette(pal);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = bits.data() + size_t(y) * rowBytes;
        uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const size_t bit = size_t(x) * depth;
            // The leftmost pixel sits in the highest bits. At depth 2, pixel 5 starts at bit 10,
            // so it is byte 1 shifted right by 4 and masked with 3.
            d[x] = static_cast<uint8_t>((s[bit >> 3] >> (8 - depth - (bit & 7))) & levels);
        }
    }
    return tvg::Status::Ok;
}

// Plays the metafile into a fresh 32-bit bitmap. Extents are in hundredths of a millimetre, 2540
// to the inch, so a frame 2540 wide becomes 72 pixels.
tvg::Status RenderWmfPreview(std::span<const uint8_t> wmf, oDIB& out) {
    WMFFILTER filter(*oFILTERLIST::InfoFor("WMF"));
    vMEMSTREAM stream(wmf);
    vARCHIVE archive(stream);
    vMETAFILE metafile;
    if (filter.Convert(archive, &metafile) != oFILTER_OK)
        return tvg::Status::BadFormat;
    int32_t wHm, hHm;
    metafile.GetPhysicalExtents(wHm, hHm);
    // At 72 dpi, as the PostScript would have been.
    int w = std::max(1, int(std::lround(wHm * 72.0 / 2540))),
        h = std::max(1, int(std::lround(hHm * 72.0 / 2540)));
    const int fullW = w, fullH = h;
    // A preview stands in for the PostScript; drawn larger than this it shows nothing more, and
    // a frame of metres would take seconds and half a gigabyte.
    constexpr int kLargestPreview = 2048;
    // Only ever shrinks: 4096 by 1024 gets 0.5 and becomes 2048 by 512. A size hint replaces this
    // factor altogether and may also enlarge.
    double f = std::min(1.0, double(kLargestPreview) / std::max(w, h));
    int hintW = 0, hintH = 0;
    if (tvg::DecodeSizeHint::Current(hintW, hintH))
        f = std::min(double(hintW) / w, double(hintH) / h);
    if (f != 1.0) {
        w = std::max(1, int(std::lround(w * f)));
        h = std::max(1, int(std::lround(h * f)));
    }
    if (!out.Create(w, h, 32))
        return tvg::Status::TooLarge;
    out.SetFullSize(fullW, fullH);
    // Wraps the bitmap's own memory without copying, so the painter draws straight into the
    // result. The bitmap must not be recreated while the image is in use.
    QImage image(out.Bits().data(), w, h, static_cast<qsizetype>(out.Stride()), QImage::Format_RGB32);
    // A metafile need not paint its background, so the paper is laid down first.
    image.fill(Qt::white);
    QPainter painter(&image);
    vDEVICE(&painter).DrawMetafile(metafile, vRECT{0, 0, w, h});
    return tvg::Status::Ok;
}

} // namespace

void EPSFILTER::SetGhostscript(std::string program) {
    s_ghostscript = std::move(program);
}
const std::string& EPSFILTER::Ghostscript() {
    return s_ghostscript;
}
void EPSFILTER::SetTimeLimit(int milliseconds) {
    // Never below 100 ms, so zero or a negative value cannot stop every run at once.
    s_timeLimitMs = std::max(100, milliseconds);
}

// Accepts the binary key, or a text header whose first line also says EPSF. Ordinary PostScript
// documents are refused, and only the first 128 bytes are looked at for that word.
bool EPSFILTER::Sniff(std::span<const uint8_t> data) {
    if (data.size() >= 4 && platform::Reader(data).U32() == kDosBinaryKey)
        return true;
    if (!platform::StartsWith(data, "%!PS-Adobe-"))
        return false;
    const std::string_view first(reinterpret_cast<const char*>(data.data()),
                                 std::min<size_t>(data.size(), 128));
    return first.substr(0, first.find_first_of("\r\n")).find("EPSF") != std::string_view::npos;
}

// The bitmap is emptied before reading and again after any failure, so a caller never sees an
// earlier or half-made picture.
oFILTER_STATUS EPSFILTER::Convert(vSTREAM& in, oDIB& out) {
    out.Clear();
    const tvg::Status s = Read(in.Contents(), out);
    if (s != tvg::Status::Ok)
        out.Clear();
    return tvg::ToFilterStatus(s);
}

tvg::Status EPSFILTER::Read(std::span<const uint8_t> data, oDIB& out) {
    if (!Sniff(data))
        return tvg::Status::BadFormat;
    Sections sections;
    if (!SplitDosBinary(data, sections))
        sections.postscript = data;
    // The scale is the time limit in milliseconds, matching the elapsed time RunGhostscript
    // reports.
    tvg::ProgressScope progress(GetProgress(), static_cast<uint32_t>(s_timeLimitMs));
    if (progress.Interrupted())
        return tvg::Status::Interrupted;
    tvg::Status s = sections.postscript.empty() ? tvg::Status::BadFormat
                                                : RunGhostscript(sections.postscript, out, progress);
    // An interruption ends the work here; falling through would still decode a preview after the
    // user had cancelled.
    if (s == tvg::Status::Ok || s == tvg::Status::Interrupted)
        return s;
    out.Clear();
    if (!sections.tiff.empty()) {
        TIFFILTER tiff(*oFILTERLIST::InfoFor("TIF"));
        vMEMSTREAM stream(sections.tiff);
        if (tiff.Convert(stream, out) == oFILTER_OK)
            return tvg::Status::Ok;
    }
    if (!sections.wmf.empty() && RenderWmfPreview(sections.wmf, out) == tvg::Status::Ok)
        return tvg::Status::Ok;
    const std::string_view text(reinterpret_cast<const char*>(sections.postscript.data()),
                                sections.postscript.size());
    if (!text.empty() && ReadEpsiPreview(text, out) == tvg::Status::Ok)
        return tvg::Status::Ok;
    out.Clear();
    // When no preview works either, the caller gets the reason the PostScript failed, not that of
    // the last preview tried.
    return s;
}
