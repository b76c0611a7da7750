#include "browse/cache/previewcachemanager.h"

namespace {

// FIXME: load and render through the module's picture services once they are built in; until
// then no file counts as a picture and nothing is converted.
class NoPictures : public CPreviewPictureSource {
public:
    bool IsPicture(const std::string&) override { return false; }
    int LoadAndRender(CPreviewCacheClient*, const std::string&, QImage&, QSize&) override { return kFailed; }
};

} // namespace

std::unique_ptr<CPreviewPictureSource> MakeModulePictureSource() {
    return std::make_unique<NoPictures>();
}
