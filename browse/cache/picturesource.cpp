#include "browse/cache/previewcachemanager.h"

#include "browse/pictures/pictureservices.h"
#include "tvg/decodehint.h"

namespace {

// The module's picture services as the cache manager uses them: classification by content and
// a load at the automatic resolution, rendered into the 256 x 256 preview bitmap.
class ModulePictures : public CPreviewPictureSource, private CProgressTarget {
public:
    bool IsPicture(const std::string& path) override {
        return m_services.IsPictureOfClass(path, "PCF", true);
    }

    int LoadAndRender(CPreviewCacheClient* client, const std::string& path, QImage& target,
                      QSize& painted) override {
        oMEMDIB bitmap(0);
        vMETAFILE metafile;
        int kind = CPictureServices::kKindNone;
        int result;
        {
            // Readers that can decode at a reduced scale decode no more than the preview needs.
            tvg::DecodeSizeHint hint(target.width(), target.height());
            m_client = client;
            result = m_services.LoadPicture(client ? this : nullptr, path, bitmap, metafile, kind,
                                            CPictureServices::kAutoResolution);
            m_client = nullptr;
        }
        if (result != CPictureServices::kConverted)
            return result == CPictureServices::kInterrupted ? kInterrupted : kFailed;
        m_services.RenderPicture(target, kind, bitmap, metafile, painted);
        return kConverted;
    }

private:
    void OnProgressBegin() override {
        if (m_client)
            m_client->OnConversionBegin();
    }
    void OnProgressPercent(unsigned percent) override {
        if (m_client)
            m_client->OnConversionProgress(int(percent));
    }
    void OnProgressEnd() override {
        if (m_client)
            m_client->OnConversionEnd();
    }

    CPictureServices m_services;
    CPreviewCacheClient* m_client = nullptr;
};

} // namespace

std::unique_ptr<CPreviewPictureSource> MakeModulePictureSource() {
    return std::make_unique<ModulePictures>();
}
