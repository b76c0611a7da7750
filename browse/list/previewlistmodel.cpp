/*
 * Fills a Qt table model with the entries of one folder and keeps them sorted, named and findable
 * for the list's views. RequestRefresh only records the folder; Fill later enumerates it through
 * Populate, which follows shortcuts and include files, applies aliases and lets Classify pick an
 * item type by the current filter. The rows stay in enumeration order until Sort is called, which
 * carries the persistent indexes along with their items. The current folder is one static shared
 * by all models of the process, while the rows and the pending flags belong to each model.
 */
#include "browse/list/previewlistmodel.h"

#include "browse/list/documentextensions.h"
#include "browse/list/documentreaders.h"
#include "browse/list/pilot.h"
#include "browse/pictures/pictureservices.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/shell/icontable.h"
#include "platform/ui/ui.h"

#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <type_traits>
#include <unordered_map>

namespace {

using platform::shell::CompareNoCase;
using platform::shell::ToUpper;

constexpr const char* kExplorerAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr size_t kMaxAlias = 260;

// Text made only of blanks is caught first, because substr throws when its start is npos. After
// that check the last non-blank is sure to exist.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Picture classification by extension, shared by every list of the process.
CPictureServices& Pictures() {
    // Built on first use, so the class lists cost nothing until an entry is tested as a picture.
    static CPictureServices services;
    return services;
}

// The shortest name that passes is the eight characters of HASH.INC; hash12.inc passes as well.
// The length test comes first, so that both substr calls stay in range. Only a backslash counts as
// a separator.
bool IsIncludeFile(const std::string& path) {
    const size_t sep = path.rfind('\\');
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    return name.size() >= 8 && ToUpper(name.substr(0, 4)) == "HASH" &&
           ToUpper(path.substr(path.size() - 4)) == ".INC";
}

// Gives the letter and colon without a backslash, such as "E:", because ResolveInclude appends a
// part that brings its own. Empty when there is no such drive.
std::string FirstCdRomDrive() {
    for (const auto& drive : platform::shell::Namespace::Current().Drives())
        if (drive.type == platform::shell::kDriveCdRom)
            return std::string(1, drive.letter) + ":";
    return {};
}

bool Exists(const std::string& path) {
    platform::shell::FileStatus status;
    return !path.empty() && platform::shell::Namespace::Current().GetStatus(path, status);
}

} // namespace

// Registers the strings this model loads by number: Fill compares the folder path with 218, and
// headerData shows 219 to 222 as column titles.
CPreviewListModel::CPreviewListModel(CBrowseControlSite* control, QObject* parent)
    : QAbstractTableModel(parent), m_control(control) {
    platform::ui::AddStrings({{218, "RECENT"},
                              {219, "Name"},
                              {220, "Type"},
                              {221, "Size"},
                              {222, "Modified"},
                              {223, "%#d/%#m/%y %#I:%M %p"}});
}

// Items are built with a pointer to this model, so they are dropped here while it is still whole.
CPreviewListModel::~CPreviewListModel() {
    ClearItems();
}

// A request made through one model also changes the folder that another model's next Fill reads.
CShellPath& CPreviewListModel::CurrentFolder() {
    static CShellPath folder;
    return folder;
}

// Returns true when a Fill is now due. Anything that isn't a folder is refused, and so is the
// folder already current, unless keepPosition asks for it to be read again.
bool CPreviewListModel::RequestRefresh(const CShellPath& folder, bool keepPosition) {
    if (!folder.IsFolder())
        return false;
    CShellPath& current = CurrentFolder();
    // Both the shell comparison and the path text must agree before the request counts as a
    // repeat.
    if (!keepPosition && !current.IsEmpty() && CShellPath::Compare(folder, current) == 0 &&
        CompareNoCase(folder.Path(), current.Path()) == 0)
        return false;
    current = folder;
    m_refreshPending = true;
    // Sticky until the next Fill: if one of several requests made before it wanted the position
    // kept, a later plain request doesn't cancel that.
    m_keepPosition = m_keepPosition || keepPosition;
    return true;
}

