#include "browse/list/previewlist.h"

#include "browse/cache/previewcachemanager.h"
#include "browse/list/dragsource.h"
#include "browse/pictures/pictureservices.h"
#include "browse/shell/insertcdrom.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

std::array<QImage, CPreviewList::kSlotCount> CPreviewList::s_slots;
int CPreviewList::s_lastSlot = CPreviewList::kSlotCount - 1;
int CPreviewList::s_lastStyle = -1;
QImage CPreviewList::s_background;

namespace {

constexpr int kLabelLines = 2;
const char* const kDefaultBackdrop = "backdrop.imf";

// The details columns' standard widths: name, size, type, modified.
constexpr int kColumnWidths[] = {200, 75, 125, 160};

bool IsNavigationKey(int key) {
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

// Paints the rows of the preview styles: the thumbnail rendered into its slot at the top of the
// cell, the label below it in up to two lines.
class CThumbnailDelegate : public QStyledItemDelegate {
public:
    explicit CThumbnailDelegate(CPreviewList* list) : QStyledItemDelegate(list), m_list(list) {}

    QRect IconRect(const QRect& cell) const {
        const int s = m_list->CellSize();
        return QRect(cell.x() + (cell.width() - s) / 2, cell.y() + 2, s, s);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (m_list->Style() > 1) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QRect icon = IconRect(option.rect);
        auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const QPoint scroll =
            view ? QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value())
                 : QPoint();
        const int slot = m_list->RenderThumbnail(index.row(), icon.topLeft() + scroll);
        painter->drawImage(icon.topLeft(), m_list->Slot(slot));

        const bool selected = option.state & QStyle::State_Selected;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QFontMetrics metrics(option.font);
        const QRect room(option.rect.x() + 2, icon.bottom() + 3, option.rect.width() - 4,
                         metrics.height() * kLabelLines);
        const QString shown = Elided(text, metrics, room.width());
        QRect used = metrics.boundingRect(room, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, shown);
        used = used.intersected(room).adjusted(-2, 0, 2, 0);
        if (selected)
            painter->fillRect(used, option.palette.color(QPalette::Highlight));
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(room, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, shown);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (m_list->Style() > 1)
            return QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics metrics(option.font);
        const int s = m_list->CellSize();
        return QSize(s + (s > CPreviewList::kSmallCell ? 20 : 24), s + 6 + metrics.height() * kLabelLines);
    }

private:
    // Two lines at most, the second cut with an ellipsis.
    static QString Elided(const QString& text, const QFontMetrics& metrics, int width) {
        if (metrics.horizontalAdvance(text) <= width)
            return text;
        QString first = text;
        int cut = text.size();
        while (cut > 1 && metrics.horizontalAdvance(text.left(cut)) > width)
            --cut;
        const int space = text.left(cut).lastIndexOf(' ');
        if (space > 0)
            cut = space + 1;
        first = text.left(cut);
        const QString rest = metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width);
        return first.trimmed() + "\n" + rest;
    }

    CPreviewList* m_list;
};

} // namespace

