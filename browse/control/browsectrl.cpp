#include "browse/control/browsectrl.h"

#include "browse/control/browseapp.h"
#include "browse/list/documentextensions.h"
#include "browse/list/previewlist.h"
#include "browse/shell/foldertree.h"
#include "platform/registry/registry.h"
#include "platform/shell/icontable.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

using namespace platform::automation;

namespace {

// Set while no layout runs; a layout that starts while another runs only updates the window.
bool s_layoutGuard = true;
CPreviewCacheEntry* s_convertingEntry = nullptr;

int TwoInches(const QWidget* widget) {
    QScreen* screen = widget->screen();
    int dpi = screen ? qRound(screen->logicalDotsPerInchX()) : 96;
    return 2 * (dpi > 0 ? dpi : 96);
}

// The band shown while the splitter is dragged: a 5-pixel strip of a half-tone pattern on top
// of the children, so that the user sees where the split will go before letting go.
class CDragBand : public QWidget {
public:
    CDragBand(QWidget* parent, const QBrush& brush) : QWidget(parent), m_brush(brush) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.fillRect(rect(), m_brush);
    }

private:
    QBrush m_brush;
};

CBrowseCtrl::PartFactory& PartMaker() {
    static CBrowseCtrl::PartFactory factory;
    return factory;
}

} // namespace

void CBrowseCtrl::SetPartFactory(PartFactory factory) {
    PartMaker() = std::move(factory);
}

std::string& CBrowseCtrl::KeywordFilter() {
    static std::string keyword;
    return keyword;
}

bool& CBrowseCtrl::NavigationGuard() {
    static bool guard = false;
    return guard;
}

CPreviewCacheEntry* CBrowseCtrl::ConvertingEntry() {
    return s_convertingEntry;
}

CBrowseCtrl::CBrowseCtrl(platform::Registry& registry)
    : m_registry(registry), m_events(EventInfo()), m_timer([this] { OnTimer(); }) {
    CBrowseApp::Instance();
    m_registry.CreateKey(platform::RegRoot::LocalMachine, kRegistryKey);
    ProcessFilterExtensions() = CDocumentExtensions();
    KeywordFilter().clear();
    SmallIcons = &platform::shell::IconTable::Instance();
    LargeIcons = &platform::shell::IconTable::Instance();
    TreeWidth = RestoreTreeWidth = TwoInches(this);
    // The pattern of the drag band: every other pixel, as the band's bitmap resource draws it.
    SplitterBrush = QBrush(Qt::black, Qt::Dense4Pattern);
    FilterName = "PCF";
    Resolution = -1;
    DragAndDropEnabled = false;
    TreeEnabled = true;
    LoadFolderPrefs();
    LoadAppDropPrefs();
    LoadHashIncPrefs();
    LoadShortcutDisks();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
    UpdateCursor();
}

CBrowseCtrl::~CBrowseCtrl() {
    DestroyControlWindow();
    ShortcutDisks.clear();
    ParentOverrides.clear();
    SmallIcons = nullptr;
    LargeIcons = nullptr;
    if (!(ListStyle & 0x10)) {
        StoreFolderPrefs(ShownFolder.Path(), TreeWidth, ListStyle, SortOrder);
        StoreFolderPrefs(FirstPath, TreeWidth, ListStyle, SortOrder);
        SaveFolderPrefs();
    } else {
        FolderPrefs.clear();
    }
    SaveAppDropPrefs();
    SaveHashIncPrefs();
    // The children go before the parts that hold them.
    List.reset();
    Tree.reset();
}

bool CBrowseCtrl::CreateControlWindow(QWidget* parent) {
    if (m_windowCreated)
        return false;
    setParent(parent);
    m_windowCreated = true;
    TreeWidth = std::max(TreeWidth, 0);
    if (PartMaker()) {
        PartMaker()(*this);
    } else {
        auto* list = new CPreviewList(this, this);
        list->Model().SetCacheManagerSource([] { return CBrowseApp::Instance().CacheManager(); });
        List.reset(list);
        Tree = std::make_unique<CFolderTree>(this, this);
    }
    m_band = new CDragBand(this, SplitterBrush);
    PreviewWindow = std::make_unique<CPreviewWnd>(this, *this, m_pictures);
    m_timer.Start(kTimerPeriodMs);
    LayoutChildren();
    show();
    return true;
}

void CBrowseCtrl::DestroyControlWindow() {
    if (!m_windowCreated)
        return;
    m_windowCreated = false;
    if (CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager(false)) {
        m_timer.Stop();
        manager->ClearQueue();
        manager->SaveDynamicCache();
    }
    m_timer.Stop();
}

void CBrowseCtrl::OnTimer() {
    // A long tick must never be entered again from inside itself.
    m_timer.Stop();
    if (List)
        List->Refresh();
    if (CPreviewCacheManager* manager = CBrowseApp::Instance().CacheManager(false)) {
        s_convertingEntry = manager->QueueHead();
        if (s_convertingEntry) {
            CPreviewCacheEntry* done = manager->ProcessHead(this);
            if (List)
                List->OnPreviewConverted(done);
        }
        s_convertingEntry = nullptr;
    }
    if (m_windowCreated)
        m_timer.Start(kTimerPeriodMs);
}

