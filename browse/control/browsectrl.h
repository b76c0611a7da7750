#pragma once

#include "browse/cache/previewcachemanager.h"
#include "browse/control/controlsite.h"
#include "browse/pictures/pictureservices.h"
#include "browse/pictures/previewwnd.h"
#include "platform/automation/dispatch.h"
#include "platform/ui/ui.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace platform {
class Registry;
namespace shell {
class IconTable;
}
} // namespace platform

/// Stored view settings of one folder; -1 = not stored.
struct CFolderPrefs {
    int TreeWidth = -1;
    int ListStyle = -1;
    int SortOrder = -1;
    std::string DefaultSelection;
};

/// The browse control: the folder tree on the left, the preview list on the right, the splitter
/// between them, driven by a container through _DBrowse and heard through _DBrowseEvents.
class CBrowseCtrl : public QWidget,
                    public CBrowseSettings,
                    public CBrowseControlSite,
                    public CPreviewCacheClient,
                    public CPreviewOwner {
    Q_OBJECT
public:
    static constexpr const char* kRegistryKey = "SOFTWARE\\KVT\\System\\Browser";
    static constexpr int kTreeId = 102;
    static constexpr int kListId = 101;
    static constexpr int kSplitterWidth = 3;
    static constexpr int kCollapsedWidth = 6;
    static constexpr int kTimerPeriodMs = 50;
    static constexpr size_t kMaxStringChars = 1023;

    enum EventId : platform::automation::DispId {
        kOnFeedback = 1,
        kOnPathChange = 2,
        kOnOpen = 3,
        kOnNavigate = 4,
        kOnTreeControlWidthChange = 5,
        kOnSelectionChange = 6,
    };

    explicit CBrowseCtrl(platform::Registry& registry);
    ~CBrowseCtrl() override;

    /// The automation description of _DBrowse and _DBrowseEvents.
    static const platform::automation::Class<CBrowseCtrl>& Describe();
    static const platform::automation::TypeInfo& EventInfo();
    platform::automation::ConnectionPoint& Events() { return m_events; }

    /// Window creation as a child of parent: the tree, the list and the timer. False when the
    /// window exists already.
    bool CreateControlWindow(QWidget* parent);
    /// Makes the tree and the list for a new window; tests put stand-ins there. Null: the real ones.
    using PartFactory = std::function<void(CBrowseCtrl& control)>;
    static void SetPartFactory(PartFactory factory);
    bool HasWindow() const { return m_windowCreated; }
    /// Window destruction: the timer stops, the cache queue is emptied and the writable cache's
    /// index saved. Runs at the latest when the object is destroyed.
    void DestroyControlWindow();

    // _DBrowse, in DISPID order.
    uint32_t GetPalette();
    void GetPath(std::string& szPath);
    void SetPath(const std::string& szPath);
    void SetFilter(const std::string& szFilter);
    int32_t CreateStaticCache(const std::string& szCachePathName, const std::string& szRootFolderPath);
    int32_t QryGoParent();
    int32_t QryGoBack();
    int32_t QryGoForward();
    void GoParent();
    void GoBack();
    void GoForward();
    void OkPressed() override;
    int32_t QryEnableOk();
    int32_t GetTreeControlWidth();
    void SetTreeControlWidth(int32_t Width);
    void SetResolution(int32_t iRes);
    void EnableDragAndDrop();
    int32_t GetPreviewListStyle();
    void SetPreviewListStyle(int32_t eStyle);
    int32_t GetPreviewListSortOrder();
    void SetPreviewListSortOrder(int32_t eStyle);
    void EnableTreeControl(int32_t bEnable);
    void EnablePopupMenu(int32_t bEnable);
    void ShowFolderOverlays(int32_t bShow);
    void ShowShortcutOverlays(int32_t bShow);
    void ShowFileExtensions(int32_t bShow);
    void SelectPreviewListItem(int32_t iItem);
    void SelectPreviewListItemStr(const std::string& szItemName);
    void GetFolder(std::string& szFolder);
    void SetSumInfoKeywordFilter(const std::string& szKeyword);
    int32_t QryEnableExport();
    void ExportPressed();
    void SetTreeControlRootFolder(const std::string& szFolder);
    void ShowTreeControlButtons(int32_t bShow);
    void SetTreeControlTopFolder(const std::string& szFolder);
    void SetTreeControlFixedWidth(int32_t Width);
    void SetFilterExtensions(const std::string& szFilter, const std::string& szExtList);
    void EnableDoubleClickLaunch();
    int32_t QryPreviewListItem();
    void PreviewListItem();
    int32_t QryOpenEditListItem();
    void OpenEditListItem();

    // CBrowseControlSite
    const CBrowseSettings& Settings() const override { return *this; }
    void Navigate(const CShellPath& location, bool notify) override;
    void ShowFolderOf(const CShellPath& location) override;
    void SetBusy(bool on) override;
    void FireFeedback(const std::string& text) override;
    platform::Registry& GetRegistry() override { return m_registry; }
    std::string SummaryKeyword() const override { return KeywordFilter(); }
    std::string GetDiskLocation(const std::string& label) const override;
    void SetDiskLocation(const std::string& label, const std::string& location) override;
    void ListSelectionChanged(const CShellPath& location, int row) override;
    void ListFilled() override;
    void ListDoubleClicked() override;
    void OnListItemDropped() override;
    void SetListStyle(int style) override { SetPreviewListStyle(style); }
    void SetListSortOrder(int order) override { SetPreviewListSortOrder(order); }

    /// Before entering a folder through a shortcut: true when the target exists or no shortcut is
    /// involved; otherwise the insert-disk message is shown and the result is false.
    bool CheckTargetAvailable(const std::string& target, const std::string& shortcut);
    /// Opens a file with the registered editor (bitmaps) or the desktop's opener.
    bool OpenForEditing(const std::string& path) override;
    /// The export of one picture with its dialog: the remembered folder, the refill when the
    /// picture went into the folder on display, the message on failure. False on cancel or failure.
    bool ExportPicturePath(const std::string& path);

    // CPreviewCacheClient
    void OnFeedback(const std::string& text) override { FireFeedback(text); }
    void OnConversionBegin() override { OnConversionProgress(0); }
    void OnConversionProgress(int percent) override;
    void OnConversionEnd() override { OnConversionProgress(100); }

    void LayoutChildren();
    /// One tick of timer 1: a pending refill, then at most one preview conversion.
    void OnTimer();

    // Preferences.
    void LoadFolderPrefs();
    void LoadAppDropPrefs();
    void LoadHashIncPrefs();
    void LoadShortcutDisks();
    bool LookupFolderPrefs(const std::string& path, int* width, int* style, int* sort) const;
    void StoreFolderPrefs(const std::string& path, int width, int style, int sort);
    void SaveFolderPrefs();
    void SaveAppDropPrefs();
    void SaveHashIncPrefs();
    bool IsGenericDropApp(const std::string& key) const override;
    void AddGenericDropApp(const std::string& key) override;
    /// The disk label of a shortcut file (upper case), or empty.
    std::string ShortcutDisk(const std::string& shortcutPath) const;

    // Process-wide state shared by every control.
    static std::string& KeywordFilter();
    static bool& NavigationGuard();
    /// The cache entry being converted by a timer tick, or null.
    static CPreviewCacheEntry* ConvertingEntry();

    // Fields, in the order of their declaration (the display settings are in CBrowseSettings).
    /// The large preview window, made with the control's window.
    std::unique_ptr<CPreviewWnd> PreviewWindow;
    int BusyCount = 0;
    bool SplitterTracking = false;
    int RestoreTreeWidth = 0;
    std::string FirstPath;
    std::string ExportFolder;
    std::map<std::string, CFolderPrefs> FolderPrefs;
    std::set<std::string> AppDropPrefs;
    std::map<std::string, std::string> HashIncPrefs;
    platform::shell::IconTable* SmallIcons = nullptr;
    platform::shell::IconTable* LargeIcons = nullptr;
    int TreeWidth = 0;
    std::unique_ptr<CBrowseTreePart> Tree;
    std::unique_ptr<CBrowseListPart> List;
    QBrush SplitterBrush;
    CShellPath CurrentLocation;
    CShellPath ShownFolder;
    std::map<std::string, std::string> ParentOverrides;
    std::map<std::string, std::string> ShortcutDisks;

    /// The drag band's window while the splitter is dragged (tests look at it).
    QWidget* DragBand() const { return m_band; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void SyncTree(bool forced);
    void UpdateCursor();
    void MoveBand(int x);
    void Fire(EventId id, std::vector<platform::automation::Variant> args = {});
    void RefillAndReselect();

    platform::Registry& m_registry;
    CPictureServices m_pictures;
    platform::automation::ConnectionPoint m_events;
    platform::ui::Timer m_timer;
    QWidget* m_band = nullptr;
    bool m_windowCreated = false;
};

/// The container's handle on a control: the dispatch object. The control itself is a widget
/// that its parent window may delete first; calls then fail instead of reaching freed memory.
class CBrowseCtrlObject : public platform::automation::Dispatch {
public:
    explicit CBrowseCtrlObject(CBrowseCtrl* control);
    ~CBrowseCtrlObject() override;

    CBrowseCtrl* Control() const;

    const platform::automation::TypeInfo& GetTypeInfo() const override;
    platform::automation::HRESULT Invoke(platform::automation::DispId id,
                                         platform::automation::InvokeKind kind,
                                         std::span<platform::automation::Variant> args,
                                         platform::automation::Variant* result,
                                         platform::automation::ErrorInfo* error) override;
    platform::automation::ConnectionPoint* GetConnectionPoint() override;
    QWidget* CreateControlWindow(QWidget* parent) override;

private:
    struct Guard;
    std::unique_ptr<Guard> m_guard;
};
