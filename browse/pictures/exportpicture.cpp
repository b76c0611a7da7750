#include "browse/pictures/exportpicture.h"

#include "platform/ui/ui.h"
#include "tvg/filter.h"
#include "tvg/stream.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t DivRound(int64_t a, int64_t b) {
    return b == 0 ? 0 : (a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b));
}

// MulDiv of the platform: a * b / c rounded to nearest, halves away from zero.
int MulDiv(int a, int b, int c) {
    return static_cast<int>(DivRound(int64_t(a) * b, c));
}

std::string UpperTail(const std::string& text, size_t count) {
    std::string tail = text.size() >= count ? text.substr(text.size() - count) : text;
    for (char& c : tail)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return tail;
}

// A file beside the target that receives the bytes until they are complete. Its mode is the one
// the target has (or a new file would get), since the rename makes it the target.
class TargetFile {
public:
    explicit TargetFile(const std::string& target) : m_target(target) {
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string pattern = folder + "/." + name + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return;
        struct stat existing {};
        mode_t mode;
        if (::stat(target.c_str(), &existing) == 0) {
            mode = existing.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        ::close(fd);
        m_temporary = pattern;
    }
    ~TargetFile() {
        if (!m_temporary.empty())
            std::remove(m_temporary.c_str());
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    bool Created() const { return !m_temporary.empty(); }
    const std::string& Path() const { return m_temporary; }
    /// Puts the complete file in the target's place.
    bool Commit() {
        if (m_temporary.empty() || std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
            return false;
        m_temporary.clear();
        return true;
    }

private:
    std::string m_target;
    std::string m_temporary;
};

// The dithering's tables, built on first use: level and remainder of a channel value (values
// above 255 saturate), and the shares of a remainder for the three pixels named by weight.
struct DitherTables {
    static constexpr int kValues = 512;
    std::array<uint8_t, kValues> level{}, remainder{};
    std::array<uint8_t, 51> right{}, belowLeft{}, below{}, belowRight{};

    DitherTables() {
        for (int v = 0; v < kValues; ++v) {
            level[v] = static_cast<uint8_t>(v <= 255 ? v / 51 : 5);
            remainder[v] = static_cast<uint8_t>(v <= 255 ? v % 51 : 0);
        }
        for (int e = 0; e < 51; ++e) {
            right[e] = static_cast<uint8_t>(MulDiv(e, 7, 16));
            belowLeft[e] = static_cast<uint8_t>(MulDiv(e, 3, 16));
            below[e] = static_cast<uint8_t>(MulDiv(e, 5, 16));
            belowRight[e] = static_cast<uint8_t>(e - right[e] - belowLeft[e] - below[e]);
        }
    }
};

const DitherTables& Dither() {
    static const DitherTables tables;
    return tables;
}

} // namespace

void ReduceSupersampled(const QImage& bitmap, uint8_t* dest, int& bitCount) {
    if (bitCount != 24)
        bitCount = 8;
    const QImage source = bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32
                              ? bitmap
                              : bitmap.convertToFormat(QImage::Format_RGB32);
    const int width = source.width() / 2, height = source.height() / 2;
    if (width <= 0 || height <= 0 || !dest)
        return;
    const size_t stride = ((size_t(width) * bitCount + 7) / 8 + 3) & ~size_t(3);
    const int sourceHeight = source.height();
    // Rows are read bottom-up, as the DIB of the rendering would hold them.
    auto sourceRow = [&](int dibRow) {
        return reinterpret_cast<const QRgb*>(source.constScanLine(sourceHeight - 1 - dibRow));
    };

    if (bitCount == 24) {
        for (int y = 0; y < height; ++y) {
            const QRgb* a = sourceRow(2 * y);
            const QRgb* b = sourceRow(2 * y + 1);
            uint8_t* out = dest + size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                const QRgb p = a[2 * x], q = a[2 * x + 1], r = b[2 * x], s = b[2 * x + 1];
                out[3 * x] = static_cast<uint8_t>((qBlue(p) + qBlue(q) + qBlue(r) + qBlue(s)) >> 2);
                out[3 * x + 1] = static_cast<uint8_t>((qGreen(p) + qGreen(q) + qGreen(r) + qGreen(s)) >> 2);
                out[3 * x + 2] = static_cast<uint8_t>((qRed(p) + qRed(q) + qRed(r) + qRed(s)) >> 2);
            }
        }
        return;
    }

    const DitherTables& t = Dither();
    // Errors carried into the row being written and into the next one, per channel, with one
    // entry of room on either side.
    std::vector<uint8_t> rows[2] = {std::vector<uint8_t>((size_t(width) + 2) * 3),
                                    std::vector<uint8_t>((size_t(width) + 2) * 3)};
    int current = 0;
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t>& carried = rows[current];
        std::vector<uint8_t>& next = rows[current ^ 1];
        std::fill(next.begin(), next.end(), 0);
        const QRgb* a = sourceRow(2 * y);
        const QRgb* b = sourceRow(2 * y + 1);
        uint8_t* out = dest + size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const QRgb p = a[2 * x], q = a[2 * x + 1], r = b[2 * x], s = b[2 * x + 1];
            const int sums[3] = {(qRed(p) + qRed(q) + qRed(r) + qRed(s)) >> 2,
                                 (qGreen(p) + qGreen(q) + qGreen(r) + qGreen(s)) >> 2,
                                 (qBlue(p) + qBlue(q) + qBlue(r) + qBlue(s)) >> 2};
            int levels[3];
            for (int c = 0; c < 3; ++c) {
                const size_t at = (size_t(x) + 1) * 3 + c;
                const int v = sums[c] + carried[at];
                levels[c] = t.level[v];
                const int e = t.remainder[v];
                carried[at + 3] = static_cast<uint8_t>(carried[at + 3] + t.right[e]);
                next[at - 3] = static_cast<uint8_t>(next[at - 3] + t.belowLeft[e]);
                next[at] = static_cast<uint8_t>(next[at] + t.below[e]);
                next[at + 3] = static_cast<uint8_t>(next[at + 3] + t.belowRight[e]);
            }
            out[x] = static_cast<uint8_t>(20 + 36 * levels[0] + 6 * levels[1] + levels[2]);
        }
        current ^= 1;
    }
}

