#pragma once

#include "tvg/filter.h"

#include <memory>

/// Computer Graphics Metafiles, binary and clear-text encoded, read into a vMETAFILE (one picture,
/// the first unless another is chosen: lines, polygons, polygon sets, rectangles, circles,
/// ellipses, arcs, text, cell arrays, indexed and direct colour, integer and real coordinates);
/// written in the binary encoding, with a colour table when the picture's colours fit one.
class CGMFILTER : public oLAFILTER {
public:
    using oLAFILTER::oLAFILTER;
    static bool Plausible(std::span<const uint8_t> data);
    static std::unique_ptr<oFILTER> Create(const oFILTER_INFO& info) {
        return std::make_unique<CGMFILTER>(info);
    }

    /// How many pictures the metafile holds.
    static int PictureCount(std::span<const uint8_t> data);
    /// The picture the next reads draw, 0 being the first; a file without it fails to read.
    void SetPicture(int index) { m_picture = index; }
    int Picture() const { return m_picture; }

protected:
    tvg::Status Read(std::span<const uint8_t> data, vMETAFILE& out) override;
    tvg::Status Write(const vMETAFILE& in, vSTREAM& out) override;

private:
    int m_picture = 0;
};
