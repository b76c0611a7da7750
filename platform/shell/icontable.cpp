#include "platform/shell/icontable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPolygon>
#include <QStyle>

namespace platform::shell {
namespace {

constexpr const char* kLinkSuffix = "+link";

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Draws the shortcut arrow into the bottom-left corner of every size of an icon.
QIcon WithLinkArrow(const QIcon& base) {
    QIcon out;
    for (int side : {16, 32}) {
        // Each size on an image of exactly that size: an icon that only comes in 16 pixels
        // would otherwise give its one image for both sizes, and the 32-pixel arrow would land
        // outside it and replace the 16-pixel one.
        QImage pixmap =
            base.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!pixmap.isNull() && pixmap.size() != QSize(side, side))
            pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (pixmap.isNull()) {
            pixmap = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
            pixmap.fill(Qt::transparent);
        }
        QPainter painter(&pixmap);
        const int box = side / 2;
        const QRect r(0, side - box, box, box);
        painter.fillRect(r, Qt::white);
        painter.setPen(Qt::black);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::black, side >= 32 ? 2 : 1);
        painter.setPen(pen);
        const QPoint from(r.left() + box / 4, r.bottom() - box / 4);
        const QPoint to(r.right() - box / 4, r.top() + box / 4);
        painter.drawLine(from, to);
        painter.drawLine(to, QPoint(to.x() - box / 3, to.y()));
        painter.drawLine(to, QPoint(to.x(), to.y() + box / 3));
        painter.end();
        out.addPixmap(QPixmap::fromImage(pixmap));
    }
    return out;
}

} // namespace

IconTable& IconTable::Instance() {
    static IconTable table;
    return table;
}

IconTable::IconTable() {
    // Index 0 is the plain document, so a failed lookup still draws something sensible.
    IndexOf("file");
}

int IconTable::IndexOf(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(key);
    if (it != m_index.end())
        return it->second;
    const int index = static_cast<int>(m_keys.size());
    m_keys.push_back(key);
    m_index.emplace(key, index);
    return index;
}

std::string IconTable::Key(int index) const {
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_keys.size())
        return {};
    return m_keys[static_cast<size_t>(index)];
}

int IconTable::Count() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_keys.size());
}

QIcon IconTable::Icon(int index) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const std::string key = Key(index);
    if (key.empty())
        return {};
    {
        std::lock_guard lock(m_mutex);
        auto it = m_icons.find(index);
        if (it != m_icons.end())
            return it->second;
    }
    QIcon icon = Load(key);
    std::lock_guard lock(m_mutex);
    m_icons.emplace(index, icon);
    return icon;
}

QPixmap IconTable::Pixmap(int index, bool small) {
    const int side = small ? 16 : 32;
    QPixmap pixmap = Icon(index).pixmap(side, side);
    // Some icons only come in 16 pixels; the large list still wants 32.
    if (!pixmap.isNull() && pixmap.width() != side)
        pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

namespace {

// A desktop session tells Qt its icon theme and where themes live; a bare window manager or the
// off-screen platform tells it neither, and every file would get the same generic icon. Then the
// freedesktop folders are searched and the theme every desktop ships stands in.
bool ChooseIconTheme() {
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != "hicolor")
        return true;
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs{QDir::homePath() + "/.local/share"};
    if (const QByteArray home = qgetenv("XDG_DATA_HOME"); !home.isEmpty())
        dataDirs.front() = QString::fromLocal8Bit(home);
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    dataDirs += QString::fromLocal8Bit(dirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dirs)
                    .split(':', Qt::SkipEmptyParts);
    for (const QString& dir : dataDirs)
        if (!paths.contains(dir + "/icons") && QDir(dir + "/icons").exists())
            paths << dir + "/icons";
    QIcon::setThemeSearchPaths(paths);
    for (const QString& dir : paths)
        if (QFile::exists(dir + "/Adwaita/index.theme")) {
            QIcon::setThemeName("Adwaita");
            break;
        }
    return true;
}

} // namespace

QIcon IconTable::Load(const std::string& key) const {
    if (EndsWith(key, kLinkSuffix))
        return WithLinkArrow(Load(key.substr(0, key.size() - std::char_traits<char>::length(kLinkSuffix))));

    // Theme names first; the widget style's standard icons when the theme has none.
    QString themeName;
    QString genericName;
    QStyle::StandardPixmap standard = QStyle::SP_FileIcon;
    if (key == "folder") {
        themeName = "folder";
        standard = QStyle::SP_DirClosedIcon;
    } else if (key == "folder-open") {
        themeName = "folder-open";
        standard = QStyle::SP_DirOpenIcon;
    } else if (key == "computer") {
        themeName = "computer";
        standard = QStyle::SP_ComputerIcon;
    } else if (key == "desktop") {
        themeName = "user-desktop";
        standard = QStyle::SP_DesktopIcon;
    } else if (key == "drive-harddisk") {
        themeName = "drive-harddisk";
        standard = QStyle::SP_DriveHDIcon;
    } else if (key == "drive-removable-media") {
        themeName = "drive-removable-media";
        standard = QStyle::SP_DriveFDIcon;
    } else if (key == "media-optical") {
        themeName = "media-optical";
        standard = QStyle::SP_DriveCDIcon;
    } else if (key == "drive-remote") {
        themeName = "folder-remote";
        standard = QStyle::SP_DriveNetIcon;
    } else if (key.rfind("mime:", 0) == 0) {
        const std::string names = key.substr(5);
        const size_t bar = names.find('|');
        themeName = QString::fromStdString(names.substr(0, bar));
        if (bar != std::string::npos)
            genericName = QString::fromStdString(names.substr(bar + 1));
    }

    static const bool kThemeChosen = ChooseIconTheme();
    (void)kThemeChosen;
    QIcon icon;
    if (!themeName.isEmpty())
        icon = QIcon::fromTheme(themeName);
    if (icon.isNull() && !genericName.isEmpty())
        icon = QIcon::fromTheme(genericName);
    if (icon.isNull()) {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            icon = app->style()->standardIcon(standard);
    }
    return icon;
}

} // namespace platform::shell
