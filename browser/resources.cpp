/*
 * Makes the embedded artwork and the numbered strings available once per process, and finds
 * shipped files on disk by trying two places relative to the executable.
 */
#include "browser/resources.h"

#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QFileInfo>

// Has to stay outside any namespace, because Q_INIT_RESOURCE declares the generated initialiser
// where it is used.
static void InitResources() {
    // The program's artwork lives in a static library, whose resources are not registered by
    // themselves.
    Q_INIT_RESOURCE(browser);
}

void AddBrowserStrings() {
    // The flag is not synchronised, so first calls must not overlap between threads.
    static bool added = false;
    if (added)
        return;
    added = true;
    InitResources();
    platform::ui::AddStrings({
        {100, "Alle Bilddateitypen"},
        {101, "Create a cache for all the picture files within\n%s"},
        {102, "Create Static Cache"},
        {103, "The following files have been created:\n  'C:\\StaticCache.pvi' - cache index file\n  "
              "'C:\\StaticCache.pvd' - cache date file\n  'C:\\StaticCache.log' - log file"},
        {106, "corvale Picture Browser"},
        {108, "Schließen"},
        {115, "Alle Vektorgrafiken"},
        {116, "Alle Bitmap-Grafiken"},
        {200, "Der Pfad des Bildes ist zu lang, um ihn zu übergeben:\n%s"},
        {13129, "Übergeordneter Ordner"},
        {13130, "Hauptordner"},
        {13131, "Ansicht ändern"},
    });
}

std::string BrowserResourcePath(const std::string& name) {
    // Qt knows this folder only once the application object exists.
    const QString dir = QCoreApplication::applicationDirPath();
    // The order decides when both places hold the file: the one beside the program wins.
    for (const QString& candidate : {dir + "/" + QString::fromStdString(name),
                                     dir + "/../share/kvt/browser/" + QString::fromStdString(name)}) {
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).absoluteFilePath().toStdString();
    }
    return {};
}
