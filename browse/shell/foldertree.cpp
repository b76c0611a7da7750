#include "browse/shell/foldertree.h"

#include "platform/profile/profile.h"
#include "platform/shell/icontable.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kMaxName = 260;

QIcon FolderIcon(const CShellPath& location) {
    auto& icons = platform::shell::IconTable::Instance();
    QIcon icon;
    const int closed = location.IconIndex(platform::shell::kIconSmall);
    const int open = location.IconIndex(platform::shell::kIconSmall | platform::shell::kIconOpen);
    if (closed >= 0)
        icon.addPixmap(icons.Pixmap(closed, true), QIcon::Normal);
    if (open >= 0)
        icon.addPixmap(icons.Pixmap(open, true), QIcon::Selected);
    return icon;
}

bool SameLocation(const CShellPath& a, const CShellPath& b) {
    if (a.Items() && b.Items())
        return *a.Items() == *b.Items();
    return !a.Items() && !b.Items() && platform::shell::CompareNoCase(a.Path(), b.Path()) == 0;
}

} // namespace

CFolderTree::CFolderTree(QWidget* parent, CBrowseControlSite* control)
    : QTreeWidget(parent), m_control(control) {
    setObjectName("CFolderTree");
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnExpanded(item); });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnCurrentChanged(current); });
    Rebuild();
}

CFolderTree::~CFolderTree() {
    DeleteAll();
}

const CShellPath* CFolderTree::LocationOf(const QTreeWidgetItem* item) {
    auto* folder = dynamic_cast<const CFolderTreeItem*>(item);
    return folder ? &folder->location : nullptr;
}

std::string CFolderTree::FolderName(const CShellPath& folder) {
    const std::string file = folder.Path() + "\\folder.inf";
    if (folder.Path().empty())
        return folder.DisplayName();
    std::string name = platform::profile::GetString("alias", "folder", "", file, kMaxName);
    if (!name.empty())
        return name;
    char locale[16];
    std::snprintf(locale, sizeof(locale), "%04x", unsigned(platform::shell::UserDefaultLocaleId()));
    return platform::profile::GetString(locale, "folder", folder.DisplayName(), file, kMaxName);
}

int CFolderTree::Compare(const CShellPath& a, const CShellPath& b) const {
    const CShellPath& top = m_control->Settings().TopFolder;
    if (!top.IsEmpty()) {
        if (SameLocation(top, a))
            return -1;
        if (SameLocation(top, b))
            return 1;
    }
    return CShellPath::Compare(a, b);
}

void CFolderTree::Rebuild() {
    m_control->SetBusy(true);
    const bool buttons = m_control->Settings().TreeButtons;
    setRootIsDecorated(buttons);
    setItemsExpandable(true);
    DeleteAll();
    const CShellPath& root = m_control->Settings().RootFolder;
    if (!root.IsEmpty()) {
        InsertChildren(root, nullptr);
    } else {
        auto* desktop = new CFolderTreeItem(CShellPath(platform::shell::ItemIdList()));
        desktop->setText(0, QString::fromStdString(desktop->location.DisplayName()));
        desktop->setIcon(0, FolderIcon(desktop->location));
        desktop->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        addTopLevelItem(desktop);
        Expand(desktop);
    }
    SortChildren(nullptr);
    m_control->SetBusy(false);
}

int CFolderTree::InsertChildren(const CShellPath& location, QTreeWidgetItem* parent) {
    m_control->SetBusy(true);
    CShellPath walker = location;
    int count = 0;
    if (walker.EnumFolders(this)) {
        CShellPath child;
        while (walker.NextChild(child)) {
            auto* item = new CFolderTreeItem(child);
            item->setText(0, QString::fromStdString(FolderName(child)));
            item->setIcon(0, FolderIcon(child));
            item->setChildIndicatorPolicy(child.HasSubfolders() ? QTreeWidgetItem::ShowIndicator
                                                                : QTreeWidgetItem::DontShowIndicator);
            if (parent)
                parent->insertChild(0, item);
            else
                insertTopLevelItem(0, item);
            ++count;
        }
    }
    m_control->SetBusy(false);
    return count;
}

void CFolderTree::FillChildren(QTreeWidgetItem* item, const CShellPath& location) {
    m_control->SetBusy(true);
    if (item) {
        while (item->childCount() > 0)
            DeleteItem(item->child(item->childCount() - 1));
    } else {
        DeleteAll();
    }
    if (InsertChildren(location, item) == 0 && item)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    m_control->SetBusy(false);
}

void CFolderTree::OnExpanded(QTreeWidgetItem* item) {
    if (m_deleting || m_filling)
        return;
    m_filling = true;
    if (const CShellPath* location = LocationOf(item)) {
        const CShellPath copy = *location;
        FillChildren(item, copy);
        SortChildren(item);
    }
    m_filling = false;
}