/// The view of the three styles that are not details: icon mode for the previews, list mode.
class CPreviewListView : public QListView {
public:
    explicit CPreviewListView(CPreviewList* list) : QListView(list), m_list(list) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        // A click selects the whole row, as in the details view that shares the selection: the
        // list reads its selection by rows.
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setMovement(QListView::Static);
        setResizeMode(QListView::Adjust);
        setUniformItemSizes(true);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setFrameShape(QFrame::StyledPanel);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        connect(verticalScrollBar(), &QScrollBar::sliderReleased, list,
                [list] { list->RequestVisiblePreviews(); });
        connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
            if (action != QAbstractSlider::SliderMove)
                m_scrollEnded = true;
        });
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (m_scrollEnded && !verticalScrollBar()->isSliderDown()) {
                m_scrollEnded = false;
                m_list->RequestVisiblePreviews();
            }
        });
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (m_list->Style() <= 1) {
            QPainter dc(viewport());
            m_list->PaintBackground(dc, viewport()->rect(), horizontalScrollBar()->value(),
                                    verticalScrollBar()->value());
        }
        QListView::paintEvent(event);
    }
    void wheelEvent(QWheelEvent* event) override {
        QListView::wheelEvent(event);
        m_list->RequestVisiblePreviews();
    }
    void keyPressEvent(QKeyEvent* event) override {
        QListView::keyPressEvent(event);
        if (IsNavigationKey(event->key()))
            m_list->RequestVisiblePreviews();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QListView::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
            m_list->OnDoubleClicked();
    }
    void mousePressEvent(QMouseEvent* event) override {
        QListView::mousePressEvent(event);
        if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
            m_list->OnLeftButtonDown(event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        QListView::mouseMoveEvent(event);
        if (event->buttons() & Qt::LeftButton)
            m_list->OnDragMouseMove(event->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QListView::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton)
            m_list->OnLeftButtonUp();
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        m_list->ShowPopupMenu(event->globalPos(), indexAt(event->pos()));
    }
    void resizeEvent(QResizeEvent* event) override {
        QListView::resizeEvent(event);
        m_list->RequestVisiblePreviews();
    }

private:
    CPreviewList* m_list;
    bool m_scrollEnded = false;
};