// Works on a copy of the shared folder. m_myComputer must be set before Populate, since Classify
// and AppendItem read it. ClearItems runs its own model reset, so it comes before beginResetModel
// rather than inside it. The background is written only if the folder holds a backdrop; otherwise
// the caller's value stays.
void CPreviewListModel::Fill(std::string& background) {
    const CShellPath folder = CurrentFolder();
    m_myComputer = folder.IsMyComputer();
    ClearItems();
    // Holds the upper-case paths visited during this fill, so it has to start empty or a refresh
    // of the same folder would list nothing.
    m_filling.clear();
    beginResetModel();
    Populate(folder, background);
    endResetModel();
    // The path is upper-cased to match the string's case, and the word may stand anywhere in it,
    // not just as the last folder.
    m_recentFolder = ToUpper(folder.Path()).find(platform::ui::LoadString(218)) != std::string::npos;
    m_refreshPending = false;
    m_keepPosition = false;
}

// Returns null when the filter doesn't accept the entry, and Populate then leaves it out. Folders
// don't come through here, so they are listed under every filter.
std::unique_ptr<CListItem> CPreviewListModel::Classify(const std::string& name, int64_t modified,
                                                       const CShellPath& path, bool shortcut) {
    const std::string& filter = Settings().FilterName;
    const CDocumentExtensions& lists = ProcessFilterExtensions();
    // Only the document kinds look inside the file; pictures go by their extension.
    const bool document =
        filter == "DTP" || filter == "SRP" || filter == "ART" || filter == "DSP" || filter == "GLY";
    const std::string host = document ? browse::LibraryPath(path.Path()) : std::string();
    platform::Registry& registry = m_control->GetRegistry();
    const bool noStatus = m_myComputer;
    // The tag is a null pointer that carries only the item type to the lambda; it is not
    // dereferenced.
    auto make = [&](auto* tag) -> std::unique_ptr<CListItem> {
        using T = std::remove_pointer_t<decltype(tag)>;
        return std::make_unique<T>(this, name, modified, path, shortcut, noStatus);
    };
    if (filter == "KVT")
        return lists.Get("KVT").MatchesName(path.Path()) ? make((CListCustomItem*)nullptr) : nullptr;
    if (filter == "DTP") {
        // The document test goes first, so a file that would satisfy both tests is listed as a
        // document and not as a pilot.
        if (IsDTPDocument(host, lists, m_control->SummaryKeyword()))
            return make((CListDTPItem*)nullptr);
        return IsPilot(host, registry, kVellumoPilots) ? make((CListPilotItem*)nullptr) : nullptr;
    }
    if (filter == "SRP")
        return IsScrapDocument(host, lists) ? make((CListScrapItem*)nullptr) : nullptr;
    if (filter == "ART") {
        if (IsARTDocument(host, lists.Get("ART")))
            return make((CListARTItem*)nullptr);
        return IsPilot(host, registry, kQuarnelPilots) ? make((CListPilotItem*)nullptr) : nullptr;
    }
    if (filter == "DSP")
        return IsARTDocument(host, lists.Get("DSP")) ? make((CListQrnSnippetItem*)nullptr) : nullptr;
    if (filter == "GLY")
        return IsGlyphoraDocument(host, lists) ? make((CListGlyphoraItem*)nullptr) : nullptr;
    return Pictures().IsPictureOfClass(path.Path(), filter, false) ? make((CListPictureItem*)nullptr)
                                                                   : nullptr;
}

