#include "browse/shell/shellpath.h"

#include "platform/shell/linktarget.h"
#include "platform/ui/ui.h"

#include <cctype>
#include <mutex>

using platform::shell::Folder;
using platform::shell::ItemIdList;
using platform::shell::Namespace;

namespace browse {

void AddShellStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ui::AddStrings({
            {101, "Desktop"},
            {207, "Please insert the CD-ROM disk labeled\n'%s'"},
        });
    });
}

} // namespace browse

namespace {

constexpr uint8_t kStatusFilled = 0x80;
constexpr size_t kMaxDisplayName = 259;
constexpr size_t kMaxFileTitle = 256;

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string Limited(std::string text, size_t max) {
    if (text.size() <= max)
        return text;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// The file name part of a path, as the system's file-title function gives it.
std::string FileTitle(const std::string& path) {
    const size_t sep = path.find_last_of("\\/:");
    return Limited(sep == std::string::npos ? path : path.substr(sep + 1), kMaxFileTitle);
}

const ItemIdList& MyComputerItems() {
    // Asked of the shell once and kept for the process.
    static const ItemIdList items = [] {
        auto parsed = Namespace::Current().ParseDisplayName(platform::shell::kMyComputerParsingName);
        return parsed ? *parsed : ItemIdList::MyComputer();
    }();
    return items;
}

} // namespace

CShellPath::CShellPath() = default;

CShellPath::CShellPath(const std::string& path) {
    m_path = Trimmed(path);
    if (m_path.empty())
        return;
    Namespace& ns = Namespace::Current();
    // A host path given by a person is kept in its drive form, which every other part expects.
    if (m_path[0] == '/') {
        if (auto driveForm = ns.ToDriveForm(m_path))
            m_path = *driveForm;
    }
    if (auto items = ns.ParseDisplayName(m_path))
        m_items = std::move(*items);
}

CShellPath::CShellPath(const ItemIdList* items) {
    if (!items)
        return;
    m_items = *items;
    m_path = GetDisplayName(kForParsing);
}

CShellPath::CShellPath(const ItemIdList& items, std::shared_ptr<Folder> parentFolder)
    : m_items(items), m_parentFolder(std::move(parentFolder)) {
    m_path = GetDisplayName(kForParsing);
}

const platform::shell::FileStatus& CShellPath::Status() const {
    if (!(m_status.attribute & kStatusFilled)) {
        platform::shell::FileStatus status;
        if (!m_path.empty() && Namespace::Current().GetStatus(m_path, status))
            m_status = status;
        m_status.attribute |= kStatusFilled;
    }
    return m_status;
}

std::shared_ptr<Folder> CShellPath::ParentFolder() const {
    if (m_parentFolder || !m_items)
        return m_parentFolder;
    std::shared_ptr<Folder> folder = Namespace::Current().Desktop();
    const int n = m_items->Count();
    for (int i = 0; i + 1 < n; ++i) {
        // A step that fails keeps the folder reached so far.
        if (auto child = folder->BindToChild(m_items->ItemAt(i)))
            folder = std::move(child);
    }
    m_parentFolder = std::move(folder);
    return m_parentFolder;
}

std::shared_ptr<Folder> CShellPath::SelfFolder() const {
    if (m_selfFolder || !m_items)
        return m_selfFolder;
    if (m_items->IsDesktop()) {
        m_selfFolder = Namespace::Current().Desktop();
    } else if (auto parent = ParentFolder()) {
        m_selfFolder = parent->BindToChild(m_items->Last());
    }
    return m_selfFolder;
}

bool CShellPath::IsFolder() const {
    if (ItemCount() == 0)
        return true;
    auto parent = ParentFolder();
    return parent && (parent->GetAttributesOf(m_items->Last(), platform::shell::kAttrFolder) &
                      platform::shell::kAttrFolder);
}

bool CShellPath::HasSubfolders() const {
    if (ItemCount() == 0)
        return false;
    auto parent = ParentFolder();
    return parent && (parent->GetAttributesOf(m_items->Last(), platform::shell::kAttrHasSubfolder) &
                      platform::shell::kAttrHasSubfolder);
}

std::string CShellPath::GetDisplayName(unsigned flags) const {
    if (!m_items)
        return FileTitle(m_path);
    auto parent = ParentFolder();
    if (!parent)
        return {};
    if (m_items->IsDesktop()) {
        browse::AddShellStrings();
        return platform::ui::LoadString(101);
    }
    return Limited(parent->GetDisplayNameOf(m_items->Last(), flags), kMaxDisplayName);
}

std::string CShellPath::DisplayName() const {
    if (m_displayName.empty()) {
        if (m_items) {
            m_displayName = GetDisplayName(kNormal);
        } else {
            const size_t sep = m_path.rfind('\\');
            m_displayName = sep == std::string::npos ? m_path : m_path.substr(sep + 1);
        }
    }
    return m_displayName;
}

std::string CShellPath::TypeName() const {
    if (m_typeName.empty() && m_items)
        m_typeName = Namespace::Current().TypeNameOf(*m_items);
    return m_typeName;
}

int CShellPath::IconIndex(unsigned flags) const {
    if (!m_items)
        return -1;
    return Namespace::Current().IconIndexOf(*m_items, flags);
}

bool CShellPath::Ancestor(int depth, CShellPath& out) const {
    if (!m_items || depth < 0 || depth > m_items->Count())
        return false;
    const ItemIdList prefix = m_items->Prefix(depth);
    out = CShellPath(&prefix);
    return true;
}

CShellPath CShellPath::Parent() const {
    const int n = ItemCount();
    if (n < 1)
        return CShellPath();
    const ItemIdList prefix = m_items->Prefix(n - 1);
    return CShellPath(&prefix);
}

bool CShellPath::NearestFolder(CShellPath& out) const {
    std::optional<ItemIdList> items = m_items;
    if (!items) {
        Namespace& ns = Namespace::Current();
        std::string path = m_path;
        while (!items) {
            const size_t sep = path.rfind('\\');
            if (sep == std::string::npos) {
                // On a drive that is not there, what exists nearest is the list of drives.
                const bool drive = path.size() == 2 && path[1] == ':' && std::isalpha((unsigned char)path[0]);
                if (!drive)
                    return false;
                items = ns.ParseDisplayName(platform::shell::kMyComputerParsingName);
                if (!items)
                    return false;
                break;
            }
            path.resize(sep);
            items = ns.ParseDisplayName(path);
        }
    }
    CShellPath location(&*items);
    out = location.IsFolder() ? location : location.Parent();
    return true;
}

int CShellPath::Compare(const CShellPath& a, const CShellPath& b) {
    int result = 0;
    if (a.m_items && b.m_items) {
        const int na = a.m_items->Count();
        const int nb = b.m_items->Count();
        if (na != nb)
            return na > nb ? 1 : -1;
        if (na > 0) {
            if (auto parent = a.ParentFolder())
                result = static_cast<int16_t>(parent->CompareIDs(0, a.m_items->Last(), b.m_items->Last()));
        }
    }
    if (result == 0) {
        const int c = platform::shell::CompareNoCase(a.m_path, b.m_path);
        result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return result;
}

bool CShellPath::EnumFolders(QWidget* window) {
    m_enumerator.reset();
    if (auto self = SelfFolder())
        m_enumerator = self->Enum(platform::shell::kEnumFolders, window);
    return m_enumerator != nullptr;
}

bool CShellPath::EnumAll(QWidget* window) {
    m_enumerator.reset();
    if (auto self = SelfFolder())
        m_enumerator = self->Enum(platform::shell::kEnumFolders | platform::shell::kEnumNonFolders |
                                      platform::shell::kEnumIncludeHidden,
                                  window);
    return m_enumerator != nullptr;
}

bool CShellPath::NextChild(CShellPath& child) {
    auto self = SelfFolder();
    if (!m_enumerator || !self || !m_items)
        return false;
    ItemIdList relative;
    // A drive or a folder on one (My Computer, then the drive, then folders) lists only files
    // and folders; only the virtual folders above need their children's attributes checked.
    const bool fileSystem = m_items->Count() >= 2;
    while (m_enumerator->Next(relative)) {
        const uint32_t wanted = platform::shell::kAttrFileSystem | platform::shell::kAttrFileSysAncestor;
        // Virtual folders that hold no files have neither attribute and are left out.
        if (!fileSystem && !(self->GetAttributesOf(relative, wanted) & wanted))
            continue;
        child = CShellPath(m_items->Concat(relative), self);
        return true;
    }
    return false;
}

bool CShellPath::ResolveShortcut(CShellPath& result) const {
    result = *this;
    if (!m_path.empty()) {
        const std::string tail =
            m_path.size() >= 4 ? platform::shell::ToUpper(m_path.substr(m_path.size() - 4)) : "";
        if (tail != ".LNK")
            return false;
    }
    auto target = platform::shell::ResolveLinkFile(Namespace::Current(), m_path);
    if (!target)
        return false;
    result = CShellPath(&*target);
    return true;
}

bool CShellPath::IsMyComputer() const {
    return m_items && *m_items == MyComputerItems();
}

std::string CShellPath::FolderPart(const std::string& path) {
    const size_t sep = path.rfind('\\');
    return sep == std::string::npos ? path : path.substr(0, sep);
}

std::string CShellPath::Extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}
