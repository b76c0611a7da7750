#pragma once

#include "browse/pictures/pictureservices.h"

#include <QImage>

#include <cstdint>
#include <string>

/// What ExportPicture is asked to do: read the source, write the target through the filter of
/// the ID, rasterising line art at the width and height for a bitmap target.
struct ExportRequest {
    CProgressTarget* control = nullptr; ///< hears the reading's progress; may be null
    std::string target;                 ///< drive form or host path
    std::string id;                     ///< the target filter's ID ("PNG", "WMF", ...)
    int width = 0;                      ///< raster size for line art going to a bitmap format
    int height = 0;
    std::string source;
    int resolution = CPictureServices::kAutoResolution;
};

/// The export pipeline. Every target is written to a temporary file beside it and renamed over
/// it only when complete, so a failed export leaves no partial file and keeps the one it would
/// have replaced.
class CPictureExport {
public:
    /// Filter status of a target that could not be created or has no filter.
    static constexpr int kStatusNoTarget = 6;

    explicit CPictureExport(CPictureServices& services) : m_services(services) {}

    /// The whole export: a copy when the source is already in the target's format, else read and
    /// write (rasterised or wrapped as the two formats need). True on success.
    bool ExportPicture(const ExportRequest& request);

    /// Writes the bitmap (bitmap filters) or the metafile (line-art filters) through the first
    /// filter whose ID equals id; 0 on success, the filter's status or 6.
    int WritePicture(const std::string& target, const std::string& id, const oDIB& bitmap,
                     const vMETAFILE& metafile);

    /// Renders the metafile at twice the fitted size and reduces it for the target: 8 bits on
    /// the shared palette for GIF, 24 bits otherwise.
    bool RasterizeForExport(const std::string& target, const std::string& id, const vMETAFILE& metafile,
                            int width, int height);

    /// Places the bitmap in a metafile whose size on paper follows the bitmap's resolution.
    bool WrapBitmapAsMetafile(const std::string& target, const std::string& id, const oDIB& bitmap);

    /// The metafile WrapBitmapAsMetafile writes (tests look at its extents).
    static void BitmapAsMetafile(const oDIB& bitmap, vMETAFILE& metafile);

    /// The raster size for line art of physical size (w, h) asked to fit width x height.
    static void FitRaster(int64_t w, int64_t h, int& width, int& height);

    /// Copies file to file through a temporary beside the target; true when complete.
    static bool CopyFile(const std::string& source, const std::string& target);

    /// Why the last export failed, in a few words; empty after a success.
    const std::string& LastFailure() const { return m_lastFailure; }

private:
    CPictureServices& m_services;
    std::string m_lastFailure;
};

/// Halves a supersampled rendering (2W x 2H, any format) into bottom-up DIB rows at dest, each
/// padded to 4 bytes. Each output pixel averages a 2 x 2 block. At 24 bits the averages are
/// written as BGR; any other depth becomes 8 and the averages are dithered onto the shared
/// palette's 6 x 6 x 6 cube with Floyd-Steinberg error diffusion.
void ReduceSupersampled(const QImage& bitmap, uint8_t* dest, int& bitCount);