void CPreviewListModel::Populate(const CShellPath& folder, std::string& background) {
    // Include files can lead back to a folder already read. Its path is in the set by then, so the
    // recursion ends and no folder is listed twice under the same path.
    if (!m_filling.insert(ToUpper(folder.Path())).second)
        return;
    uint32_t hidden = 0;
    // Only the lowest bit counts: a value of 1 shows hidden entries, 2 does not, and neither does
    // a value that can't be read.
    const bool showHidden = m_control->GetRegistry().GetDword(platform::RegRoot::CurrentUser,
                                                              kExplorerAdvanced, "Hidden", hidden) &&
                            (hidden & 1);
    char locale[16];
    // Four lower-case hex digits, so 0x409 becomes "0409", the name of the section looked up in
    // the alias file.
    std::snprintf(locale, sizeof(locale), "%04x", unsigned(platform::shell::UserDefaultLocaleId()));
    const std::string aliasFile = folder.Path() + "\\folder.inf";
    // The alias file is read once per folder, not once per entry: a large folder without one
    // would otherwise search its own listing for the name on every entry.
    const AliasTable aliases = ReadAliases(aliasFile, locale);

    CShellPath walker = folder;
    std::vector<CShellPath> included;
    if (walker.EnumAll(nullptr)) {
        CShellPath child;
        while (walker.NextChild(child)) {
            std::string name = child.DisplayName();
            const int64_t modified = m_myComputer ? 0 : child.ModifiedTime();
            CShellPath path = child;
            bool shortcut = false;
            const std::string& full = child.Path();
            // A resolved shortcut takes its target's path but keeps the link's own name and time.
            // One that can't be resolved goes on as an ordinary entry under its own path.
            if (full.size() >= 4 && ToUpper(full.substr(full.size() - 4)) == ".LNK") {
                CShellPath target;
                if (child.ResolveShortcut(target) && !target.IsEmpty()) {
                    path = target;
                    shortcut = true;
                }
            }
            // Tested on the resolved path, so a shortcut to an include file works too. The include
            // file itself gets no row, and its folder is read after this one's entries.
            const std::string include = ResolveInclude(path.Path());
            if (!include.empty()) {
                included.emplace_back(include);
                continue;
            }
            // Compared before aliases are applied, so renaming the entry doesn't hide the
            // backdrop. The entry then goes on through the same tests as the others.
            if (CompareNoCase(name, "backdrop.imf") == 0)
                background = path.Path();
            // One file status per entry, kept by the path object for the item's size and time.
            const platform::shell::FileStatus& status = path.Status();
            if (status.fullName.empty())
                continue;
            if ((status.attribute & platform::shell::kFileHidden) && !showHidden)
                continue;
            // The key is the name without its last extension: "photo.v2.jpg" looks for "photo.v2".
            // A name whose only dot comes first, such as ".cfg", is looked up whole. Only the
            // shown name changes, not the path.
            if (!aliases.empty()) {
                const size_t dot = name.rfind('.');
                const std::string key = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
                const std::string alias = aliases.Find(key);
                if (!alias.empty())
                    name = alias;
            }
            std::unique_ptr<CListItem> item;
            // The status already says what the shell's folder attribute would, without asking again.
            if (status.attribute & platform::shell::kFileDirectory)
                item = std::make_unique<CListFolderItem>(this, name, modified, path, shortcut, m_myComputer);
            else
                item = Classify(name, modified, path, shortcut);
            if (item)
                AppendItem(std::move(item));
        }
    }
    // An included folder's own backdrop does not change the background.
    for (const CShellPath& other : included) {
        std::string ignored;
        Populate(other, ignored);
    }
}

// Keys are stored in upper case and Find upper-cases its argument, which makes the lookup ignore
// case. Without the file the table is empty, and Populate then skips the lookup for each entry.
CPreviewListModel::AliasTable CPreviewListModel::ReadAliases(const std::string& file,
                                                             const std::string& locale) {
    AliasTable table;
    platform::shell::FileStatus status;
    if (!platform::shell::Namespace::Current().GetStatus(file, status))
        return table;
    // The locale section first, so that [alias] entries, read last, win.
    for (const std::string& section : {locale, std::string("alias")})
        for (const std::string& key : platform::profile::GetKeyNames(section, file)) {
            std::string value = platform::profile::GetString(section, key, "", file, kMaxAlias);
            if (!value.empty())
                table.names[ToUpper(key)] = std::move(value);
        }
    return table;
}

std::string CPreviewListModel::AliasTable::Find(const std::string& key) const {
    auto it = names.find(ToUpper(key));
    return it == names.end() ? std::string() : it->second;
}