void CFolderTree::Expand(QTreeWidgetItem* item) {
    if (item->isExpanded()) {
        OnExpanded(item);
        return;
    }
    item->setExpanded(true);
    // A tree that is not shown yet reports no expansion; fill it here then.
    if (item->childCount() == 0 && item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator)
        OnExpanded(item);
}

void CFolderTree::SortChildren(QTreeWidgetItem* parent) {
    QList<QTreeWidgetItem*> children = parent ? parent->takeChildren() : QList<QTreeWidgetItem*>();
    if (!parent) {
        while (topLevelItemCount() > 0)
            children.append(takeTopLevelItem(0));
    }
    std::stable_sort(children.begin(), children.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return Compare(*LocationOf(a), *LocationOf(b)) < 0;
    });
    // Taking items out and back keeps their expanded state only through the flag below.
    std::vector<bool> expanded;
    for (QTreeWidgetItem* child : children)
        expanded.push_back(child->isExpanded());
    m_filling = true;
    if (parent)
        parent->addChildren(children);
    else
        addTopLevelItems(children);
    for (size_t i = 0; i < expanded.size(); ++i)
        children[int(i)]->setExpanded(expanded[i]);
    m_filling = false;
}

void CFolderTree::DeleteItem(QTreeWidgetItem* item) {
    while (item->childCount() > 0)
        DeleteItem(item->child(item->childCount() - 1));
    m_deleting = true;
    delete item;
    m_deleting = false;
}

void CFolderTree::DeleteAll() {
    while (topLevelItemCount() > 0)
        DeleteItem(topLevelItem(topLevelItemCount() - 1));
}

QTreeWidgetItem* CFolderTree::NextVisible(QTreeWidgetItem* item) const {
    if (item->isExpanded() && item->childCount() > 0)
        return item->child(0);
    while (item) {
        QTreeWidgetItem* parent = item->parent();
        const int index = parent ? parent->indexOfChild(item) : indexOfTopLevelItem(item);
        const int siblings = parent ? parent->childCount() : topLevelItemCount();
        if (index + 1 < siblings)
            return parent ? parent->child(index + 1) : topLevelItem(index + 1);
        item = parent;
    }
    return nullptr;
}

void CFolderTree::SelectLocation(const CShellPath& location, bool force) {
    if (m_deleting)
        return;
    QTreeWidgetItem* previous = force ? nullptr : currentItem();
    QTreeWidgetItem* item = topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    const CShellPath& root = m_control->Settings().RootFolder;
    if (root.IsEmpty() && item) {
        Expand(item);
        item = NextVisible(item);
    }
    if (!item)
        return;
    CShellPath target;
    if (!location.NearestFolder(target))
        target = location;
    if (!target.Items() || target.ItemCount() == 0) {
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    const int n = target.ItemCount();
    int depth = root.ItemCount() + 1;
    QTreeWidgetItem* found = nullptr;
    while (depth <= n) {
        CShellPath ancestor;
        if (!target.Ancestor(depth, ancestor))
            break;
        found = nullptr;
        for (QTreeWidgetItem* walk = item; walk; walk = NextVisible(walk)) {
            if (SameLocation(*LocationOf(walk), ancestor)) {
                found = walk;
                break;
            }
        }
        if (!found)
            break;
        if (!found->isExpanded() && depth < n)
            Expand(found);
        item = found;
        ++depth;
    }
    if (!found) {
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    if (found != previous || !found->isSelected()) {
        setCurrentItem(found);
        found->setSelected(true);
    }
    ShowItem(found);
}

void CFolderTree::ShowItem(QTreeWidgetItem* item) {
    executeDelayedItemsLayout();
    // The scroll bars come and go on a queued call after their ranges change; a horizontal bar
    // that appeared only after the scroll would cover the row scrolled to at the bottom.
    updateGeometries();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    scrollToItem(item);
    // A deep folder's name runs past a narrow tree: scroll sideways so that it reads from its
    // expand button on, and back to the left edge whenever the whole row fits.
    QScrollBar* bar = horizontalScrollBar();
    const int left = visualItemRect(item).left() + bar->value();
    const int start = std::max(0, left - indentation());
    const int textRight = left + iconSize().width() + 8 + fontMetrics().horizontalAdvance(item->text(0));
    if (textRight <= viewport()->width())
        bar->setValue(0);
    else
        bar->setValue(std::min(start, textRight - viewport()->width()));
}

void CFolderTree::OnCurrentChanged(QTreeWidgetItem* current) {
    if (m_deleting || m_filling || !current)
        return;
    if (const CShellPath* location = LocationOf(current)) {
        const CShellPath copy = *location;
        m_control->Navigate(copy, true);
    }
}

void CFolderTree::FocusSelection() {
    if (QTreeWidgetItem* item = currentItem())
        ShowItem(item);
    setFocus();
}
