#pragma once

#include "browse/shell/shellpath.h"

#include <string>

class QWidget;
class CPreviewCacheEntry;
namespace platform {
class Registry;
}

// What the folder tree and the preview list see of the control that owns them: the display
// settings they read, and the operations they call back. Kept apart from the control so that
// neither part links the whole control.

/// The control's display settings, with their initial values.
struct CBrowseSettings {
    int Resolution = -1;             ///< for export and drag and drop; -1 = none chosen
    bool DragAndDropEnabled = false; ///< items may be dragged out of the list
    int ListStyle = 0;               ///< bits 0-1: large, small, list, details; 0x10: no folder preferences
    int SortOrder = 0;               ///< sort code 0 to 7
    bool TreeEnabled = true;
    bool FolderOverlays = true;
    bool ShortcutOverlays = true;
    bool PopupMenuEnabled = true;
    bool ShowExtensions = true;
    bool TreeButtons = true;
    bool FixedTreeWidth = false;
    bool DoubleClickLaunch = false;
    CShellPath RootFolder;
    CShellPath TopFolder;
    std::string FilterName = "PCF";
};

/// The control's operations that the tree and the list call.
class CBrowseControlSite {
public:
    virtual ~CBrowseControlSite() = default;
    virtual const CBrowseSettings& Settings() const = 0;
    virtual void Navigate(const CShellPath& location, bool notify) = 0;
    virtual void ShowFolderOf(const CShellPath& location) = 0;
    virtual void OkPressed() = 0;
    /// Nested hourglass: on increments, off decrements.
    virtual void SetBusy(bool on) = 0;
    virtual void FireFeedback(const std::string& text) = 0;

    // What the list needs beyond the settings.
    virtual platform::Registry& GetRegistry() = 0;
    /// The summary keyword documents must carry to be listed; empty lists all.
    virtual std::string SummaryKeyword() const = 0;
    /// The drive or folder where a removable disk with this label was last found; empty if none.
    virtual std::string GetDiskLocation(const std::string& label) const = 0;
    virtual void SetDiskLocation(const std::string& label, const std::string& location) = 0;
    /// The list's selection changed: the selection path becomes location, then OnPathChange and
    /// OnSelectionChange(row) fire.
    virtual void ListSelectionChanged(const CShellPath& location, int row) = 0;
    /// A refill ended (OnNavigate).
    virtual void ListFilled() = 0;
    /// A row was double-clicked: OkPressed and the double-click launch.
    virtual void ListDoubleClicked() = 0;
    /// The popup menu's style and sort commands, and its Edit and Preview commands.
    virtual void SetListStyle(int style) = 0;
    virtual void SetListSortOrder(int order) = 0;
    virtual void OpenEditListItem() = 0;
    virtual void PreviewListItem() = 0;
    /// A picture was dropped into another application.
    virtual void OnListItemDropped() = 0;
    /// The applications that take dropped pictures in a generic format, by name.
    virtual bool IsGenericDropApp(const std::string& key) const {
        (void)key;
        return false;
    }
    virtual void AddGenericDropApp(const std::string& key) { (void)key; }
};

/// The folder tree as the control drives it (child window id 102).
class CBrowseTreePart {
public:
    virtual ~CBrowseTreePart() = default;
    virtual QWidget* Widget() = 0;
    virtual void Rebuild() = 0;
    /// Selects the location, expanding the folders on the way; forced reselects even when the
    /// tree thinks it is already there.
    virtual void SelectLocation(const CShellPath& location, bool forced) = 0;
    virtual bool HasSelection() const = 0;
    /// Scrolls the selected item into view and moves the focus into the tree.
    virtual void FocusSelection() = 0;
};

/// The preview list as the control drives it (child window id 101).
class CBrowseListPart {
public:
    virtual ~CBrowseListPart() = default;
    virtual QWidget* Widget() = 0;
    virtual void Relayout() = 0;
    /// Runs a pending refill; called on every timer tick.
    virtual void Refresh() = 0;
    virtual void RequestRefresh(const CShellPath& folder, bool keepPosition) = 0;
    virtual void SelectRowByPath(const CShellPath& location) = 0;
    virtual void SelectRow(int row) = 0;
    /// Selects the row whose label equals the text, ignoring case; false when there is none.
    /// While a fill is pending, these three select among the new rows once they are made.
    virtual bool SelectRowByLabel(const std::string& label) = 0;

    /// The first selected item: its location and, for a shortcut, the shortcut file's path.
    struct Selection {
        CShellPath location;
        std::string shortcut;
        bool isFolder = false;
        bool isPicture = false;
    };
    virtual bool GetSelection(Selection& out) const = 0;
    virtual void OnPreviewConverted(CPreviewCacheEntry* entry) = 0;
    virtual void OnConversionProgress(int percent) { (void)percent; }
};
