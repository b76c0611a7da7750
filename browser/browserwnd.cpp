// The dialog's window mechanics: its remembered size, the layout on resizing, help mode and help
// topics, the view menu, activation and keeping in front of the calling window.
#include "browser/bitmapbtn.h"
#include "browser/browserdlg.h"
#include "browser/resources.h"
#include "platform/registry/registry.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <cstdio>

using namespace platform::automation;
namespace ui = platform::ui;

namespace {

// SizeWindow reads the stored size under this key and SaveSize writes it, so both must keep using
// the same key and the same value name.
constexpr const char* kRecentPathsKey = "Software\\kvt\\system\\browser\\RecentPaths";

// Control -> topic of the program's help.
const std::map<int, int> kHelpTopics = {
    {1006, 3000}, {1002, 3000}, {1001, 3001}, {1003, 3002}, {1004, 3003}, {1005, 3004},
    {1100, 3005}, {1104, 3005}, {1101, 3006}, {1103, 3006}, {1, 3008},    {118, 3009},
};
// EnterHelpMode enables whichever of these are visible, whatever state they were in. LeaveHelpMode
// does not disable them again itself; it goes on to HelpRequest, which starts with the two refresh
// calls.
constexpr int kHelpModeControls[] = {118, 1, 2, 1004, 1005, 1003};

} // namespace

// The menu is built on the first call and then reused, while the check marks are read from the
// control on every call. That also overrides the toggling Qt does when a checkable entry is
// clicked.
QMenu* CBrowserDlg::ViewMenu() {
    if (!m_viewMenu) {
        m_viewMenu = std::make_unique<QMenu>(this);
        const std::pair<int, const char*> entries[] = {{ID_LARGE, "&Große Vorschaubilder"},
                                                       {ID_SMALL, "&Kleine Vorschaubilder"},
                                                       {ID_LIST, "&Liste"},
                                                       {ID_DETAILS, "&Details"}};
        for (const auto& [id, text] : entries) {
            QAction* a = m_viewMenu->addAction(QString::fromUtf8(text));
            // The command ID travels in the action's data: the single triggered handler and the
            // check loop below both identify entries by it.
            a->setData(id);
            a->setCheckable(true);
        }
        m_viewMenu->addSeparator();
        QAction* tree = m_viewMenu->addAction("&Ordnerstruktur");
        tree->setData(int(ID_TREE));
        tree->setCheckable(true);
        connect(m_viewMenu.get(), &QMenu::triggered, this,
                [this](QAction* a) { OnViewCommand(a->data().toInt()); });
    }
    Variant style, width;
    if (m_services.control) {
        CallByName(*m_services.control, "GetPreviewListStyle", {}, &style);
        CallByName(*m_services.control, "GetTreeControlWidth", {}, &width);
    }
    // The mask limits the style to 0..3, so exactly one of the four view entries is checked: style
    // 2 checks ID_LIST, since 111 - 109 = 2. The separator has no data, reads as 0 and matches
    // neither branch.
    for (QAction* a : m_viewMenu->actions()) {
        const int id = a->data().toInt();
        if (id == ID_TREE)
            a->setChecked(width.Int() > 10);
        else if (id >= ID_LARGE && id <= ID_DETAILS)
            a->setChecked(id - ID_LARGE == (style.Int() & 3));
    }
    return m_viewMenu.get();
}

// popup returns at once; the choice arrives later through the menu's triggered signal in
// OnViewCommand.
void CBrowserDlg::ShowViewMenu(int32_t packedScreenPoint) {
    // Either mouse button chooses: a QMenu takes a right-button release as a choice too.
    ViewMenu()->popup(CBitmapBtn::UnpackPoint(packedScreenPoint));
}

void CBrowserDlg::OnViewCommand(int id) {
    if (!m_services.control)
        return;
    if (id >= ID_LARGE && id <= ID_DETAILS) {
        CallByName(*m_services.control, "SetPreviewListStyle", {Variant(int32_t(id - ID_LARGE))});
    } else if (id == ID_TREE) {
        // The tree entry is a toggle. A width of 10 or less counts as hidden, the same limit
        // ViewMenu uses for the check mark. Hiding stores the current width first, so the next
        // showing can bring it back.
        Variant width;
        CallByName(*m_services.control, "GetTreeControlWidth", {}, &width);
        if (width.Int() <= 10) {
            CallByName(*m_services.control, "SetTreeControlWidth", {Variant(int32_t(m_treeWidth))});
        } else {
            m_treeWidth = width.Int();
            CallByName(*m_services.control, "SetTreeControlWidth", {Variant(int32_t(0))});
        }
    }
}

