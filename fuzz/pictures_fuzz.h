#pragma once

// Shared by the picture fuzz targets: run one filter over the input as the picture services
// do, then render what came out, so that the renderer sees whatever a reader lets through.
#include "tvg/decodehint.h"
#include "tvg/device.h"
#include "tvg/filterlist.h"
#include "tvg/filters/eps.h"
#include "tvg/storeddepth.h"

#include <QGuiApplication>
#include <QPainter>

namespace fuzzpictures {

inline void EnsureGui() {
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

inline oFILTER* Filter(const char* id) {
    static oFILTERLIST list;
    return list.Find(id);
}

inline int Run(const char* id, const uint8_t* data, size_t size) {
    EnsureGui();
    oFILTER* filter = Filter(id);
    vMEMSTREAM stream(data, size);
    QImage target(48, 48, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    if (filter->Type() == oFILTER_LINEART) {
        vMETAFILE mf;
        vARCHIVE archive(stream);
        if (static_cast<oLAFILTER*>(filter)->Convert(archive, &mf) == oFILTER_OK)
            vDEVICE(&painter).DrawMetafile(mf, vRECT{0, 0, 48, 48});
        return 0;
    }
    oMEMDIB dib(0);
    oFILTER_STATUS s;
    if (filter->Type() == oFILTER_EPS) {
        // The interpreter is a program of its own; what is fuzzed here is our reading of the
        // file's sections and previews.
        EPSFILTER::SetGhostscript("");
        s = static_cast<EPSFILTER*>(filter)->Convert(stream, dib);
    } else {
        // The depth `picture info` reports is read from the header on its own.
        (void)tvg::StoredBitCount(id, {data, size});
        s = static_cast<oBMFILTER*>(filter)->Convert(stream, dib);
        // Again as the preview maker reads: readers that shrink while decoding take other paths.
        vMEMSTREAM again(data, size);
        oMEMDIB small(0);
        tvg::DecodeSizeHint hint(8, 8);
        static_cast<oBMFILTER*>(filter)->Convert(again, small);
    }
    if (s == oFILTER_OK) {
        oDIBCONTEXT context{{dib.Width(), dib.Height()}, {0, 0, 48, 48}, oDIBCONTEXT::kModeSmoothWhole};
        vDEVICE(&painter).DrawDIB(dib, context, 0, 0);
    }
    return 0;
}

} // namespace fuzzpictures