void CPictureExport::FitRaster(int64_t w, int64_t h, int& width, int& height) {
    if (w <= 0 || h <= 0)
        return;
    if (w * height > h * width)
        height = static_cast<int>(DivRound(h * width, w));
    else
        width = static_cast<int>(DivRound(w * height, h));
    width = std::max(width, 1);
    height = std::max(height, 1);
}

bool CPictureExport::CopyFile(const std::string& source, const std::string& target) {
    vFILE in(vSTRING(source), vFILE::kRead, 0);
    if (in.Status() != 0)
        return false;
    const auto bytes = in.Contents();
    if (bytes.size() != in.Size())
        return false;
    TargetFile temporary(target);
    if (!temporary.Created())
        return false;
    {
        vFILE out(vSTRING(temporary.Path()), vFILE::kCreateExport, 0);
        if (out.Status() != 0 || !out.WriteByteString(bytes.data(), bytes.size()))
            return false;
        out.Close();
    }
    return temporary.Commit();
}

int CPictureExport::WritePicture(const std::string& target, const std::string& id, const oDIB& bitmap,
                                 const vMETAFILE& metafile) {
    const std::string host = browse::LibraryPath(target);
    oFILTERLIST& list = m_services.FilterList();
    oFILTER* filter = nullptr;
    for (int i = 0; i < list.GetNoItems() && !filter; ++i)
        if (id == list[i]->GetID())
            filter = list[i];
    if (host.empty() || !filter)
        return kStatusNoTarget;
    TargetFile temporary(host);
    if (!temporary.Created())
        return kStatusNoTarget;
    int status = kStatusNoTarget;
    oPROGRESS progress;
    filter->SetProgress(&progress);
    {
        vFILE file(vSTRING(temporary.Path()), vFILE::kCreateExport, 0);
        if (file.Status() == 0) {
            if (filter->Type() == oFILTER_LINEART)
                status = static_cast<oLAFILTER*>(filter)->Convert(metafile, file);
            else if (filter->Type() == oFILTER_BITMAP)
                status = static_cast<oBMFILTER*>(filter)->Convert(bitmap, file);
        }
        file.Close();
    }
    filter->SetProgress(nullptr);
    if (status == oFILTER_OK && !temporary.Commit())
        status = kStatusNoTarget;
    return status;
}