void CBrowserDlg::SizeWindow() {
    QSize size = DialogUnits(0, 0, 467, 358).size();
    std::string saved;
    int w = 0, h = 0, maximised = 0;
    // All three numbers must parse and both sizes must be positive, otherwise the template size
    // stays. "800, 600, 1" gives 800 x 600 and a maximised start; "800, 600" yields only two
    // numbers and is ignored as a whole.
    if (m_services.registry &&
        m_services.registry->GetString(platform::RegRoot::CurrentUser, kRecentPathsKey, "", saved, 260) &&
        std::sscanf(saved.c_str(), "%d, %d, %d", &w, &h, &maximised) == 3 && w > 0 && h > 0) {
        size = QSize(w, h);
        m_startMaximised = maximised != 0;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    // The order decides conflicts: the minimum size is applied after the screen area and so wins
    // over it, and the maximum size has the last word. With an available area of 1920 x 1040, a
    // saved 2500 x 1300 is first cut to 1920 x 1040.
    size = size.boundedTo(area.size()).expandedTo(minimumSize()).boundedTo(maximumSize());
    if (size != this->size()) {
        resize(size);
        move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }
}

void CBrowserDlg::SaveSize() {
    if (!m_services.registry)
        return;
    const bool maximised = isMaximized();
    // While maximised, the size to remember is the one the window returns to; the current size
    // would make the restored window fill the screen.
    const QSize normal = maximised && normalGeometry().isValid() ? normalGeometry().size() : size();
    char text[64];
    // The text must stay readable by the sscanf pattern in SizeWindow. Three ints of at most 11
    // characters plus separators fit the buffer easily.
    std::snprintf(text, sizeof text, "%d, %d, %d", normal.width(), normal.height(), maximised ? 1 : 0);
    m_services.registry->SetString(platform::RegRoot::CurrentUser, kRecentPathsKey, "", text);
}

void CBrowserDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // Leaving before m_lastClientSize is updated means the next difference is taken from the last
    // size before minimising, so the controls do not collapse and regrow.
    if (isMinimized())
        return;
    const QSize now = size();
    // The first event only records the size, because there is no earlier one to take a difference
    // from.
    if (m_lastClientSize.isValid() && !m_lastClientSize.isEmpty())
        LayoutAfterResize(now.width() - m_lastClientSize.width(), now.height() - m_lastClientSize.height());
    m_lastClientSize = now;
}

// Works on differences, not absolute positions, so each size change must be passed on exactly
// once.
void CBrowserDlg::LayoutAfterResize(int dx, int dy) {
    if (dx == 0 && dy == 0)
        return;
    struct Rule {
        int id;
        int moveX, moveY, growX, growY; // multiples of dx, dy
    };
    // For dx = 40 and dy = 20, IDOK moves by (40, 20), the browse control grows by 40 x 20, and
    // the separator moves down 20 and widens by 40. A control without a row here keeps its place
    // and size.
    static const Rule rules[] = {
        {IDC_SAVEAS, 1, 1, 0, 0},       {IDOK, 1, 1, 0, 0},          {IDCANCEL, 1, 1, 0, 0},
        {IDC_CREATECACHE, 1, 1, 0, 0},  {IDC_GRIP, 1, 1, 0, 0},      {IDC_PARENT, 1, 0, 0, 0},
        {IDC_HOME, 1, 0, 0, 0},         {IDC_VIEW, 1, 0, 0, 0},      {IDC_HELP, 1, 0, 0, 0},
        {IDC_NAME, 0, 0, 1, 0},         {IDC_TYPELABEL, 0, 1, 0, 0}, {IDC_TYPE, 0, 1, 0, 0},
        {IDC_RESOLUTION, 0, 1, 0, 0},   {IDC_RESLABEL, 0, 1, 0, 0},  {IDC_HINTSTANDALONE, 0, 1, 0, 0},
        {IDC_HINTHANDBACK, 0, 1, 0, 0}, {IDC_SEPARATOR, 0, 1, 1, 0}, {IDC_NAMELABEL, 0, 0, 0, 0},
        {IDC_BROWSE, 0, 0, 1, 1},
    };
    for (const Rule& r : rules) {
        QWidget* w = Item(r.id);
        if (!w)
            continue;
        QRect g = w->geometry();
        g.translate(r.moveX * dx, r.moveY * dy);
        g.setWidth(std::max(0, g.width() + r.growX * dx));
        g.setHeight(std::max(0, g.height() + r.growY * dy));
        w->setGeometry(g);
    }
}

