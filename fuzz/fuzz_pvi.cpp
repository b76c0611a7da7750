// An index file as a writable and as a static cache read it; whatever is loaded must be looked up,
// recycled and written back as an index that reads again.
#include "browse/cache/previewcache.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    for (bool isStatic : {false, true}) {
        // The data file does not exist: nothing may be read or written outside memory.
        CPreviewCache c("/nonexistent/kvt-fuzz.pvi", "/nonexistent/kvt-fuzz.pvd", isStatic ? "C:\\ROOT" : "",
                        isStatic);
        c.LoadIndexBytes(bytes);
        for (const CPreviewCacheFolder* f = c.Folders().Front(); f; f = CPreviewFolderList::Next(f)) {
            if (f->entries.Empty())
                abort(); // folders without entries are dropped
        }
        // The last entry of the last folder is found again, unless an earlier record of the same
        // folder hides it (a lookup searches the first matching record only) or its texts were not
        // stored in normal form.
        if (const CPreviewCacheFolder* f = c.Folders().Back()) {
            const CPreviewCacheEntry* e = f->entries.Back();
            bool unique = true;
            for (const CPreviewCacheFolder* g = c.Folders().Front(); g != f; g = CPreviewFolderList::Next(g))
                unique = unique &&
                         !(g->folderText == f->folderText && (isStatic || g->volumeLabel == f->volumeLabel));
            for (const CPreviewCacheEntry* d = f->entries.Front(); d != e; d = CPreviewEntryList::Next(d))
                unique = unique && d->fileName != e->fileName;
            std::string folder = c.GetFolderPath(f);
            bool normal = cache::UpperCase(e->fileName) == e->fileName &&
                          cache::NormaliseFolder(folder) == folder &&
                          (!isStatic || f->folderText.empty() || f->folderText[0] != '\\');
            if (unique && normal && c.Lookup(f->volumeLabel, folder, e->fileName) != e)
                abort();
        }
        c.CreateEntry("LABEL", "C:\\ROOT\\NEW", "NEW.BMP");
        cache::IndexFile again;
        if (cache::ParseIndex(c.IndexBytes(), again) != cache::Status::Ok)
            abort();
    }
    return 0;
}