// Returns the folder an include file names, or an empty string when the path isn't an include
// file, can't be read or has a blank first line. Populate treats an empty result as an ordinary
// entry.
std::string CPreviewListModel::ResolveInclude(const std::string& path) {
    if (!IsIncludeFile(path))
        return {};
    std::ifstream file(browse::LibraryPath(path));
    std::string first, second;
    if (!file || !std::getline(file, first))
        return {};
    first = Trimmed(first);
    if (first.empty())
        return {};
    // A path without a drive is taken from the include file's own drive: "\art" read from
    // D:\pics\HASH.INC gives "D:\art".
    if (first[0] == '\\')
        return path.substr(0, 2) + first;
    if (first[0] != '?')
        return first;
    // After a leading question mark the drive is unknown, and the second line holds the label of
    // the disk. The location remembered for that label is tried first, then the first CD-ROM
    // drive.
    std::getline(file, second);
    const std::string label = Trimmed(second);
    std::string location = m_control->GetDiskLocation(label);
    if (location.empty())
        location = FirstCdRomDrive();
    // Drops the question mark and the character after it: "?:\clips" leaves "\clips", which with
    // the location "E:" gives "E:\clips".
    const std::string relative = first.size() > 2 ? first.substr(2) : std::string();
    // Tries again after each prompt that is accepted. The location is remembered only once the
    // folder is found there. With no prompt set, or when it is declined, the candidate is returned
    // although it doesn't exist, so the include file still isn't listed as an entry.
    for (;;) {
        const std::string candidate = location + relative;
        if (Exists(candidate)) {
            m_control->SetDiskLocation(label, location);
            return candidate;
        }
        if (!m_diskPrompt || !m_diskPrompt(label, location, ToUpper(relative)))
            return candidate;
    }
}

void CPreviewListModel::ClearItems() {
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Sends no row signals, so it may run only inside the model reset that Fill opens. The texts are
// taken before the item is moved into the row; for My Computer size and date stay empty.
void CPreviewListModel::AppendItem(std::unique_ptr<CListItem> item) {
    Row row;
    if (!m_myComputer) {
        row.size = item->GetSizeText();
        row.date = item->GetDateText();
    }
    row.type = item->GetTypeText();
    row.item = std::move(item);
    m_rows.push_back(std::move(row));
}

// The sort group decides first and isn't reversed by descending orders. Names and types ascend in
// orders 0 and 2 and descend in 1 and 3. Size goes largest first in 4 and smallest first in 5, and
// time newest first in 6 and oldest first in 7.
int CPreviewListModel::Compare(CListItem& a, CListItem& b) const {
    const int groups = a.GetSortGroup() - b.GetSortGroup();
    if (groups != 0)
        return groups;
    // Reduces a 64-bit difference to its sign, because narrowing it to int could lose it: two
    // sizes exactly 4294967296 bytes apart would compare as equal.
    auto sign = [](int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    switch (EffectiveSortOrder()) {
    case 1:
        return CompareNoCase(b.GetSortName(), a.GetSortName());
    case 2:
    case 3: {
        const std::string ta = a.GetTypeText();
        const std::string tb = b.GetTypeText();
        return EffectiveSortOrder() == 2 ? CompareNoCase(ta, tb) : CompareNoCase(tb, ta);
    }
    case 4:
        return sign(int64_t(b.Size()) - int64_t(a.Size()));
    case 5:
        return sign(int64_t(a.Size()) - int64_t(b.Size()));
    case 6:
        return sign(b.Modified() - a.Modified());
    case 7:
        return sign(a.Modified() - b.Modified());
    default:
        return CompareNoCase(a.GetSortName(), b.GetSortName());
    }
}

void CPreviewListModel::Sort() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row are persistent indexes: they go with their items.
    const QModelIndexList before = persistentIndexList();
    // Remembers the items by address. Sorting moves the rows, but each item stays where it was
    // allocated, so the address still identifies it afterwards.
    std::vector<const CListItem*> itemsBefore;
    for (const QModelIndex& index : before)
        itemsBefore.push_back(Item(index.row()));
    // Stable, so rows that compare equal keep their previous order, for example files of one type
    // when sorting by type after sorting by name.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](const Row& a, const Row& b) { return Compare(*a.item, *b.item) < 0; });
    if (!before.isEmpty()) {
        // One pass notes each item's new row, so a large selection doesn't need a search through
        // the rows for every index.
        std::unordered_map<const CListItem*, int> rowOf;
        for (int row = 0; row < int(m_rows.size()); ++row)
            rowOf[m_rows[row].item.get()] = row;
        QModelIndexList after;
        for (int i = 0; i < before.size(); ++i) {
            auto it = rowOf.find(itemsBefore[i]);
            after.push_back(it == rowOf.end() ? QModelIndex() : index(it->second, before[i].column()));
        }
        // Has to happen between the two layout signals; otherwise the views would take the old row
        // numbers for the new order and the selection would land on other items.
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

CListItem* CPreviewListModel::Item(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row].item.get() : nullptr;
}

// Uses the shell item lists when both sides have one and falls back to the path text, ignoring
// case, when either lacks it. The first match wins, and -1 means none.
int CPreviewListModel::FindRowByPath(const CShellPath& location) const {
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const CShellPath& path = m_rows[i].item->Location();
        if (path.Items() && location.Items() ? *path.Items() == *location.Items()
                                             : CompareNoCase(path.Path(), location.Path()) == 0)
            return i;
    }
    return -1;
}

int CPreviewListModel::FindRowByLabel(const std::string& label) const {
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (CompareNoCase(m_rows[i].item->GetDisplayName(), label) == 0)
            return i;
    return -1;
}

// Rows of other item types fail the cast and are passed over. A null entry is turned away first,
// so it can't match a picture that has none.
int CPreviewListModel::FindRowByEntry(const CPreviewCacheEntry* entry) const {
    if (!entry)
        return -1;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        auto* picture = dynamic_cast<CListPictureItem*>(m_rows[i].item.get());
        if (picture && picture->GetCacheEntry(false) == entry)
            return i;
    }
    return -1;
}

int CPreviewListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CPreviewListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// Size, type and date come from texts stored in the row when it was filled, so painting doesn't
// format them again; the name is asked from the item each time.
QVariant CPreviewListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= kColumnCount)
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case kName:
            return QString::fromStdString(row.item->GetDisplayName());
        case kSize:
            return QString::fromStdString(row.size);
        case kType:
            return QString::fromStdString(row.type);
        default:
            return QString::fromStdString(row.date);
        }
    case Qt::DecorationRole:
        if (index.column() == kName) {
            // The item's path is already a shortcut's target, so the arrow comes from the item's
            // own flag, as in the preview styles.
            auto& icons = platform::shell::IconTable::Instance();
            // The shortcut variant is looked up under the plain icon's key with "+link" added. If
            // either lookup gives a negative index, no icon is returned.
            int icon = row.item->Location().IconIndex(platform::shell::kIconSmall);
            if (icon >= 0 && row.item->IsShortcut() && Settings().ShortcutOverlays)
                icon = icons.IndexOf(icons.Key(icon) + "+link");
            if (icon >= 0)
                return icons.Icon(icon);
        }
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == kSize ? (Qt::AlignRight | Qt::AlignVCenter).toInt()
                                       : (Qt::AlignLeft | Qt::AlignVCenter).toInt();
    // Hands out the item's address as a number. The model keeps ownership, so the address is good
    // only until the rows are cleared.
    case kItemRole:
        return QVariant::fromValue(quintptr(row.item.get()));
    default:
        return {};
    }
}

QVariant CPreviewListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return {};
    if (role == Qt::DisplayRole) {
        // Listed in column order, name, size, type, modified, which is why 221 stands before 220.
        static const unsigned ids[] = {219, 221, 220, 222};
        return QString::fromStdString(platform::ui::LoadString(ids[section]));
    }
    if (role == Qt::TextAlignmentRole)
        return section == kSize ? (Qt::AlignRight | Qt::AlignVCenter).toInt()
                                : (Qt::AlignLeft | Qt::AlignVCenter).toInt();
    return {};
}