// The handled keys return before QDialog sees them, which keeps its own Return handling from
// clicking a default push button.
void CBrowserDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // The name box is the default button: Return navigates to its text.
        OnReturn();
        return;
    }
    if (e->key() == Qt::Key_F1) {
        HelpRequest(focusWidget());
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool CBrowserDlg::eventFilter(QObject* watched, QEvent* e) {
    if (m_helpMode && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
            // The click is consumed, so the button under the pointer is explained and not pressed.
            // Other mouse buttons pass through and help mode stays on.
            LeaveHelpMode(me->globalPosition().toPoint());
            return true;
        }
    }
    if (watched == m_name->lineEdit() && e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            // Consuming the key keeps it from travelling on to keyPressEvent, which would call
            // OnReturn again.
            OnReturn();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CBrowserDlg::contextMenuEvent(QContextMenuEvent* e) {
    // Requests that reach the dialog itself get no menu.
    e->accept();
}

// The guard keeps the override cursor from being pushed twice, since LeaveHelpMode restores it
// only once.
void CBrowserDlg::EnterHelpMode() {
    if (m_helpMode)
        return;
    m_helpMode = true;
    if (auto* help = Item(IDC_HELP))
        static_cast<QAbstractButton*>(help)->setDown(true);
    // Clicks go to the child widgets, so the filter has to sit on the application to catch them.
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
    // The buttons may be picked for help while disabled.
    for (int id : kHelpModeControls) {
        if (QWidget* w = Item(id); w && w->isVisible())
            w->setEnabled(true);
    }
}

void CBrowserDlg::LeaveHelpMode(QPoint globalClick) {
    m_helpMode = false;
    if (auto* help = Item(IDC_HELP))
        static_cast<QAbstractButton*>(help)->setDown(false);
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    // The position is global because the filter may have caught the press on any object. A click
    // on no child passes the dialog itself, for which HelpRequest finds no direct child and
    // returns an empty topic.
    QWidget* target = childAt(mapFromGlobal(globalClick));
    HelpRequest(target ? target : this);
}

std::string CBrowserDlg::HelpRequest(QWidget* target) {
    UpdateControls();
    UpdateButtons();
    // From the window of the request, climb to the dialog's direct child.
    QWidget* child = target;
    // A combo box's inner line edit, for example, leads up to the combo box, the widget held in
    // m_items. A null target, or one outside the dialog, ends as null.
    while (child && child->parentWidget() != this)
        child = child->parentWidget();
    if (!child)
        return {};
    int id = 0;
    for (const auto& [itemId, w] : m_items)
        if (w == child)
            id = itemId;
    // For the name box, 1002 maps to 3000, giving "browser:3000" and the page
    // "help/browser-3000.html". A child without an entry gets the general topic 2997. The topic is
    // returned even when no page is found to open.
    std::string topic;
    if (auto it = kHelpTopics.find(id); it != kHelpTopics.end())
        topic = "browser:" + std::to_string(it->second);
    else if (id == IDCANCEL)
        topic = "windows:28444";
    else
        topic = "browser:2997";
    const std::string page = BrowserResourcePath("help/" + topic.substr(0, topic.find(':')) + "-" +
                                                 topic.substr(topic.find(':') + 1) + ".html");
    if (!page.empty())
        ui::ShellOpen(page, {});
    return topic;
}

void CBrowserDlg::KeepInFront() {
    const uint64_t foreground =
        m_services.foregroundWindow ? m_services.foregroundWindow() : ui::ForegroundNativeWindow();
    // Acting only on a change raises the dialog once per switch to the caller, not on every round.
    // An unknown foreground (0) is recorded but never matches the caller.
    if (foreground != m_lastForeground) {
        m_lastForeground = foreground;
        if (foreground != 0 && foreground == m_callerNativeId) {
            raise();
            activateWindow();
        }
        // When the dialog itself is in front, the window manager keeps the caller behind it:
        // the dialog is transient for the calling window.
    }
    // Each round requests the next one, also when nothing changed; in hand-back mode Close stops
    // the timer.
    m_frontTimer->Start(100);
}

void CBrowserDlg::OnActivated() {
    // Without a window system (a rendered screenshot) there is no foreground to take.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        raise();
        activateWindow();
    }
    if (m_services.control) {
        CallByName(*m_services.control, "SetFilter", {Variant("")});
        // The index is checked at both ends because the vector access below does no checking
        // itself.
        if (m_fileTypeIndex >= 0 && m_fileTypeIndex < int(m_fileTypeCodes.size()))
            CallByName(*m_services.control, "SetFilter", {Variant(m_fileTypeCodes[size_t(m_fileTypeIndex)])});
    }
    UpdateControls();
}

// Close runs first, so the calling window is enabled again before QDialog hides this one.
void CBrowserDlg::reject() {
    Close();
    QDialog::reject();
}

// The flag makes repeated calls harmless: the caller is enabled and told of the closing only once.
// Both happen only in hand-back mode, as does stopping the front timer.
void CBrowserDlg::Close() {
    if (m_closed)
        return;
    m_closed = true;
    m_nameTimer->Stop();
    if (IsHandBack()) {
        m_frontTimer->Stop();
        ui::EnableWindow(m_callingWindow, true);
        ui::PostRegisteredMessage(m_callingWindow, "VMSourceWindowClosed");
    }
}
