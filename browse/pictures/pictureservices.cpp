/*
 * Recognises picture files, decodes them through the filter library and paints the result fitted
 * into an image. LoadPicture opens the path, lets oFILTERLIST pick the filter from the content and
 * fills either a bitmap or a metafile; the kind it hands back tells RenderPicture which of the two
 * to draw. Each conversion reports through a CProgress that lives only for that one LoadPicture
 * call. Drive-form paths go through browse::LibraryPath before a file is opened. Classification by
 * extension uses the object's own filter list and remembers its last match, while recognition by
 * content touches neither.
 */
#include "browse/pictures/pictureservices.h"

#include "platform/files.h"
#include "platform/shell/namespace.h"
#include "platform/trace.h"
#include "platform/ui/ui.h"
#include "tvg/device.h"
#include "tvg/filters/cgm.h"
#include "tvg/filters/eps.h"
#include "tvg/stream.h"

#include <QCoreApplication>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <exception>
#include <unistd.h>

namespace {

// Shared by all CProgress objects, so a replacement clock stays in force until it is changed again
// or reset with null.
uint64_t (*s_clock)() = platform::ui::TickCount;

bool IsDriveForm(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Rounds a / b to the nearest integer, halves away from zero (b > 0).
int64_t DivRound(int64_t a, int64_t b) {
    // A picture without height or width therefore yields an empty side in FitToBox instead of a
    // division by zero.
    if (b == 0)
        return 0;
    // The sign moves to a, so the rounding below sees a positive divisor: 5 / -2 becomes -5 / 2,
    // which gives -((5 + 1) / 2) = -3.
    if (b < 0)
        a = -a, b = -b;
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

} // namespace

namespace browse {

// The length is checked before and after mapping because the host path can be longer than the
// drive form it came from. Callers take the empty result as a failure to open.
std::string LibraryPath(const std::string& path) {
    if (path.empty() || path.size() > CPictureServices::kMaxPath)
        return {};
    if (!IsDriveForm(path))
        return path;
    auto host = platform::shell::Namespace::Current().ToHostPath(path);
    return host && host->size() <= CPictureServices::kMaxPath ? *host : std::string();
}

} // namespace browse

void CProgress::SetClockForTesting(uint64_t (*clock)()) {
    s_clock = clock ? clock : platform::ui::TickCount;
}

void CProgress::oStart() {
    oPROGRESS::oStart();
    oSet(0);
    if (m_target)
        m_target->OnProgressBegin();
    // Stamped after the begin notice, so the time the target spends on it does not count towards
    // the first interval. A conversion that finishes within 250 ms reports no per cent at all.
    m_lastReport = s_clock();
}

void CProgress::oEnd() {
    if (m_target)
        m_target->OnProgressEnd();
}

bool CProgress::oCheckInterrupt() {
    return platform::ui::IsLeftButtonPressPending();
}

void CProgress::oUpdate(uint32_t value) {
    oPROGRESS::oUpdate(value);
    const uint64_t now = s_clock();
    // The stamp moves on even when nothing can be reported. The FullScale() test keeps a scale of
    // 0 out of the division; with a scale of 1200, a value of 300 is reported as 25.
    if (now - m_lastReport > kReportIntervalMs) {
        m_lastReport = now;
        if (m_target && FullScale())
            // In 64 bits: a metafile's scale is its size in bytes, which times 100 overflows 32.
            m_target->OnProgressPercent(static_cast<unsigned>(uint64_t(Current()) * 100u / FullScale()));
    }
}

CPictureServices::CPictureServices() = default;
CPictureServices::~CPictureServices() = default;

oFILTERLIST& CPictureServices::FilterList() {
    if (!m_filterList)
        m_filterList = std::make_unique<oFILTERLIST>();
    return *m_filterList;
}

bool CPictureServices::IsPictureOfClass(const std::string& path, const std::string& classCode,
                                        bool byContent) {
    const oFILTER* filter = nullptr;
    if (byContent) {
        const std::string hostPath = browse::LibraryPath(path);
        if (hostPath.empty())
            return false;
        vFILE file(vSTRING(hostPath), vFILE::kRead, 0);
        if (file.Status() != 0)
            return false;
        file.MoveFromStart(0);
        oFILTER* found = nullptr;
        oFILTERLIST::GetFilter(&file, &found);
        file.Close();
        filter = found;
    } else {
        vSTRING extension = vSTRING(path).RemoveFromEnd('.');
        extension.ConvertUpper();
        // The last match is tried first, so a run of files with the same extension skips the list
        // search. An extension that matches nothing leaves the remembered filter as it was.
        if (m_extensionFilter && extension == m_extensionFilter->GetID()) {
            filter = m_extensionFilter;
        } else {
            oFILTERLIST& list = FilterList();
            for (int i = 0; i < list.GetNoItems(); ++i) {
                if (extension == list[i]->GetID()) {
                    m_extensionFilter = list[i];
                    filter = list[i];
                    break;
                }
            }
        }
    }
    if (!filter)
        return false;
    if (classCode == "PCF")
        return true;
    if (classCode == "BMF")
        return filter->Type() == oFILTER_BITMAP;
    if (classCode == "LAF")
        return filter->Type() == oFILTER_LINEART;
    // Filters of a type other than bitmap or line art get here for "BMF" and "LAF" never, as those
    // return above; they match only "PCF" or their own ID.
    return classCode == filter->GetID();
}

// Sizes with both sides at 128 or less are passed over. Offered 768 x 512, 384 x 256, 192 x 128
// and 96 x 64, the loop moves from index 0 to 1 to 2, skips the last and returns 2. The -1 for no
// candidate equals kAutoResolution, which LoadPicture reads as leaving the filter's resolution
// alone.
int CPictureServices::ChooseResolution(oBMFILTER& filter, const std::string& path) {
    const int count = filter.GetResolutionCount(vSTRING(path));
    vSIZE best{9999, 9999};
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        const vSIZE size = filter.GetResolution(i);
        if (size.cx > 128 || size.cy > 128) {
            if (size.cx < best.cx || size.cy < best.cy) {
                best = size;
                chosen = i;
            }
        }
    }
    return chosen;
}

int CPictureServices::LoadPicture(CProgressTarget* target, const std::string& path, oDIB& bitmap,
                                  vMETAFILE& metafile, int& kind, int resolution) {
    kind = kKindNone;
    m_progressTarget = target;
    // Clears m_progressTarget on every way out, the early returns included, so ProgressTarget()
    // does not hand out the target after the call.
    struct ClearTarget {
        CProgressTarget*& target;
        ~ClearTarget() { target = nullptr; }
    } clearTarget{m_progressTarget};

    // The library works on a copy of the path of at most 1023 bytes; a longer one fails.
    m_lastFailure.clear();
    const std::string hostPath = browse::LibraryPath(path);
    if (hostPath.empty()) {
        m_lastFailure = "no such file";
        return kFailed;
    }
    vFILE file(vSTRING(hostPath), vFILE::kRead, 0);
    if (file.Status() != 0) {
        m_lastFailure = platform::OpenFailureReason(file.Status());
        return kFailed;
    }
    file.MoveFromStart(0);
    oFILTER* filter = nullptr;
    // From here kind holds the recognised type even if the conversion then fails, so callers must
    // go by the return value, not by kind.
    kind = oFILTERLIST::GetFilter(&file, &filter);
    if (!filter) {
        file.Close();
        m_lastFailure = "not a picture";
        return kFailed;
    }

    // FlashPix files are read by their filter through a storage it opens itself from the path,
    // so the file is closed before the conversion starts and not closed again.
    bool closed = false;
    if (path.size() >= 4) {
        vSTRING tail(path.substr(path.size() - 4));
        if (tail.ConvertUpper() == ".FPX") {
            file.Close();
            closed = true;
        }
    }
    vSTREAM* source = &file;

    CProgress progress(target);
    filter->SetProgress(&progress);
    oFILTER_STATUS status = 2;
    try {
        switch (kind) {
        case kKindLineArt: {
            if (std::string_view(filter->GetID()) == "CGM")
                static_cast<CGMFILTER*>(filter)->SetPicture(resolution == kAutoResolution ? 0 : resolution);
            vARCHIVE archive(*source);
            status = static_cast<oLAFILTER*>(filter)->Convert(archive, &metafile);
            break;
        }
        case kKindBitmap: {
            auto* bm = static_cast<oBMFILTER*>(filter);
            const int chosen = resolution == kAutoResolution ? ChooseResolution(*bm, hostPath) : resolution;
            if (chosen != kAutoResolution)
                bm->SetResolution(chosen);
            status = bm->Convert(*source, bitmap);
            break;
        }
        case kKindEps:
            status = static_cast<EPSFILTER*>(filter)->Convert(*source, bitmap);
            break;
        default:
            status = 2;
            break;
        }
    } catch (const std::exception&) {
        // Exceptions from a filter become an ordinary failure status, so the closing and detaching
        // below still take place.
        status = 2;
    } catch (...) {
        status = 2;
    }
    if (!closed)
        file.Close();
    // The reporter is a local object; a filter that kept the pointer would call into a dead one in
    // a later conversion.
    filter->SetProgress(nullptr);
    if (status != oFILTER_OK)
        m_lastFailure = tvg::FilterStatusReason(status);
    return status == oFILTER_OK ? kConverted : status == oFILTER_INTERRUPTED ? kInterrupted : kFailed;
}

// Compares the proportions by cross-multiplying, which avoids rounding before the choice. For 400
// x 200 in a 100 x 100 box, 400 * 100 exceeds 200 * 100, so the width fills the box and the height
// becomes 200 * 100 / 400 = 50.
vRECT CPictureServices::FitToBox(int64_t width, int64_t height, int64_t boxWidth, int64_t boxHeight) {
    vRECT r;
    if (width * boxHeight <= height * boxWidth) {
        r.right = static_cast<int32_t>(DivRound(width * boxHeight, height));
        r.bottom = static_cast<int32_t>(boxHeight);
    } else {
        r.right = static_cast<int32_t>(boxWidth);
        r.bottom = static_cast<int32_t>(DivRound(height * boxWidth, width));
    }
    return r;
}

void CPictureServices::RenderPicture(QImage& target, int kind, const oDIB& bitmap, const vMETAFILE& metafile,
                                     QSize& painted) {
    painted = QSize(0, 0);
    if (target.isNull())
        return;
    target.fill(Qt::white);
    QPainter painter(&target);
    const int w = target.width(), h = target.height();
    vRECT rect;
    if (kind == kKindLineArt) {
        int32_t pw, ph;
        metafile.GetPhysicalExtents(pw, ph);
        rect = FitToBox(pw, ph, w, h);
        // The logical size is checked as well as the fitted one; if either is empty the target
        // stays white.
        if (rect.Width() > 0 && rect.Height() > 0 && metafile.LogicalWidth() != 0 &&
            metafile.LogicalHeight() != 0)
            vDEVICE(&painter).DrawMetafile(metafile, rect);
    } else if (kind == kKindBitmap || kind == kKindEps) {
        // Fitted from the picture's own size: a bitmap decoded reduced for the box is rounded
        // differently and would paint a pixel more or less than the whole picture.
        const int bw = bitmap.Width(), bh = bitmap.Height();
        rect = FitToBox(bitmap.FullWidth(), bitmap.FullHeight(), w, h);
        if (rect.Width() > 0 && rect.Height() > 0 && !bitmap.IsEmpty()) {
            oDIBCONTEXT context{{bw, bh}, rect, oDIBCONTEXT::kModeSmoothWhole};
            vDEVICE(&painter).DrawDIB(bitmap, context, 0, 0);
        }
    } else {
        return;
    }
    // Reports the fitted size even when the drawing was skipped, so a non-empty size does not
    // prove that something was painted.
    painted = QSize(rect.Width(), rect.Height());
}

bool CPictureServices::LoadBitmapFile(const std::string& fileName, QImage& bitmap) {
    std::string name = fileName;
    if (name.find('\\') == std::string::npos && name.find('/') == std::string::npos) {
        // applicationDirPath() needs an application object; without one the folder comes from the
        // link to the running executable.
        const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        std::string folder = dir.toStdString();
        if (folder.empty()) {
            char self[4096];
            const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                // readlink does not end the text with a null, so the length it returned is used.
                folder.assign(self, static_cast<size_t>(n));
                folder = folder.substr(0, folder.rfind('/'));
            }
        }
        name = folder + "/" + name;
    }
    const std::string hostPath = IsDriveForm(name) ? browse::LibraryPath(name) : name;
    if (hostPath.empty())
        return false;
    vFILE file(vSTRING(hostPath), vFILE::kRead, 0);
    if (file.Status() != 0)
        return false;
    const auto bytes = file.Contents();
    // The 14-byte file header is not checked; the packed bitmap follows it.
    oDIB dib;
    // The size test must come first: it makes sure that the 14 bytes to skip exist and that a
    // 40-byte bitmap header can follow. Up to this point a failure leaves the caller's bitmap
    // untouched.
    if (bytes.size() < 14 + 40 || dib.ReadPacked(bytes.subspan(14)) != tvg::Status::Ok)
        return false;
    QImage image = dib.ToImage();
    if (image.isNull())
        return false;
    // On a true-colour screen the shared palette leaves the colours as they are.
    bitmap = image.convertToFormat(QImage::Format_RGB32);
    return !bitmap.isNull();
}
