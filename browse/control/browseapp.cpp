#include "browse/control/browseapp.h"

#include "browse/cache/previewcachemanager.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"
#include "tvg/picture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The palette is the library's; the module hands out a handle that names it and never frees it.
constexpr uint32_t kScreenPaletteHandle = 0x0B5E0001;

} // namespace

CBrowseApp& CBrowseApp::Instance() {
    static CBrowseApp app;
    return app;
}

CBrowseApp::CBrowseApp() {
    InitInstance();
}

CBrowseApp::~CBrowseApp() {
    ExitInstance();
}

void CBrowseApp::InitInstance() {
    platform::ui::AddStrings(
        {{1, "KVT Browse Control"},
         {2, "KVT Browse Property Page"},
         {100, "General"},
         {kIdsTempPicture, "Picture"},
         {215, "Insert Disk"},
         {216, "The file or foIder that the shortcut refers to is unavailable.\n\n%s\n\nInsert the "
               "'%s' disk and try again."},
         {217, "The file or foIder that the shortcut refers to is unavailable.\n\n%s\n\nMake sure "
               "that the appropriate disk is inserted and try again."},
         {224, "Drag & Drop Assistant"},
         {225, "You have dropped the same picture twice onto the same application.  This could be due to "
               "the application not being able to handle the picture's format.\n\nDo you want to drop "
               "pictures in a more generic format for this application?"},
         {226, "An error occurred whilst exporting the picture.\n\nEnsure that there is sufficient free "
               "disk space and try again."},
         {227, "Edit"},
         {228, "There is no application associated with this type of file."}});
    // The caches draw the stamps of their entries from the C library's generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_palette = &vSCREEN::Palette();
    m_paletteHandle = kScreenPaletteHandle;
    // Drag and drop leaves its rendered files behind when the receiver kept them open.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
    const std::string name = platform::ui::LoadString(kIdsTempPicture);
    for (const char* ext : {".wmf", ".bmp"})
        std::remove((temp + "/" + name + ext).c_str());
}

void CBrowseApp::ExitInstance() {
    m_palette = nullptr;
    m_cacheManager.reset();
}

CPreviewCacheManager* CBrowseApp::CacheManager(bool create) {
    if (!m_cacheManager && create)
        m_cacheManager = std::make_unique<CPreviewCacheManager>(
            platform::Registry::Default(), platform::shell::Namespace::Current(), MakeModulePictureSource());
    return m_cacheManager.get();
}
