#pragma once

#include "browse/control/controlsite.h"
#include "browse/list/previewlistmodel.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAbstractItemView;
class QListView;
class QPainter;
class QMenu;
class QTreeView;
class QItemSelectionModel;
class CPreviewListView;
class CPreviewDetailsView;
class COleDragSource;

/// The preview list (child window 101): the rows of the listed folder in four styles (large and
/// small previews, list, details), sorted by one of eight orders. In the preview styles every
/// thumbnail is rendered when its row is painted, into one of sixteen slots used in turn, over
/// the tiled background, so memory stays flat whatever the folder holds.
class CPreviewList : public QWidget, public CBrowseListPart {
    Q_OBJECT
public:
    static constexpr int kSlotCount = 16;
    static constexpr int kLargeCell = 130;
    static constexpr int kSmallCell = 66;
    enum MenuId : int {
        kLargePreviews = 32768,
        kSmallPreviews = 32769,
        kListStyle = 32770,
        kDetailsStyle = 32771,
        kByName = 32772,
        kByType = 32773,
        kBySize = 32774,
        kByDate = 32775,
        kEdit = 32777,
        kPreview = 32778,
    };

    CPreviewList(QWidget* parent, CBrowseControlSite* control);
    ~CPreviewList() override;

    // CBrowseListPart
    QWidget* Widget() override { return this; }
    void Relayout() override;
    /// Details style: each column at least its standard width, wider to show its texts whole
    /// while the four fit the view.
    void FitColumns();
    void Refresh() override;
    void RequestRefresh(const CShellPath& folder, bool keepPosition) override;
    void SelectRowByPath(const CShellPath& location) override;
    void SelectRow(int row) override;
    bool SelectRowByLabel(const std::string& label) override;
    bool GetSelection(Selection& out) const override;
    void OnPreviewConverted(CPreviewCacheEntry* entry) override;
    void OnConversionProgress(int percent) override;

    void RequestVisiblePreviews();
    void SetBackground(const std::string& path);
    /// Tiles the background over rect as it lies at the offset in view coordinates.
    void PaintBackground(QPainter& dc, const QRect& rect, int xOffset, int yOffset);
    /// The sort commands of the menu and the column headers.
    void SortCommand(int id);
    void OnCommand(int id);
    /// The popup menu in the state it would be shown in.
    std::unique_ptr<QMenu> MakePopupMenu();

    CPreviewListModel& Model() { return *m_model; }
    int SelectedRow() const;
    int Style() const;
    int CellSize() const { return m_model->CellSize(); }
    /// The view showing the rows in the current style.
    QAbstractItemView* View() const;
    QListView* IconView() const;
    QTreeView* DetailsView() const;
    /// Renders a row's thumbnail into the next slot; returns the slot.
    int RenderThumbnail(int row, QPoint viewPos);
    const QImage& Slot(int slot) const { return s_slots[slot]; }
    static int LastSlot() { return s_lastSlot; }
    const QImage& Background() const { return s_background; }
    bool HasOwnBackground() const { return m_ownBackground; }

    /// The drag data source (drag and drop into other applications).
    COleDragSource& DragSource() { return *m_drag; }
    /// The view's mouse handling: after a left press's own handling the drag is prepared; moves
    /// and the release go to an armed drag.
    void OnLeftButtonDown(QPoint point);
    void OnDragMouseMove(QPoint point);
    void OnLeftButtonUp();

    /// Counts of preview requests, for tests of when the list asks.
    int previewRequests = 0;

signals:
    void Filled();

private:
    friend class CPreviewListView;
    friend class CPreviewDetailsView;
    void OnSelectionChanged();
    void OnDoubleClicked();
    void ShowPopupMenu(QPoint globalPos, const QModelIndex& at);
    void ScrollToTop();
    /// Selects the row alone, makes it current and scrolls it into view.
    void ShowSelected(int row);

    CBrowseControlSite* m_control;
    std::unique_ptr<CPreviewListModel> m_model;
    CPreviewListView* m_iconView = nullptr;
    CPreviewDetailsView* m_detailsView = nullptr;
    QItemSelectionModel* m_selection = nullptr;
    int m_lastSelected = -1;
    bool m_quiet = false;
    bool m_ownBackground = false;
    int m_percent = 100;
    // A selection asked for while a fill is pending: made among the new rows once they are filled.
    std::function<void()> m_pendingSelection;
    std::unique_ptr<COleDragSource> m_drag;

    // Shared by every list of the process, as one thread draws them all.
    static std::array<QImage, kSlotCount> s_slots;
    static int s_lastSlot;
    static int s_lastStyle;
    static QImage s_background;
};