/// The details style: four columns with clickable headers that sort.
class CPreviewDetailsView : public QTreeView {
public:
    explicit CPreviewDetailsView(CPreviewList* list) : QTreeView(list), m_list(list) {
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(true);
        setAllColumnsShowFocus(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        header()->setSectionsClickable(true);
        header()->setSortIndicatorShown(false);
        header()->setStretchLastSection(false);
        connect(header(), &QHeaderView::sectionClicked, list, [list](int column) {
            static const int commands[] = {CPreviewList::kByName, CPreviewList::kBySize,
                                           CPreviewList::kByType, CPreviewList::kByDate};
            if (column >= 0 && column < 4)
                list->SortCommand(commands[column]);
        });
    }

    int ContentWidth(int column) const { return sizeHintForColumn(column); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTreeView::resizeEvent(event);
        m_list->FitColumns();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTreeView::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
            m_list->OnDoubleClicked();
    }
    void mousePressEvent(QMouseEvent* event) override {
        QTreeView::mousePressEvent(event);
        if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
            m_list->OnLeftButtonDown(event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        QTreeView::mouseMoveEvent(event);
        if (event->buttons() & Qt::LeftButton)
            m_list->OnDragMouseMove(event->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QTreeView::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton)
            m_list->OnLeftButtonUp();
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        m_list->ShowPopupMenu(event->globalPos(), indexAt(event->pos()));
    }

private:
    CPreviewList* m_list;
};

CPreviewList::CPreviewList(QWidget* parent, CBrowseControlSite* control)
    : QWidget(parent), m_control(control), m_model(std::make_unique<CPreviewListModel>(control)),
      m_drag(std::make_unique<COleDragSource>(this, control)) {
    setObjectName("CPreviewList");
    m_model->SetDiskPrompt(
        [this](const std::string& label, std::string& location, const std::string& relative) {
            CInsertCDRom dialog(label, location, relative, this);
            if (dialog.DoModal() != platform::ui::kIdOk)
                return false;
            location = dialog.InstalledLocation;
            return true;
        });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_iconView = new CPreviewListView(this);
    m_detailsView = new CPreviewDetailsView(this);
    m_iconView->setModel(m_model.get());
    m_detailsView->setModel(m_model.get());
    m_selection = m_iconView->selectionModel();
    m_detailsView->setSelectionModel(m_selection);
    m_iconView->setItemDelegate(new CThumbnailDelegate(this));
    layout->addWidget(m_iconView);
    layout->addWidget(m_detailsView);
    m_detailsView->hide();
    for (int i = 0; i < 4; ++i)
        m_detailsView->setColumnWidth(i, kColumnWidths[i]);
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
    CPreviewListModel::CurrentFolder() = CShellPath();
    s_lastStyle = -1;
}

CPreviewList::~CPreviewList() {
    m_iconView->setModel(nullptr);
    m_detailsView->setModel(nullptr);
    m_model->ClearItems();
    for (QImage& slot : s_slots)
        slot = QImage();
    s_background = QImage();
}

int CPreviewList::Style() const {
    return m_control->Settings().ListStyle & 3;
}

QAbstractItemView* CPreviewList::View() const {
    return Style() == 3 ? static_cast<QAbstractItemView*>(m_detailsView) : m_iconView;
}

QListView* CPreviewList::IconView() const {
    return m_iconView;
}

QTreeView* CPreviewList::DetailsView() const {
    return m_detailsView;
}

void CPreviewList::Relayout() {
    m_control->SetBusy(true);
    setUpdatesEnabled(false);
    const int style = Style();
    if (style == 3) {
        m_iconView->hide();
        m_detailsView->show();
    } else {
        m_detailsView->hide();
        m_iconView->show();
        if (style == 2) {
            m_iconView->setViewMode(QListView::ListMode);
            m_iconView->setFlow(QListView::TopToBottom);
            m_iconView->setWrapping(true);
            m_iconView->setGridSize(QSize());
            m_iconView->setSpacing(1);
            m_iconView->setIconSize(QSize(16, 16));
            // Names differ in length; each row takes its own width.
            m_iconView->setUniformItemSizes(false);
        } else {
            m_model->SetCellSize(style == 0 ? kLargeCell : kSmallCell);
            for (QImage& slot : s_slots)
                slot = QImage();
            m_iconView->setViewMode(QListView::IconMode);
            m_iconView->setSpacing(0);
            const QFontMetrics metrics(font());
            const int s = CellSize();
            m_iconView->setGridSize(QSize(s + (style == 0 ? 20 : 24), s + 8 + metrics.height() * 2));
            m_iconView->setUniformItemSizes(true);
        }
    }
    s_lastStyle = style;
    m_model->Sort();
    m_iconView->doItemsLayout();
    FitColumns();
    RequestVisiblePreviews();
    m_control->SetBusy(false);
    setUpdatesEnabled(true);
    View()->viewport()->update();
    RequestVisiblePreviews();
}

void CPreviewList::FitColumns() {
    if (Style() != 3 || !m_detailsView->model())
        return;
    QHeaderView* header = m_detailsView->header();
    std::array<int, 4> wanted{}, extra{};
    int total = 0, growth = 0;
    for (int i = 0; i < 4; ++i) {
        const int content = std::max(m_detailsView->ContentWidth(i), header->sectionSizeHint(i));
        wanted[i] = kColumnWidths[i];
        extra[i] = std::max(0, content - kColumnWidths[i]);
        total += wanted[i];
        growth += extra[i];
    }
    // The room left after the standard widths goes to the columns whose texts need it, in
    // proportion when there is not enough for all.
    const int room = std::max(0, m_detailsView->viewport()->width() - total);
    for (int i = 0; i < 4; ++i) {
        const int more = growth <= room ? extra[i] : int(int64_t(extra[i]) * room / std::max(growth, 1));
        m_detailsView->setColumnWidth(i, wanted[i] + more);
    }
}

void CPreviewList::RequestRefresh(const CShellPath& folder, bool keepPosition) {
    // What was to be selected belonged to the fill asked for before; the caller says anew what
    // to select in this one.
    if (m_model->RequestRefresh(folder, keepPosition))
        m_pendingSelection = nullptr;
}

void CPreviewList::Refresh() {
    if (!m_model->RefreshPending())
        return;
    m_control->SetBusy(true);
    setUpdatesEnabled(false);
    const bool keep = m_model->KeepPosition();
    const int scroll = View()->verticalScrollBar()->value();
    m_quiet = true;
    std::string background;
    m_model->Fill(background);
    m_lastSelected = -1;
    m_quiet = false;
    SetBackground(background);
    Relayout();
    if (keep)
        View()->verticalScrollBar()->setValue(scroll);
    else
        ScrollToTop();
    // The location navigated to while the fill was pending is selected among the sorted rows;
    // the container hears of it as of any other selection.
    if (m_pendingSelection) {
        const std::function<void()> pending = std::move(m_pendingSelection);
        m_pendingSelection = nullptr;
        pending();
    }
    m_control->SetBusy(false);
    m_control->ListFilled();
    emit Filled();
}

void CPreviewList::ScrollToTop() {
    m_iconView->scrollToTop();
    m_detailsView->scrollToTop();
}

int CPreviewList::SelectedRow() const {
    const QModelIndexList rows = m_selection->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CPreviewList::OnSelectionChanged() {
    const int row = SelectedRow();
    if (row == m_lastSelected)
        return;
    m_lastSelected = row;
    if (Style() <= 1)
        m_iconView->viewport()->update();
    if (m_quiet)
        return;
    CListItem* item = m_model->Item(row);
    m_control->ListSelectionChanged(item ? item->Location() : CPreviewListModel::CurrentFolder(), row);
}

void CPreviewList::SelectRowByPath(const CShellPath& location) {
    if (m_model->RefreshPending()) {
        // The rows are made on the next tick; the location is selected among them then.
        m_pendingSelection = [this, location] { SelectRowByPath(location); };
        return;
    }
    const int row = m_model->FindRowByPath(location);
    if (row < 0) {
        m_selection->clearSelection();
        return;
    }
    ShowSelected(row);
}

void CPreviewList::SelectRow(int row) {
    if (m_model->RefreshPending()) {
        m_pendingSelection = [this, row] { SelectRow(row); };
        return;
    }
    if (row == SelectedRow())
        return;
    if (row < 0) {
        m_selection->clearSelection();
        return;
    }
    if (row >= m_model->RowCount())
        return;
    ShowSelected(row);
}

void CPreviewList::ShowSelected(int row) {
    // Current as well as selected, so that the keys go on from it, and on screen with its
    // preview asked for first.
    const QModelIndex index = m_model->index(row, 0);
    m_selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    View()->scrollTo(index);
    RequestVisiblePreviews();
}

bool CPreviewList::SelectRowByLabel(const std::string& label) {
    if (m_model->RefreshPending()) {
        // Whether the name is there is known once the rows are made.
        m_pendingSelection = [this, label] { SelectRowByLabel(label); };
        return true;
    }
    const int row = m_model->FindRowByLabel(label);
    if (row < 0)
        return false;
    SelectRow(row);
    return true;
}

bool CPreviewList::GetSelection(Selection& out) const {
    CListItem* item = m_model->Item(SelectedRow());
    if (!item)
        return false;
    out.location = item->Location();
    out.shortcut = item->IsShortcut()
                       ? CPreviewListModel::CurrentFolder().Path() + "\\" + item->GetDisplayName() + ".lnk"
                       : std::string();
    out.isFolder = item->IsFolder() && dynamic_cast<CListFolderItem*>(item) != nullptr;
    out.isPicture = item->IsPicture();
    return true;
}

void CPreviewList::OnLeftButtonDown(QPoint point) {
    if (!m_control->Settings().DragAndDropEnabled)
        return;
    auto* picture = dynamic_cast<CListPictureItem*>(m_model->Item(SelectedRow()));
    if (picture)
        m_drag->PrepareDrag(picture->Location().Path(), point);
}

void CPreviewList::OnDragMouseMove(QPoint point) {
    m_drag->OnMouseMove(point);
}

void CPreviewList::OnLeftButtonUp() {
    m_drag->Disarm();
}

void CPreviewList::OnDoubleClicked() {
    m_control->ListDoubleClicked();
}

int CPreviewList::RenderThumbnail(int row, QPoint viewPos) {
    const int s = CellSize();
    QImage cell(s, s, QImage::Format_RGB32);
    cell.fill(palette().color(QPalette::Base));
    {
        QPainter dc(&cell);
        PaintBackground(dc, QRect(0, 0, s, s), viewPos.x() + 8 - 8, viewPos.y());
        CListItem* item = m_model->Item(row);
        auto* picture = dynamic_cast<CListPictureItem*>(item);
        if (item && (!picture || picture->GetCacheEntry(true))) {
            const QPoint anchor = item->PaintPreview(dc);
            if (m_control->Settings().ShortcutOverlays && item->IsShortcut())
                item->PaintShortcutOverlay(dc, anchor);
        } else if (item) {
            const int half = s / 2 * m_percent / 100;
            dc.fillRect(QRect(s / 2 - half, s / 2 - half, 2 * half, 2 * half),
                        palette().color(QPalette::Highlight));
        }
        if (row == SelectedRow()) {
            dc.setPen(QPen(palette().color(QPalette::Highlight), 2));
            dc.setBrush(Qt::NoBrush);
            dc.drawPolygon(QPolygon(
                QList<QPoint>{QPoint(1, 1), QPoint(s - 1, 1), QPoint(s - 1, s - 1), QPoint(1, s - 1)}));
        }
    }
    s_lastSlot = (s_lastSlot + 1) % kSlotCount;
    s_slots[s_lastSlot] = std::move(cell);
    return s_lastSlot;
}

void CPreviewList::RequestVisiblePreviews() {
    ++previewRequests;
    CPreviewCacheManager* manager = m_model->CacheManager();
    if (manager)
        manager->ClearQueue();
    if (Style() > 1 || !manager)
        return;
    QAbstractItemView* view = m_iconView;
    const QRect client = view->viewport()->rect();
    std::vector<std::pair<int, CPreviewCacheEntry*>> visible;
    for (int row = 0; row < m_model->RowCount(); ++row) {
        const QRect rect = view->visualRect(m_model->index(row, 0));
        if (!rect.intersects(client))
            continue;
        auto* picture = dynamic_cast<CListPictureItem*>(m_model->Item(row));
        CPreviewCacheEntry* entry = picture ? picture->GetCacheEntry(true) : nullptr;
        if (entry && entry->folder) {
            QImage ignored;
            entry->folder->cache->GetPreview(entry, ignored);
        }
        visible.emplace_back(row, entry);
        view->viewport()->update(rect);
    }
    // The selected picture first, then the visible ones from the top down.
    const int selected = SelectedRow();
    CPreviewCacheEntry* selectedEntry = nullptr;
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        if (!it->second || it->second->state != CPreviewCacheEntry::kQueued)
            continue;
        if (it->first == selected)
            selectedEntry = it->second;
        else
            manager->Promote(it->second);
    }
    if (selectedEntry)
        manager->Promote(selectedEntry);
}

void CPreviewList::OnPreviewConverted(CPreviewCacheEntry* entry) {
    if (Style() > 1)
        return;
    const int row = m_model->FindRowByEntry(entry);
    if (row < 0)
        return;
    const QRect rect = m_iconView->visualRect(m_model->index(row, 0));
    if (rect.intersects(m_iconView->viewport()->rect()))
        m_iconView->viewport()->update(rect);
}

void CPreviewList::OnConversionProgress(int percent) {
    m_percent = std::clamp(percent, 0, 100);
    if (CPreviewCacheManager* manager = m_model->CacheManager())
        OnPreviewConverted(manager->QueueHead());
}

void CPreviewList::SetBackground(const std::string& path) {
    if (!path.empty()) {
        QImage picture;
        const std::string host = browse::LibraryPath(path);
        if (!host.empty() && picture.load(QString::fromStdString(host), "BMP")) {
            s_background = picture.convertToFormat(QImage::Format_RGB32);
            m_ownBackground = true;
        }
        return;
    }
    if (m_ownBackground) {
        s_background = QImage();
        CPictureServices().LoadBitmapFile(kDefaultBackdrop, s_background);
        m_ownBackground = false;
    }
}

void CPreviewList::PaintBackground(QPainter& dc, const QRect& rect, int xOffset, int yOffset) {
    if (s_background.isNull()) {
        static bool triedDefault = false;
        if (triedDefault)
            return;
        triedDefault = true;
        CPictureServices().LoadBitmapFile(kDefaultBackdrop, s_background);
        if (s_background.isNull())
            return;
    }
    const int bw = s_background.width(), bh = s_background.height();
    if (bw <= 0 || bh <= 0)
        return;
    const int columns = rect.width() / bw + 2, rows = rect.height() / bh + 2;
    auto mod = [](int a, int b) { return ((a % b) + b) % b; };
    const int x0 = rect.left() - mod(xOffset + rect.left(), bw);
    const int y0 = rect.top() - mod(yOffset + rect.top(), bh);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            dc.drawImage(x0 + c * bw, y0 + r * bh, s_background);
}

void CPreviewList::SortCommand(int id) {
    const int order = m_control->Settings().SortOrder;
    int next = 0;
    switch (id) {
    case kByName:
        next = order == 0 ? 1 : 0;
        break;
    case kByType:
        next = order == 2 ? 3 : 2;
        break;
    case kBySize:
        next = order == 4 ? 5 : 4;
        break;
    case kByDate:
        next = order == 6 ? 7 : 6;
        break;
    default:
        return;
    }
    m_control->SetListSortOrder(next);
}

void CPreviewList::OnCommand(int id) {
    if (id >= kLargePreviews && id <= kDetailsStyle)
        m_control->SetListStyle(id - kLargePreviews);
    else if (id >= kByName && id <= kByDate)
        SortCommand(id);
    else if (id == kEdit)
        m_control->OpenEditListItem();
    else if (id == kPreview)
        m_control->PreviewListItem();
}

std::unique_ptr<QMenu> CPreviewList::MakePopupMenu() {
    auto menu = std::make_unique<QMenu>(this);
    auto add = [&](int id, const char* text) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setData(id);
        return action;
    };
    QAction* edit = add(kEdit, "&Edit...");
    QAction* preview = add(kPreview, "&Preview...");
    QAction* firstSeparator = menu->addSeparator();
    QAction* styles[] = {add(kLargePreviews, "Lar&ge previews"), add(kSmallPreviews, "S&mall Previews"),
                         add(kListStyle, "&List"), add(kDetailsStyle, "&Details")};
    menu->addSeparator();
    QAction* sorts[] = {add(kByName, "by &Name"), add(kByType, "by &Type"), add(kBySize, "by Si&ze"),
                        add(kByDate, "by &Date")};
    styles[Style()]->setCheckable(true);
    styles[Style()]->setChecked(true);
    int checked;
    if (m_model->IsRecentFolder()) {
        checked = 3;
        for (QAction* sort : sorts)
            sort->setEnabled(false);
    } else {
        const int order = m_control->Settings().SortOrder;
        checked = order == 2 || order == 3   ? 1
                  : order == 4 || order == 5 ? 2
                  : order == 6 || order == 7 ? 3
                                             : 0;
    }
    sorts[checked]->setCheckable(true);
    sorts[checked]->setChecked(true);
    if (m_control->Settings().DoubleClickLaunch) {
        CListItem* item = m_model->Item(SelectedRow());
        if (item && !item->IsFolder()) {
            edit->setEnabled(true);
            preview->setEnabled(item->IsPicture());
        }
    } else {
        menu->removeAction(edit);
        menu->removeAction(preview);
        menu->removeAction(firstSeparator);
    }
    return menu;
}

void CPreviewList::ShowPopupMenu(QPoint globalPos, const QModelIndex& at) {
    if (at.isValid())
        SelectRow(at.row());
    if (!m_control->Settings().PopupMenuEnabled)
        return;
    std::unique_ptr<QMenu> menu = MakePopupMenu();
    QAction* chosen = menu->exec(globalPos);
    if (chosen)
        OnCommand(chosen->data().toInt());
}