bool CPictureExport::RasterizeForExport(const std::string& target, const std::string& id,
                                        const vMETAFILE& metafile, int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    int32_t w = 0, h = 0;
    metafile.GetPhysicalExtents(w, h);
    FitRaster(w, h, width, height);
    // Twice the size, then halved by averaging: smooth edges from a renderer that draws sharp.
    if (int64_t(width) * height > int64_t(oDIB::kMaxPixels) / 4)
        return false;
    QImage canvas(2 * width, 2 * height, QImage::Format_RGB32);
    if (canvas.isNull())
        return false;
    QSize painted;
    m_services.RenderPicture(canvas, CPictureServices::kKindLineArt, oDIB(), metafile, painted);

    int depth = id == "GIF" ? 8 : 24;
    const size_t stride = ((size_t(width) * depth + 7) / 8 + 3) & ~size_t(3);
    const size_t tableSize = depth == 8 ? 256 * sizeof(vRGBQUAD) : 0;
    const size_t total = sizeof(vBITMAPINFOHEADER) + tableSize + stride * size_t(height);
    auto* block = static_cast<uint8_t*>(vMemAlloc(total));
    if (!block)
        return false;
    vBITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(depth);
    header.biSizeImage = static_cast<uint32_t>(stride * size_t(height));
    std::memcpy(block, &header, sizeof header);
    if (depth == 8) {
        const auto& palette = vSCREEN::Palette();
        std::memcpy(block + sizeof header, palette.data(), tableSize);
    }
    ReduceSupersampled(canvas, block + sizeof header + tableSize, depth);
    canvas = QImage();

    vMEMSTREAM tmpStream(block, total);
    oMEMDIB bitmap(tmpStream, 0);
    vMemFree(block);
    if (bitmap.IsEmpty())
        return false;
    return WritePicture(target, id, bitmap, vMETAFILE()) == oFILTER_OK;
}

void CPictureExport::BitmapAsMetafile(const oDIB& bitmap, vMETAFILE& metafile) {
    const int w = bitmap.Width(), h = bitmap.Height();
    int x = bitmap.GetHeader().biXPelsPerMeter, y = bitmap.GetHeader().biYPelsPerMeter;
    // A bitmap that states no resolution is taken at the screen's 96 dots per inch; without it
    // the metafile would have no size on paper at all.
    if (x <= 0)
        x = 3780;
    if (y <= 0)
        y = 3780;
    metafile.Clear();
    metafile.SetLogicalExtents(0, w - 1, 0, h - 1);
    metafile.SetPhysicalExtents((x / 40) * w, (y / 40) * h);
    metafile.DrawDIB(bitmap, vRECT{0, 0, w - 1, h - 1});
}

bool CPictureExport::WrapBitmapAsMetafile(const std::string& target, const std::string& id,
                                          const oDIB& bitmap) {
    if (bitmap.IsEmpty())
        return false;
    vMETAFILE metafile;
    BitmapAsMetafile(bitmap, metafile);
    return WritePicture(target, id, oDIB(), metafile) == oFILTER_OK;
}

bool CPictureExport::ExportPicture(const ExportRequest& request) {
    platform::ui::WaitCursor wait;
    m_lastFailure.clear();
    if (UpperTail(request.source, 3) == request.id) {
        const std::string from = browse::LibraryPath(request.source);
        const std::string to = browse::LibraryPath(request.target);
        const bool copied = !from.empty() && !to.empty() && CopyFile(from, to);
        if (!copied)
            m_lastFailure = "cannot copy";
        return copied;
    }
    oMEMDIB bitmap(0);
    vMETAFILE metafile;
    int kind = 0;
    if (m_services.LoadPicture(request.control, request.source, bitmap, metafile, kind, request.resolution) !=
        CPictureServices::kConverted) {
        m_lastFailure = m_services.LastFailure().empty() ? "cannot read" : m_services.LastFailure();
        return false;
    }
    // An EPS picture is read into a bitmap: it is written as one, whatever its extension says.
    const bool sourceBitmap =
        kind == CPictureServices::kKindEps || m_services.IsPictureOfClass(request.source, "BMF", false);
    // The target's kind is its filter's: the dialog always ends the name in the ID, and a name
    // given elsewhere (a temporary file, standard output) need not.
    const oFILTER_INFO* target = oFILTERLIST::InfoFor(request.id.c_str());
    const bool targetBitmap =
        target ? target->type == oFILTER_BITMAP : m_services.IsPictureOfClass(request.target, "BMF", false);
    bool done;
    if (sourceBitmap == targetBitmap)
        done = WritePicture(request.target, request.id, bitmap, metafile) == oFILTER_OK;
    else if (sourceBitmap)
        done = WrapBitmapAsMetafile(request.target, request.id, bitmap);
    else
        done = RasterizeForExport(request.target, request.id, metafile, request.width, request.height);
    if (!done)
        m_lastFailure = "cannot write";
    return done;
}
