#pragma once

#include "browse/control/controlsite.h"

#include <QTreeWidget>

/// A folder of the tree with the location it shows.
class CFolderTreeItem : public QTreeWidgetItem {
public:
    explicit CFolderTreeItem(const CShellPath& location) : location(location) {}
    CShellPath location;
};

/// The folder tree (child window 102): the shell namespace from the desktop, or the folders below
/// a root folder, with the shell's small icons and the names "folder.inf" gives. Children are
/// enumerated anew every time a folder is expanded; selecting a folder navigates the control.
class CFolderTree : public QTreeWidget, public CBrowseTreePart {
    Q_OBJECT
public:
    CFolderTree(QWidget* parent, CBrowseControlSite* control);
    ~CFolderTree() override;

    // CBrowseTreePart
    QWidget* Widget() override { return this; }
    void Rebuild() override;
    void SelectLocation(const CShellPath& location, bool force) override;
    bool HasSelection() const override { return currentItem() != nullptr && !selectedItems().isEmpty(); }
    void FocusSelection() override;

    /// Inserts the subfolders of a location as the first children of parent (top level without);
    /// returns how many.
    int InsertChildren(const CShellPath& location, QTreeWidgetItem* parent);
    /// Replaces the children of an item by the current subfolders of its location.
    void FillChildren(QTreeWidgetItem* item, const CShellPath& location);
    /// The name the tree shows for a folder: "folder.inf" [alias] folder, else the locale section,
    /// else the display name.
    static std::string FolderName(const CShellPath& folder);
    /// The sort rule: the top folder first, else the shell order of locations.
    int Compare(const CShellPath& a, const CShellPath& b) const;

    static const CShellPath* LocationOf(const QTreeWidgetItem* item);
    bool Deleting() const { return m_deleting; }

private:
    void Expand(QTreeWidgetItem* item);
    void OnExpanded(QTreeWidgetItem* item);
    void OnCurrentChanged(QTreeWidgetItem* current);
    void SortChildren(QTreeWidgetItem* parent);
    void DeleteItem(QTreeWidgetItem* item);
    void DeleteAll();
    QTreeWidgetItem* NextVisible(QTreeWidgetItem* item) const;
    /// Scrolls an item into view both ways.
    void ShowItem(QTreeWidgetItem* item);

    CBrowseControlSite* m_control;
    bool m_deleting = false;
    bool m_filling = false;
};
