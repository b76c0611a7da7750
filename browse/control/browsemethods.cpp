#include "browse/control/browseapp.h"
#include "browse/control/browsectrl.h"
#include "browse/list/documentextensions.h"
#include "browse/pictures/pictureservices.h"
#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"

#include <QProcess>

#include <QMessageBox>

using namespace platform::automation;

namespace {

const Guid kDispatchIid = *Guid::Parse("{C6A6EF62-EF68-11CF-B779-004095349C54}");
const Guid kEventsIid = *Guid::Parse("{C6A6EF63-EF68-11CF-B779-004095349C54}");

// Strings from a container are cut to the conversion buffer's 1023 characters.
std::string Converted(const std::string& text) {
    if (text.size() <= CBrowseCtrl::kMaxStringChars)
        return text;
    size_t cut = CBrowseCtrl::kMaxStringChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// The message texts carry "%s" for each argument, in order; arguments are never formats.
std::string FormatS(const std::string& pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

int32_t Bool(bool value) {
    return value ? 1 : 0;
}

} // namespace

const Class<CBrowseCtrl>& CBrowseCtrl::Describe() {
    using C = CBrowseCtrl;
    static const auto c =
        Class<C>("_DBrowse", "Dispatch interface for KVT Browse Control", kDispatchIid)
            .Method("GetPalette", &C::GetPalette, {}, "handle of the module's screen palette")
            .Method("GetPath", &C::GetPath, {"szPath"}, "path of the current location")
            .Method("SetPath", &C::SetPath, {"szPath"}, "makes the path current and shows its folder")
            .Method("SetFilter", &C::SetFilter, {"szFilter"}, "selects the item filter by name")
            .Method("CreateStaticCache", &C::CreateStaticCache, {"szCachePathName", "szRootFolderPath"},
                    "builds a static preview cache for a folder tree")
            .Method("QryGoParent", &C::QryGoParent, {}, "true when the shown folder has a parent")
            .Method("QryGoBack", &C::QryGoBack, {}, "always false")
            .Method("QryGoForward", &C::QryGoForward, {}, "always false")
            .Method("GoParent", &C::GoParent, {}, "navigates to the parent folder")
            .Method("GoBack", &C::GoBack, {}, "does nothing")
            .Method("GoForward", &C::GoForward, {}, "does nothing")
            .Method("OkPressed", &C::OkPressed, {}, "opens the selected item")
            .Method("QryEnableOk", &C::QryEnableOk, {}, "true when an item is selected")
            .Method("GetTreeControlWidth", &C::GetTreeControlWidth, {}, "width of the folder tree")
            .Method("SetTreeControlWidth", &C::SetTreeControlWidth, {"Width"},
                    "sets the tree width; 6 or less collapses it, -1 restores the last dragged width")
            .Method("SetResolution", &C::SetResolution, {"iRes"}, "resolution for export and drag and drop")
            .Method("EnableDragAndDrop", &C::EnableDragAndDrop, {}, "lets items be dragged out of the list")
            .Method("GetPreviewListStyle", &C::GetPreviewListStyle, {}, "list style 0 to 3")
            .Method("SetPreviewListStyle", &C::SetPreviewListStyle, {"eStyle"},
                    "list style; bit 0x10 keeps folder preferences unused")
            .Method("GetPreviewListSortOrder", &C::GetPreviewListSortOrder, {}, "sort code 0 to 7")
            .Method("SetPreviewListSortOrder", &C::SetPreviewListSortOrder, {"eStyle"}, "sort code 0 to 7")
            .Method("EnableTreeControl", &C::EnableTreeControl, {"bEnable"}, "shows or hides the tree")
            .Method("EnablePopupMenu", &C::EnablePopupMenu, {"bEnable"}, "offers the list's popup menu")
            .Method("ShowFolderOverlays", &C::ShowFolderOverlays, {"bShow"}, "folder overlay icons")
            .Method("ShowShortcutOverlays", &C::ShowShortcutOverlays, {"bShow"}, "shortcut overlay icons")
            .Method("ShowFileExtensions", &C::ShowFileExtensions, {"bShow"}, "file-name extensions")
            .Method("SelectPreviewListItem", &C::SelectPreviewListItem, {"iItem"}, "selects a row; -1 clears")
            .Method("SelectPreviewListItemStr", &C::SelectPreviewListItemStr, {"szItemName"},
                    "selects the row with that label")
            .Method("GetFolder", &C::GetFolder, {"szFolder"}, "path of the shown folder")
            .Method("SetSumInfoKeywordFilter", &C::SetSumInfoKeywordFilter, {"szKeyword"},
                    "shows only documents with the keyword")
            .Method("QryEnableExport", &C::QryEnableExport, {}, "true when a non-folder item is selected")
            .Method("ExportPressed", &C::ExportPressed, {}, "exports the selected picture")
            .Method("SetTreeControlRootFolder", &C::SetTreeControlRootFolder, {"szFolder"},
                    "root of the tree")
            .Method("ShowTreeControlButtons", &C::ShowTreeControlButtons, {"bShow"},
                    "the tree's expand buttons")
            .Method("SetTreeControlTopFolder", &C::SetTreeControlTopFolder, {"szFolder"},
                    "top folder of the tree")
            .Method("SetTreeControlFixedWidth", &C::SetTreeControlFixedWidth, {"Width"},
                    "sets the tree width and disables dragging")
            .Method("SetFilterExtensions", &C::SetFilterExtensions, {"szFilter", "szExtList"},
                    "replaces the extension list of a document filter")
            .Method("EnableDoubleClickLaunch", &C::EnableDoubleClickLaunch, {},
                    "double-click opens items with their application")
            .Method("QryPreviewListItem", &C::QryPreviewListItem, {},
                    "true when the selected item is a picture")
            .Method("PreviewListItem", &C::PreviewListItem, {}, "shows the selected item large")
            .Method("QryOpenEditListItem", &C::QryOpenEditListItem, {},
                    "true when a non-folder item is selected")
            .Method("OpenEditListItem", &C::OpenEditListItem, {}, "opens the selected item for editing");
    return c;
}

const TypeInfo& CBrowseCtrl::EventInfo() {
    static const TypeInfo events{
        "_DBrowseEvents",
        "Event interface for KVT Browse Control",
        kEventsIid,
        {{kOnFeedback,
          "OnFeedback",
          InvokeKind::Method,
          {{"Text", VarType::StringRef}},
          VarType::Void,
          "a progress fragment of CreateStaticCache"},
         {kOnPathChange,
          "OnPathChange",
          InvokeKind::Method,
          {},
          VarType::Void,
          "the user changed the location"},
         {kOnOpen, "OnOpen", InvokeKind::Method, {}, VarType::Void, "an item was opened"},
         {kOnNavigate, "OnNavigate", InvokeKind::Method, {}, VarType::Void, "a folder was entered or filled"},
         {kOnTreeControlWidthChange,
          "OnTreeControlWidthChange",
          InvokeKind::Method,
          {},
          VarType::Void,
          "a splitter drag ended"},
         {kOnSelectionChange,
          "OnSelectionChange",
          InvokeKind::Method,
          {{"value", VarType::Int}},
          VarType::Void,
          "the list selection changed; the first selected row or -1"}}};
    return events;
}

uint32_t CBrowseCtrl::GetPalette() {
    return CBrowseApp::Instance().PaletteHandle();
}

void CBrowseCtrl::GetPath(std::string& szPath) {
    const std::string& path = CurrentLocation.Path();
    szPath = path.find("::{") != std::string::npos ? CurrentLocation.DisplayName() : path;
}

void CBrowseCtrl::SetPath(const std::string& szPath) {
    const std::string path = Converted(szPath);
    if (FirstPath.empty()) {
        FirstPath = path;
        if (!(ListStyle & 0x10)) {
            int style = ListStyle, sort = SortOrder, width = TreeWidth;
            if (LookupFolderPrefs(path, FixedTreeWidth ? nullptr : &width, &style, &sort)) {
                TreeWidth = width;
                ListStyle = style;
                SortOrder = sort;
            }
        }
        LayoutChildren();
    }
    Navigate(CShellPath(path), false);
}

void CBrowseCtrl::Navigate(const CShellPath& location, bool notify) {
    bool& guard = NavigationGuard();
    if (guard)
        return;
    guard = true;
    CurrentLocation = location;
    ShowFolderOf(location);
    if (TreeWidth > kCollapsedWidth && TreeEnabled && Tree)
        Tree->SelectLocation(location, true);
    if (List)
        List->SelectRowByPath(location);
    if (notify)
        Fire(kOnPathChange);
    guard = false;
}

void CBrowseCtrl::ShowFolderOf(const CShellPath& location) {
    if (List)
        List->Widget()->raise();
    CShellPath folder;
    ShownFolder = location.NearestFolder(folder) ? folder : location;
    if (List)
        List->RequestRefresh(ShownFolder, false);
}

void CBrowseCtrl::RefillAndReselect() {
    if (ShownFolder.Path().empty() && !ShownFolder.Items())
        return;
    if (List) {
        List->RequestRefresh(ShownFolder, true);
        List->SelectRowByPath(CurrentLocation);
    }
}

void CBrowseCtrl::SetFilter(const std::string& szFilter) {
    const std::string name = Converted(szFilter);
    if (name == FilterName)
        return;
    FilterName = name;
    RefillAndReselect();
}

int32_t CBrowseCtrl::CreateStaticCache(const std::string& szCachePathName,
                                       const std::string& szRootFolderPath) {
    CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager();
    return Bool(manager &&
                manager->CreateStaticCache(this, Converted(szCachePathName), Converted(szRootFolderPath)));
}

int32_t CBrowseCtrl::QryGoParent() {
    return Bool(ShownFolder.ItemCount() >= 1);
}
int32_t CBrowseCtrl::QryGoBack() {
    return 0;
}
int32_t CBrowseCtrl::QryGoForward() {
    return 0;
}

void CBrowseCtrl::GoParent() {
    const std::string& path = CurrentLocation.Path();
    if (!path.empty()) {
        auto it = ParentOverrides.find(path);
        if (it != ParentOverrides.end()) {
            Navigate(CShellPath(it->second), true);
            return;
        }
    }
    if (ShownFolder.ItemCount() >= 1)
        Navigate(ShownFolder.Parent(), true);
}

void CBrowseCtrl::GoBack() {}
void CBrowseCtrl::GoForward() {}

void CBrowseCtrl::OkPressed() {
    CBrowseListPart::Selection selected;
    if (!List || !List->GetSelection(selected))
        return;
    if (selected.isFolder) {
        if (!selected.shortcut.empty() && !selected.location.Path().empty() && !ShownFolder.Path().empty())
            ParentOverrides[selected.location.Path()] = ShownFolder.Path();
        if (CheckTargetAvailable(selected.location.Path(), selected.shortcut)) {
            Navigate(selected.location, true);
            Fire(kOnNavigate);
        }
        return;
    }
    Fire(kOnOpen);
}

int32_t CBrowseCtrl::QryEnableOk() {
    CBrowseListPart::Selection selected;
    return Bool(List && List->GetSelection(selected));
}

int32_t CBrowseCtrl::GetTreeControlWidth() {
    return TreeWidth;
}

void CBrowseCtrl::SetTreeControlWidth(int32_t Width) {
    FixedTreeWidth = false;
    UpdateCursor();
    int w = Width < 0 ? RestoreTreeWidth : Width;
    if (w <= kCollapsedWidth) {
        if (TreeWidth != kCollapsedWidth) {
            TreeWidth = kCollapsedWidth;
            LayoutChildren();
        }
    } else if (w != TreeWidth) {
        TreeWidth = w;
        LayoutChildren();
        if (TreeWidth > kCollapsedWidth && TreeEnabled)
            SyncTree(false);
    }
}

void CBrowseCtrl::SetResolution(int32_t iRes) {
    Resolution = iRes;
}
void CBrowseCtrl::EnableDragAndDrop() {
    DragAndDropEnabled = true;
}
int32_t CBrowseCtrl::GetPreviewListStyle() {
    return ListStyle & 3;
}

void CBrowseCtrl::SetPreviewListStyle(int32_t eStyle) {
    if (eStyle == ListStyle)
        return;
    ListStyle = eStyle;
    if (List)
        List->Relayout();
}

int32_t CBrowseCtrl::GetPreviewListSortOrder() {
    return SortOrder;
}

void CBrowseCtrl::SetPreviewListSortOrder(int32_t eStyle) {
    if (eStyle == SortOrder)
        return;
    SortOrder = eStyle;
    if (List)
        List->Relayout();
}

void CBrowseCtrl::EnableTreeControl(int32_t bEnable) {
    bool enable = bEnable != 0;
    if (enable == TreeEnabled)
        return;
    TreeEnabled = enable;
    LayoutChildren();
    if (TreeEnabled)
        SyncTree(true);
}

void CBrowseCtrl::EnablePopupMenu(int32_t bEnable) {
    PopupMenuEnabled = (bEnable & 0xFF) != 0;
}

namespace {

// The overlay and extension flags take the argument's low byte and relayout only on a change.
bool SetFlag(bool& flag, int32_t value) {
    bool now = (value & 0xFF) != 0;
    if (now == flag)
        return false;
    flag = now;
    return true;
}

} // namespace

void CBrowseCtrl::ShowFolderOverlays(int32_t bShow) {
    if (SetFlag(FolderOverlays, bShow) && List)
        List->Relayout();
}

void CBrowseCtrl::ShowShortcutOverlays(int32_t bShow) {
    if (SetFlag(ShortcutOverlays, bShow) && List)
        List->Relayout();
}

void CBrowseCtrl::ShowFileExtensions(int32_t bShow) {
    if (SetFlag(ShowExtensions, bShow) && List)
        List->Relayout();
}

void CBrowseCtrl::SelectPreviewListItem(int32_t iItem) {
    if (List)
        List->SelectRow(iItem);
}

void CBrowseCtrl::SelectPreviewListItemStr(const std::string& szItemName) {
    if (List)
        List->SelectRowByLabel(Converted(szItemName));
}

void CBrowseCtrl::GetFolder(std::string& szFolder) {
    szFolder = ShownFolder.Path();
}

void CBrowseCtrl::SetSumInfoKeywordFilter(const std::string& szKeyword) {
    const std::string keyword = Converted(szKeyword);
    if (keyword == KeywordFilter())
        return;
    KeywordFilter() = keyword;
    RefillAndReselect();
}

int32_t CBrowseCtrl::QryEnableExport() {
    CBrowseListPart::Selection selected;
    return Bool(List && List->GetSelection(selected) && !selected.isFolder);
}

void CBrowseCtrl::ExportPressed() {
    CBrowseListPart::Selection selected;
    if (!List || !List->GetSelection(selected))
        return;
    ExportPicturePath(selected.location.Path());
}

void CBrowseCtrl::SetTreeControlRootFolder(const std::string& szFolder) {
    CShellPath root(Converted(szFolder));
    if (root.Path() == RootFolder.Path())
        return;
    RootFolder = root;
    if (Tree)
        Tree->Rebuild();
}

void CBrowseCtrl::ShowTreeControlButtons(int32_t bShow) {
    TreeButtons = (bShow & 0xFF) != 0;
}

void CBrowseCtrl::SetTreeControlTopFolder(const std::string& szFolder) {
    TopFolder = CShellPath(Converted(szFolder));
}

void CBrowseCtrl::SetTreeControlFixedWidth(int32_t Width) {
    SetTreeControlWidth(Width);
    FixedTreeWidth = true;
    UpdateCursor();
}

void CBrowseCtrl::SetFilterExtensions(const std::string& szFilter, const std::string& szExtList) {
    for (const char* key : {"KVT", "DTP", "SRP", "GLY", "ART", "DSP"}) {
        if (szFilter == key) {
            ProcessFilterExtensions().SetFilterExtensions(key, Converted(szExtList));
            break;
        }
    }
    if (List) {
        List->RequestRefresh(ShownFolder, true);
        List->SelectRowByPath(CurrentLocation);
    }
}

void CBrowseCtrl::EnableDoubleClickLaunch() {
    DoubleClickLaunch = true;
}

int32_t CBrowseCtrl::QryPreviewListItem() {
    CBrowseListPart::Selection selected;
    return Bool(List && List->GetSelection(selected) && selected.isPicture);
}

void CBrowseCtrl::PreviewListItem() {
    CBrowseListPart::Selection selected;
    if (!List || !List->GetSelection(selected) || !PreviewWindow)
        return;
    PreviewWindow->ShowPicture(selected.location.Path());
}

int32_t CBrowseCtrl::QryOpenEditListItem() {
    CBrowseListPart::Selection selected;
    return Bool(List && List->GetSelection(selected) && !selected.isFolder);
}

void CBrowseCtrl::OpenEditListItem() {
    CBrowseListPart::Selection selected;
    if (!List || !List->GetSelection(selected))
        return;
    OpenForEditing(selected.location.Path());
}

bool CBrowseCtrl::CheckTargetAvailable(const std::string& target, const std::string& shortcut) {
    if (shortcut.empty())
        return true;
    platform::shell::FileStatus status;
    if (platform::shell::Namespace::Current().GetStatus(target, status))
        return true;
    const std::string disk = ShortcutDisk(platform::shell::ToUpper(shortcut));
    std::string text;
    if (!disk.empty())
        text = FormatS(platform::ui::LoadString(216), {target, disk});
    else
        text = FormatS(platform::ui::LoadString(217), {target});
    platform::ui::MessageBox(this, text, platform::ui::LoadString(215), platform::ui::kMbIconExclamation);
    return false;
}

bool CBrowseCtrl::OpenForEditing(const std::string& path) {
    std::string command;
    m_registry.GetString(platform::RegRoot::LocalMachine, "SOFTWARE\\KVT\\Utilities\\General\\PHED", "",
                         command, 261);
    const std::string host = browse::LibraryPath(path);
    bool done = false;
    if (!command.empty() && !host.empty() && CPictureServices().IsPictureOfClass(path, "BMF", true)) {
        // The command may quote its program; the picture is always one argument of its own.
        std::vector<std::string> argv;
        for (const QString& part : QProcess::splitCommand(QString::fromStdString(command)))
            argv.push_back(part.toStdString());
        if (!argv.empty()) {
            if (auto program = platform::shell::Namespace::Current().ToHostPath(argv[0]);
                program && argv[0].size() > 1 && argv[0][1] == ':')
                argv[0] = *program;
            argv.push_back(host);
            done = platform::ui::StartProgram(argv, std::string());
        }
    }
    if (!done && !host.empty()) {
        const size_t sep = host.rfind('/');
        done = platform::ui::ShellOpen(host, sep == std::string::npos ? host : host.substr(0, sep));
    }
    if (!done)
        platform::ui::MessageBox(this, platform::ui::LoadString(228), platform::ui::LoadString(227),
                                 platform::ui::kMbIconExclamation);
    return done;
}

void CBrowseCtrl::ListSelectionChanged(const CShellPath& location, int row) {
    // The current location is the selected item, or the shown folder when nothing is selected.
    CurrentLocation = location.IsEmpty() ? ShownFolder : location;
    Fire(kOnPathChange);
    Fire(kOnSelectionChange, {Variant(int32_t(row))});
}

void CBrowseCtrl::ListFilled() {
    Fire(kOnNavigate);
}

void CBrowseCtrl::ListDoubleClicked() {
    CBrowseListPart::Selection selected;
    if (List && List->GetSelection(selected)) {
        CurrentLocation = selected.location;
        Fire(kOnPathChange);
    }
    OkPressed();
    if (DoubleClickLaunch && List && List->GetSelection(selected)) {
        if (selected.isPicture)
            PreviewListItem();
        else if (!selected.isFolder)
            OpenEditListItem();
    }
}
