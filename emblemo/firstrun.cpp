#include "emblemo/firstrun.h"

#include "platform/automation/registration.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// A program of the suite: beside the pilot's build folder, installed in bin, or on the PATH.
std::string FindProgram(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/../" + name + "/" + name, dir + "/../../../bin/" + name}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath().toStdString();
    }
    return QStandardPaths::findExecutable(name).toStdString();
}

bool ServerProgramExists(platform::Registry& registry, const std::string& progId) {
    const auto clsid = platform::automation::ClsidFromProgId(registry, progId);
    if (!clsid)
        return false;
    const auto cls = platform::automation::ReadClass(registry, *clsid);
    return cls && QFileInfo(QString::fromStdString(cls->server)).isExecutable();
}

} // namespace

void WriteEmblemoFirstRunDefaults(platform::Registry& registry, const std::string& progId) {
    if (!ServerProgramExists(registry, progId)) {
        const std::string drawing = FindProgram("quarnel");
        if (!drawing.empty())
            QProcess::execute(QString::fromStdString(drawing), {"--regserver"});
    }
    platform::shell::FirstRunOptions options;
    options.browserProgram = FindProgram("browser");
    platform::shell::WriteFirstRunDefaults(registry, platform::shell::Namespace::Current(), options);
}
