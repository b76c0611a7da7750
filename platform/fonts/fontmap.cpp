#include "platform/fonts/fontmap.h"

#include <QFile>
#include <QFontDatabase>
#include <QXmlStreamReader>

#include <algorithm>

static void InitFontMapResource() {
    Q_INIT_RESOURCE(fontmap);
}

namespace platform::fonts {

namespace {

QString Folded(const std::string& s) {
    return QString::fromStdString(s).toCaseFolded();
}

// Qt names a family that several foundries make "Nimbus Sans [urw]"; the family is asked for by
// its name alone.
QString WithoutFoundry(const QString& family) {
    if (family.endsWith(u']')) {
        const qsizetype open = family.lastIndexOf(u" [");
        if (open > 0)
            return family.left(open);
    }
    return family;
}

QStringList InstalledFamilies() {
    QStringList list;
    for (const QString& f : QFontDatabase::families()) {
        const QString name = WithoutFoundry(f);
        if (!list.contains(name))
            list << name;
    }
    return list;
}

// Folded names of the installed families, taken once: fonts are not installed while we run.
const QStringList& InstalledFolded() {
    static const QStringList families = [] {
        QStringList list;
        for (const QString& f : InstalledFamilies())
            list << f.toCaseFolded();
        return list;
    }();
    return families;
}

} // namespace

std::vector<FontAlias> ParseFontMap(const std::string& xml) {
    std::vector<FontAlias> aliases;
    QXmlStreamReader in(QByteArray::fromStdString(xml));
    FontAlias current;
    bool inAlias = false, inPrefer = false;
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartElement:
            if (in.name() == u"alias") {
                inAlias = true;
                current = {};
            } else if (inAlias && in.name() == u"prefer") {
                inPrefer = true;
            } else if (inAlias && in.name() == u"family") {
                const std::string text = in.readElementText().trimmed().toStdString();
                if (inPrefer && current.family.empty())
                    current.family = text;
                else if (!inPrefer && current.name.empty())
                    current.name = text;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (in.name() == u"prefer") {
                inPrefer = false;
            } else if (in.name() == u"alias") {
                if (!current.name.empty() && !current.family.empty())
                    aliases.push_back(current);
                inAlias = false;
            }
            break;
        default:
            break;
        }
    }
    // A broken file maps nothing rather than a part chosen by where it broke.
    if (in.hasError())
        aliases.clear();
    return aliases;
}

const std::vector<FontAlias>& ShippedFontMap() {
    static const std::vector<FontAlias> map = [] {
        InitFontMapResource();
        QFile f(":/platform/fonts/kvt-fonts.conf");
        if (!f.open(QIODevice::ReadOnly))
            return std::vector<FontAlias>{};
        return ParseFontMap(f.readAll().toStdString());
    }();
    return map;
}

bool FamilyInstalled(const std::string& family) {
    return InstalledFolded().contains(Folded(family));
}

std::string ResolveFamily(const std::string& name) {
    const QString folded = Folded(name);
    for (const FontAlias& a : ShippedFontMap()) {
        if (Folded(a.name) == folded && FamilyInstalled(a.family))
            return a.family;
    }
    return name;
}

std::vector<std::string> AvailableFamilies() {
    QStringList names = InstalledFamilies();
    for (const FontAlias& a : ShippedFontMap()) {
        if (FamilyInstalled(a.family))
            names << QString::fromStdString(a.name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    std::vector<std::string> out;
    for (const QString& n : names) {
        if (out.empty() || QString::fromStdString(out.back()).compare(n, Qt::CaseInsensitive) != 0)
            out.push_back(n.toStdString());
    }
    return out;
}

} // namespace platform::fonts