void CBrowseCtrl::OnConversionProgress(int percent) {
    if (List)
        List->OnConversionProgress(percent);
}

void CBrowseCtrl::LayoutChildren() {
    if (!m_windowCreated)
        return;
    if (s_layoutGuard) {
        s_layoutGuard = false;
        const QRect r = rect();
        QWidget* tree = Tree ? Tree->Widget() : nullptr;
        QWidget* list = List ? List->Widget() : nullptr;
        if (TreeEnabled) {
            if (tree)
                tree->setGeometry(r.left(), r.top(), TreeWidth, r.height());
            int listLeft = r.left() + TreeWidth + kSplitterWidth;
            if (list)
                list->setGeometry(listLeft, r.top(), std::max(0, r.right() + 1 - listLeft), r.height());
        } else {
            if (tree)
                tree->setGeometry(0, 0, 0, 0);
            if (list)
                list->setGeometry(r);
        }
        if (List)
            List->Relayout();
        s_layoutGuard = true;
    }
    update();
}

void CBrowseCtrl::paintEvent(QPaintEvent*) {
    if (!m_windowCreated || !TreeEnabled)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(TreeWidth, 0, kSplitterWidth, height()), palette().color(QPalette::Button));
}

void CBrowseCtrl::resizeEvent(QResizeEvent* event) {
    LayoutChildren();
    QWidget::resizeEvent(event);
}

void CBrowseCtrl::UpdateCursor() {
    setCursor(FixedTreeWidth ? Qt::ArrowCursor : Qt::SplitHCursor);
}

void CBrowseCtrl::MoveBand(int x) {
    if (!m_band)
        return;
    m_band->setGeometry(x - 2, 0, 5, height());
    m_band->raise();
    m_band->show();
}

void CBrowseCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || FixedTreeWidth)
        return;
    SplitterTracking = true;
    grabMouse();
    MoveBand(TreeWidth);
}

void CBrowseCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!SplitterTracking)
        return;
    int x = std::clamp(qRound(event->position().x()), kSplitterWidth, std::max(kSplitterWidth, width() - 3));
    MoveBand(x);
    TreeWidth = x;
}

void CBrowseCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (!SplitterTracking || event->button() != Qt::LeftButton)
        return;
    releaseMouse();
    SplitterTracking = false;
    if (m_band)
        m_band->hide();
    if (TreeWidth <= kCollapsedWidth)
        TreeWidth = kCollapsedWidth;
    LayoutChildren();
    if (TreeWidth > kCollapsedWidth) {
        RestoreTreeWidth = TreeWidth;
        if (TreeEnabled)
            SyncTree(true);
    }
    Fire(kOnTreeControlWidthChange);
}

void CBrowseCtrl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (Tree && Tree->HasSelection()) {
        SyncTree(true);
        Tree->FocusSelection();
    }
}

// Synchronises the tree with the current location under the navigation guard, so that the
// tree's own report of the selection does not navigate again.
void CBrowseCtrl::SyncTree(bool forced) {
    if (!Tree)
        return;
    bool& guard = NavigationGuard();
    bool was = guard;
    guard = true;
    Tree->SelectLocation(CurrentLocation, forced);
    guard = was;
}

void CBrowseCtrl::SetBusy(bool on) {
    if (on) {
        if (BusyCount++ == 0)
            platform::ui::BeginWaitCursor();
    } else if (BusyCount > 0) {
        if (BusyCount-- == 1)
            platform::ui::EndWaitCursor();
    }
}

void CBrowseCtrl::Fire(EventId id, std::vector<Variant> args) {
    m_events.Fire(id, std::move(args));
}

void CBrowseCtrl::FireFeedback(const std::string& text) {
    std::string copy = text;
    Fire(kOnFeedback, {Variant::Ref(copy)});
}

void CBrowseCtrl::OnListItemDropped() {
    Fire(kOnOpen);
}

// The dispatch object holds the control by a guarded pointer, since the parent window may
// delete the control before the container lets go of it.
struct CBrowseCtrlObject::Guard {
    QPointer<CBrowseCtrl> control;
};

CBrowseCtrlObject::CBrowseCtrlObject(CBrowseCtrl* control) : m_guard(std::make_unique<Guard>()) {
    m_guard->control = control;
}

CBrowseCtrlObject::~CBrowseCtrlObject() {
    delete m_guard->control.data();
}

CBrowseCtrl* CBrowseCtrlObject::Control() const {
    return m_guard->control.data();
}

const TypeInfo& CBrowseCtrlObject::GetTypeInfo() const {
    return CBrowseCtrl::Describe().Info();
}

HRESULT CBrowseCtrlObject::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
                                  ErrorInfo* error) {
    CBrowseCtrl* control = Control();
    if (!control)
        return detail::Fail(error, E_UNEXPECTED, "the control's window was destroyed with its parent");
    return CBrowseCtrl::Describe().Invoke(*control, id, kind, args, result, error);
}

ConnectionPoint* CBrowseCtrlObject::GetConnectionPoint() {
    CBrowseCtrl* control = Control();
    return control ? &control->Events() : nullptr;
}

QWidget* CBrowseCtrlObject::CreateControlWindow(QWidget* parent) {
    CBrowseCtrl* control = Control();
    if (!control || !control->CreateControlWindow(parent))
        return nullptr;
    return control;
}
