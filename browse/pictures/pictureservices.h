#pragma once

#include "tvg/filterlist.h"
#include "tvg/picture.h"
#include "tvg/progress.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>

/// Who hears how far a conversion has got: the control, which passes the three notices on to
/// its preview list.
class CProgressTarget {
public:
    virtual ~CProgressTarget() = default;
    virtual void OnProgressBegin() = 0;
    virtual void OnProgressPercent(unsigned percent) = 0;
    virtual void OnProgressEnd() = 0;
};

/// The progress reporter attached to a filter during one LoadPicture: reports begin, per cent
/// at most every 250 ms, and end to the target, and stops the conversion when a press of the
/// left mouse button is waiting.
class CProgress : public oPROGRESS {
public:
    explicit CProgress(CProgressTarget* target) : m_target(target) {}

    void oStart() override;
    void oEnd() override;
    bool oQuery() override { return false; }
    bool oCheckInterrupt() override;
    void oUpdate(uint32_t value) override;

    /// Milliseconds between per-cent reports.
    static constexpr uint64_t kReportIntervalMs = 250;
    /// The clock (milliseconds) the reporter stamps with; tests replace it.
    static void SetClockForTesting(uint64_t (*clock)());

private:
    CProgressTarget* m_target;
    uint64_t m_lastReport = 0;
};

/// The picture services of the browse module: classification, loading, rendering, fitting and
/// the loading of plain bitmap files for the user interface.
class CPictureServices {
public:
    /// Picture kinds: the filter type that read the file.
    enum Kind : int { kKindNone = 0, kKindLineArt = 1, kKindBitmap = 2, kKindEps = 3 };
    /// LoadPicture results.
    enum LoadResult : int { kConverted = 0, kInterrupted = 1, kFailed = 2 };
    /// Resolution asking for the automatic choice.
    static constexpr int kAutoResolution = -1;
    /// The longest path handed to the library, in bytes (the working buffer holds 1024).
    static constexpr size_t kMaxPath = 1023;

    CPictureServices();
    ~CPictureServices();

    /// Whether the file is a picture of the class: "PCF" any format a filter reads, "BMF" a
    /// bitmap format, "LAF" a line-art format, anything else a filter ID (exact). By content,
    /// the file is opened and recognised; otherwise its extension is compared with the IDs.
    bool IsPictureOfClass(const std::string& path, const std::string& classCode, bool byContent);

    /// Reads the picture into bitmap (kinds 2 and 3) or metafile (kind 1); kind receives the
    /// filter type (0 when none). Resolution -1 chooses automatically; any other is handed to the
    /// filter. For a metafile of several pictures (CGM) it is the picture's index, the first
    /// (0) by default. Never throws.
    int LoadPicture(CProgressTarget* target, const std::string& path, oDIB& bitmap, vMETAFILE& metafile,
                    int& kind, int resolution = kAutoResolution);

    /// Paints the picture fitted into target (which keeps its size) from the top-left corner on
    /// white; painted receives the fitted size (0 x 0 for unknown kinds).
    void RenderPicture(QImage& target, int kind, const oDIB& bitmap, const vMETAFILE& metafile,
                       QSize& painted);

    /// The rectangle, from (0, 0), of a width x height picture scaled to fit a box.
    static vRECT FitToBox(int64_t width, int64_t height, int64_t boxWidth, int64_t boxHeight);

    /// Loads a plain .bmp file; a name without "\" or "/" is taken relative to the program's
    /// folder. The pixels go onto the shared palette as a screen bitmap would.
    bool LoadBitmapFile(const std::string& fileName, QImage& bitmap);

    /// The index of the resolution the automatic choice takes, or -1 to keep the filter's own:
    /// the smallest (by width, then height) of those wider or taller than 128.
    static int ChooseResolution(oBMFILTER& filter, const std::string& path);

    /// The filter list (built on first use).
    oFILTERLIST& FilterList();
    /// The filter the last classification by extension matched.
    const oFILTER* CachedExtensionFilter() const { return m_extensionFilter; }

    /// Why the last LoadPicture failed, in a few words ("too large", "truncated data", "not a
    /// regular file", ...); empty after a success.
    const std::string& LastFailure() const { return m_lastFailure; }

    /// The progress target of the conversion running now, if any.
    CProgressTarget* ProgressTarget() const { return m_progressTarget; }

private:
    std::unique_ptr<oFILTERLIST> m_filterList;
    oFILTER* m_extensionFilter = nullptr;
    CProgressTarget* m_progressTarget = nullptr;
    std::string m_lastFailure;
};

namespace browse {
/// A path the library can open: a drive-form path ("C:\x") becomes its host path; others are kept.
/// Empty when the path is too long or cannot be mapped.
std::string LibraryPath(const std::string& path);
} // namespace browse
