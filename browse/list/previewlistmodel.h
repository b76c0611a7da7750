#pragma once

#include "browse/list/listitem.h"

#include <QAbstractTableModel>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

/// The rows of the preview list and how they are filled: one item per entry of the listed folder
/// (and of the folders its include files name) that passes the control's filter, with the column
/// texts made once at insertion. Columns: 0 name, 1 size, 2 type, 3 modified.
class CPreviewListModel : public QAbstractTableModel, public CListItemHost {
    Q_OBJECT
public:
    enum Column { kName = 0, kSize = 1, kType = 2, kModified = 3, kColumnCount = 4 };
    /// The role answering the row's item (a CListItem*, as quintptr).
    static constexpr int kItemRole = Qt::UserRole + 1;

    explicit CPreviewListModel(CBrowseControlSite* control, QObject* parent = nullptr);
    ~CPreviewListModel() override;

    // CListItemHost
    const CBrowseSettings& Settings() const override { return m_control->Settings(); }
    int CellSize() const override { return m_cellSize; }
    CPreviewCacheManager* CacheManager() const override { return m_cacheManager(); }

    void SetCellSize(int size) { m_cellSize = size; }
    void SetCacheManagerSource(std::function<CPreviewCacheManager*()> source) {
        m_cacheManager = std::move(source);
    }
    /// Asks for a removable disk (the insert-disk dialog): true with location set to where the
    /// user says it is, false when cancelled. Without one, a missing disk counts as cancelled.
    using DiskPrompt =
        std::function<bool(const std::string& label, std::string& location, const std::string& relativePath)>;
    void SetDiskPrompt(DiskPrompt prompt) { m_diskPrompt = std::move(prompt); }

    // Population.
    /// Records the folder to fill on the next Refresh; ignored for what is not a folder, and for
    /// the folder already listed unless keepPosition is set. True when a fill was requested.
    bool RequestRefresh(const CShellPath& folder, bool keepPosition);
    bool RefreshPending() const { return m_refreshPending; }
    bool KeepPosition() const { return m_keepPosition; }
    /// The fill itself (steps 2 to 6 of a refresh): items of the current folder, background path,
    /// the My Computer and recent flags. Clears the pending request.
    void Fill(std::string& background);
    void Populate(const CShellPath& folder, std::string& background);
    /// The folder an include file names, or empty for any other file.
    std::string ResolveInclude(const std::string& path);
    void ClearItems();
    void AppendItem(std::unique_ptr<CListItem> item);

    static CShellPath& CurrentFolder();
    bool IsMyComputer() const { return m_myComputer; }
    bool IsRecentFolder() const { return m_recentFolder; }

    // Sorting.
    int EffectiveSortOrder() const { return m_recentFolder ? 6 : Settings().SortOrder; }
    /// Negative when a goes first.
    int Compare(CListItem& a, CListItem& b) const;
    void Sort();

    CListItem* Item(int row) const;
    int RowCount() const { return int(m_rows.size()); }
    /// The first row whose item's location equals the location (shell comparison), or -1.
    int FindRowByPath(const CShellPath& location) const;
    /// The first row whose label equals the text ignoring case, or -1.
    int FindRowByLabel(const std::string& label) const;
    /// The row of the picture item whose existing cache entry is entry, or -1.
    int FindRowByEntry(const CPreviewCacheEntry* entry) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        std::unique_ptr<CListItem> item;
        std::string size, type, date;
    };
    std::unique_ptr<CListItem> Classify(const std::string& name, int64_t modified, const CShellPath& path,
                                        bool shortcut);
    /// The names a folder's "folder.inf" gives its entries ([alias], else the locale section),
    /// keyed by the entry's name without extension in upper case.
    struct AliasTable {
        std::map<std::string, std::string> names;
        bool empty() const { return names.empty(); }
        std::string Find(const std::string& key) const;
    };
    static AliasTable ReadAliases(const std::string& file, const std::string& locale);

    CBrowseControlSite* m_control;
    std::vector<Row> m_rows;
    int m_cellSize = 130;
    bool m_refreshPending = false;
    bool m_keepPosition = false;
    bool m_myComputer = false;
    bool m_recentFolder = false;
    std::function<CPreviewCacheManager*()> m_cacheManager = [] { return nullptr; };
    DiskPrompt m_diskPrompt;
    // The folders filled in this pass: an include file naming one of them again adds nothing.
    std::set<std::string> m_filling;
};
