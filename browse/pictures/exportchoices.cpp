#include "browse/pictures/exportchoices.h"

#include "platform/ui/ui.h"

#include <algorithm>

namespace {

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

size_t LastSeparator(const std::string& path) {
    const size_t back = path.rfind('\\'), slash = path.rfind('/');
    if (back == std::string::npos)
        return slash;
    if (slash == std::string::npos)
        return back;
    return std::max(back, slash);
}

// The position of the extension's "." in the last component, or npos.
size_t ExtensionDot(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = LastSeparator(path);
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return std::string::npos;
    return dot;
}

} // namespace

CExportChoices::CExportChoices(CPictureServices& services, const std::string& sourcePath,
                               int controlResolution)
    : m_services(services) {
    const size_t dot = sourcePath.rfind('.');
    if (dot != std::string::npos)
        m_sourceExtension = Upper(sourcePath.substr(dot + 1));
    m_lineArt = services.IsPictureOfClass(sourcePath, "LAF", false);
    m_multiResolution = services.IsPictureOfClass(sourcePath, "FPX", false) ||
                        services.IsPictureOfClass(sourcePath, "PCD", false);
    m_showResolution = m_lineArt || m_multiResolution;

    if (m_multiResolution) {
        platform::ui::WaitCursor wait;
        // The levels are the file's own, asked of a filter of its format made for the purpose.
        std::unique_ptr<oFILTER> filter;
        const auto infos = oFILTERLIST::Infos();
        for (size_t i = 0; i < infos.size() && !filter; ++i)
            if (m_sourceExtension == infos[i].id)
                filter = oFILTERLIST::CreateFilter(static_cast<int>(i));
        if (filter && filter->Type() == oFILTER_BITMAP) {
            auto* bitmap = static_cast<oBMFILTER*>(filter.get());
            const int count = bitmap->GetResolutionCount(vSTRING(browse::LibraryPath(sourcePath)));
            for (int i = 0; i < count; ++i)
                m_resolutions.push_back(bitmap->GetResolution(i));
        }
        const int wanted = controlResolution == -1 ? kMultiResolutionInitial : controlResolution;
        // A level the file lacks would leave nothing selected and the export at the smallest
        // size; the largest level there is stands in for it.
        m_initialResolution =
            m_resolutions.empty() ? -1 : std::clamp(wanted, 0, static_cast<int>(m_resolutions.size()) - 1);
    } else if (m_lineArt) {
        m_resolutions.assign(std::begin(kLineArtSizes), std::end(kLineArtSizes));
        m_initialResolution = kLineArtInitial;
    }

    oFILTERLIST& list = services.FilterList();
    for (int i = 0; i < list.GetNoItems(); ++i) {
        const oFILTER* filter = list[i];
        const std::string id = filter->GetID();
        const bool own = id == m_sourceExtension;
        if (!(own || filter->DoesExport()))
            continue;
        if (!(m_lineArt || own || filter->Type() == oFILTER_BITMAP || id == "WMF"))
            continue;
        // A format the list holds twice (two readers of one extension) is offered once.
        if (std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end())
            continue;
        m_ids.push_back(id);
        m_descriptions.push_back(filter->GetDescription());
        m_filterText += filter->GetDescription();
        m_filterText += '\0';
        m_filterText += "*." + id;
        m_filterText += '\0';
        if (own && m_selectedType == 0)
            m_selectedType = static_cast<int>(m_ids.size());
    }
    m_filterText += '\0';
}

int CExportChoices::TypeIndex(const std::string& id) const {
    const auto it = std::find(m_ids.begin(), m_ids.end(), id);
    return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
}

bool CExportChoices::ResolutionEnabledFor(const std::string& id) const {
    if (!m_showResolution || id == m_sourceExtension)
        return false;
    if (m_multiResolution)
        return true;
    const oFILTER_INFO* info = oFILTERLIST::InfoFor(id.c_str());
    return m_lineArt && info && info->type == oFILTER_BITMAP;
}

std::string CExportChoices::ReplaceExtension(const std::string& name, const std::string& id) {
    const size_t dot = ExtensionDot(name);
    return dot == std::string::npos ? name : name.substr(0, dot + 1) + id;
}

std::string CExportChoices::FinalPath(const std::string& path, const std::string& id) {
    const std::string suffix = "." + id;
    if (ExtensionDot(path) == std::string::npos || path.size() < suffix.size() ||
        Upper(path.substr(path.size() - suffix.size())) != Upper(suffix))
        return path + suffix;
    return path;
}
