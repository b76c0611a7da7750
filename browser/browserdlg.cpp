/*
 * Runs the picture dialog around a browse control that it knows only through automation calls and
 * events. User input goes to the control by name with CallByName, and the control's events come
 * back through a sink into OnPathChange, OnOpen and AppendFeedback. The constructor builds all
 * widgets; Initialise must follow before the dialog is shown, as it connects the sink and sets up
 * one of two modes. Standalone lets the user drag or export pictures, while hand-back disables the
 * calling window and posts it one picture as a dropped file. The name box, the control's path and
 * the buttons are kept in step by SetPath, SetName and UpdateControls.
 */
#include "browser/browserdlg.h"

#include "browser/bitmapbtn.h"
#include "platform/registry/registry.h"
#include "tvg/filterlist.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

using namespace platform::automation;
namespace ui = platform::ui;

namespace {

constexpr const char* kProgramKey = "Software\\kvt\\system\\browser";
constexpr const char* kRecentPathsKey = "Software\\kvt\\system\\browser\\RecentPaths";
constexpr const char* kLogFile = "C:\\StaticCache.log";
constexpr const char* kStaticCache = "C:\\StaticCache";
// The limit given to the registry when the home folder is read.
constexpr size_t kMaxPath = 260;
constexpr int kMaxRecent = 8;
constexpr int kMaxFileTypes = 20;

// Puts value in place of the first "%s" only; a pattern without one comes back unchanged. The
// value is not scanned again, so a path containing "%s" does no harm.
std::string Format(const std::string& pattern, const std::string& value) {
    std::string out = pattern;
    const size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

CBrowserDlg::CBrowserDlg(const CBrowserCommandLine& commandLine, Services services, QWidget* parent)
    : QDialog(parent), m_commandLine(commandLine), m_services(std::move(services)),
      m_callingWindow(commandLine.callingWindow) {
    setWindowTitle("Picture Browser");
    setWindowIcon(QIcon(":/browser/IDR_MAINFRAME.svg"));
    // The timers exist before the controls, whose text signal starts m_nameTimer.
    m_nameTimer = std::make_unique<ui::Timer>([this] { OnNameTimer(); });
    m_frontTimer = std::make_unique<ui::Timer>([this] { KeepInFront(); });
    CreateControls();
}

CBrowserDlg::~CBrowserDlg() {
    // A dialog that never got through Initialise has no size worth keeping.
    if (m_initialised)
        SaveSize();
    // The sink's handlers capture this dialog, and the control may outlive it, so the connection
    // has to end here.
    if (m_sinkCookie && m_services.control && m_services.control->GetConnectionPoint())
        m_services.control->GetConnectionPoint()->Unadvise(m_sinkCookie);
}

// Gives null for an id that was not placed. Callers here mostly use the result unchecked, so each
// id they ask for must have gone through place() in CreateControls.
QWidget* CBrowserDlg::Item(int id) const {
    auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

QRect CBrowserDlg::DialogUnits(int x, int y, int w, int h) const {
    // Dialog units: a quarter of the font's average character width, an eighth of its height.
    const QFontMetrics fm(font());
    const QString sample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The average of 52 letters, rounded: a total of 364 pixels gives 364 / 26 = 14, and (14 + 1)
    // / 2 = 7.
    const int baseX = (fm.horizontalAdvance(sample) / 26 + 1) / 2;
    const int baseY = fm.height();
    auto px = [&](int v) { return (v * baseX + 2) / 4; };
    auto py = [&](int v) { return (v * baseY + 4) / 8; };
    // The size is the difference of two converted edges, not a converted size, so neighbours meet
    // without gap or overlap. With baseX 7, the parent button's right edge and the home button's
    // left edge are both px(389) = 681.
    return QRect(px(x), py(y), px(x + w) - px(x), py(y + h) - py(y));
}

QRect CBrowserDlg::TemplateRect(int id) {
    // The template's positions in dialog units. The help button takes the top row's right end,
    // so the name box is narrower and the three bitmap buttons sit further left than a dialog
    // with a caption help button would have them.
    static const std::map<int, QRect> rects = {
        {IDC_NAMELABEL, {5, 9, 28, 8}},
        {IDC_NAME, {35, 7, 327, 112}},
        {IDC_PARENT, {367, 3, 22, 20}},
        {IDC_HOME, {389, 3, 22, 20}},
        {IDC_VIEW, {411, 3, 34, 20}},
        {IDC_HELP, {447, 3, 14, 20}},
        {IDC_BROWSE, {7, 25, 452, 291}},
        {IDC_TYPELABEL, {5, 324, 42, 8}},
        {IDC_TYPE, {50, 323, 108, 117}},
        {IDC_RESLABEL, {168, 324, 61, 8}},
        {IDC_RESOLUTION, {230, 323, 61, 72}},
        {IDC_SAVEAS, {343, 322, 59, 14}},
        {IDOK, {352, 322, 50, 14}},
        {IDCANCEL, {409, 322, 50, 14}},
        {IDC_CREATECACHE, {403, 344, 50, 14}},
        {IDC_SEPARATOR, {0, 341, 467, 1}},
        {IDC_HINTSTANDALONE, {4, 346, 399, 8}},
        {IDC_HINTHANDBACK, {4, 346, 397, 8}},
        {IDC_GRIP, {457, 348, 10, 10}},
    };
    auto it = rects.find(id);
    return it == rects.end() ? QRect() : it->second;
}

void CBrowserDlg::CreateControls() {
    // Gives a widget its template place, its object name and its entry in m_items; Item finds only
    // what has passed through here.
    auto place = [this](int id, QWidget* w) {
        const QRect t = TemplateRect(id);
        QRect r = DialogUnits(t.x(), t.y(), t.width(), t.height());
        // A drop-down list's template height is that of its open list; the closed box keeps its own.
        if (qobject_cast<QComboBox*>(w))
            r.setHeight(std::max(w->sizeHint().height(), DialogUnits(0, 0, 0, 12).height()));
        // The dialog font here is wider than the one the template was drawn for: a text that
        // would be cut grows, a button towards its left so that its right edge stays.
        const int wanted = w->sizeHint().width();
        // QRect::right() is left + width - 1, hence the + 1: a button at 100 and 50 wide has right
        // 149, and a wanted width of 70 moves its left to 80.
        if (qobject_cast<QPushButton*>(w) && id != IDC_HELP && wanted > r.width())
            r.setLeft(r.right() - wanted + 1);
        else if (qobject_cast<QLabel*>(w) && wanted > r.width())
            r.setWidth(wanted);
        // One dialog unit is too thin for a sunken line, so the frame gets 3 pixels around the
        // same centre.
        if (id == IDC_SEPARATOR)
            r = QRect(r.x(), r.center().y() - 1, r.width(), 3);
        w->setGeometry(r);
        w->setObjectName(QString::number(id));
        m_items[id] = w;
    };
    auto label = [&](int id, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setWordWrap(false);
        place(id, l);
        return l;
    };
    auto button = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        // QDialog would otherwise let the Return key press one of these buttons, while Return in
        // the name box has its own meaning, see OnReturn.
        b->setAutoDefault(false);
        place(id, b);
        return b;
    };

    QLabel* nameLabel = label(IDC_NAMELABEL, "&Name:");
    m_name = new QComboBox(this);
    m_name->setEditable(true);
    // Typed text must not become a list entry; the list holds the recent folders from the
    // registry.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    m_name->lineEdit()->installEventFilter(this);
    place(IDC_NAME, m_name);
    nameLabel->setBuddy(m_name);

    // The first argument is the number of the face in the button resources. Only the view button
    // has a drop-down part.
    m_buttons[0] = new CBitmapBtn(1, false, this);
    m_buttons[1] = new CBitmapBtn(2, false, this);
    m_buttons[2] = new CBitmapBtn(3, true, this);
    place(IDC_PARENT, m_buttons[0]);
    place(IDC_HOME, m_buttons[1]);
    place(IDC_VIEW, m_buttons[2]);
    m_buttons[0]->setToolTip(QString::fromStdString(ui::LoadString(13129)));
    m_buttons[1]->setToolTip(QString::fromStdString(ui::LoadString(13130)));
    m_buttons[2]->setToolTip(QString::fromStdString(ui::LoadString(13131)));

    auto* help = new QPushButton("?", this);
    help->setAutoDefault(false);
    help->setFocusPolicy(Qt::NoFocus);
    help->setToolTip("Direkthilfe");
    place(IDC_HELP, help);
    connect(help, &QPushButton::pressed, this, &CBrowserDlg::EnterHelpMode);

    // The control's window is a child of this dialog and is placed like any other item.
    if (m_services.control)
        m_control = m_services.control->CreateControlWindow(this);
    if (!m_control) {
        // Without its control the dialog still opens, so the user sees what is missing.
        auto* missing = new QLabel("Das Browse-Steuerelement ist nicht verfügbar.", this);
        missing->setAlignment(Qt::AlignCenter);
        missing->setFrameShape(QFrame::StyledPanel);
        m_control = missing;
    }
    place(IDC_BROWSE, m_control);

    QLabel* typeLabel = label(IDC_TYPELABEL, "Da&teityp:");
    m_type = new QComboBox(this);
    place(IDC_TYPE, m_type);
    typeLabel->setBuddy(m_type);
    QLabel* resLabel = label(IDC_RESLABEL, "&Auflösung (Pixel):");
    m_resolution = new QComboBox(this);
    // These entries last only until the first UpdateControls, which clears the list and fills it
    // from the chosen file.
    m_resolution->addItems({"128 x 192", "256 x 384", "512 x 768", "1024 x 1536"});
    place(IDC_RESOLUTION, m_resolution);
    resLabel->setBuddy(m_resolution);

    // Created hidden; Initialise shows the ones that belong to its mode.
    button(IDC_SAVEAS, "Speichern unter..")->hide();
    button(IDOK, "Ok")->hide();
    button(IDCANCEL, "Abbrechen");
    button(IDC_CREATECACHE, "Create Cache")->hide();
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    place(IDC_SEPARATOR, line);
    label(IDC_HINTSTANDALONE,
          "Wählen Sie ein Bild aus und ziehen Sie es in eine andere Anwendung oder speichern "
          "Sie es in einem anderen Format.")
        ->hide();
    label(IDC_HINTHANDBACK, "Wählen Sie ein Bild aus und klicken Sie auf 'OK'.")->hide();
    auto* grip = new QSizeGrip(this);
    place(IDC_GRIP, grip);

    const QRect client = DialogUnits(0, 0, 467, 358);
    resize(client.size());
    m_lastClientSize = client.size();
    setMinimumSize(480, 300);
    setMaximumSize(4096, 4096);

    // This only tells the control. The picture goes back in OnOpen, when the control raises that
    // event.
    connect(static_cast<QPushButton*>(Item(IDOK)), &QPushButton::clicked, this, [this] {
        if (m_services.control)
            CallByName(*m_services.control, "OkPressed", {});
    });
    connect(static_cast<QPushButton*>(Item(IDC_SAVEAS)), &QPushButton::clicked, this, [this] {
        if (m_services.control)
            CallByName(*m_services.control, "ExportPressed", {});
    });
    connect(static_cast<QPushButton*>(Item(IDCANCEL)), &QPushButton::clicked, this, &CBrowserDlg::reject);
    connect(static_cast<QPushButton*>(Item(IDC_CREATECACHE)), &QPushButton::clicked, this,
            &CBrowserDlg::CreateCache);
    connect(m_type, &QComboBox::activated, this, &CBrowserDlg::OnFileTypeChanged);
    // activated comes only from the user's choice, so the refilling in UpdateControls does not
    // overwrite the remembered index.
    connect(m_resolution, &QComboBox::activated, this, [this](int index) {
        m_resolutionIndex = index;
        if (m_services.control)
            CallByName(*m_services.control, "SetResolution", {Variant(int32_t(index))});
    });
    // Typing is applied after 2 seconds by OnNameTimer. Text set by the program itself is marked
    // by m_suppressNameChange and starts no timer.
    connect(m_name, &QComboBox::editTextChanged, this, [this] {
        if (!m_suppressNameChange)
            m_nameTimer->Start(2000);
    });
    connect(m_name, &QComboBox::activated, this, [this](int index) {
        // The chosen entry's text is only final once the box has taken it, so it is read later.
        QTimer::singleShot(0, this, [this, index] {
            // The list may have changed between the signal and this later call, so the index is
            // checked now.
            if (index < 0 || index >= m_name->count())
                return;
            SetPath(m_name->itemText(index).toStdString());
            UpdateControls();
        });
    });
    connect(m_buttons[0], &CBitmapBtn::Clicked, this, [this] {
        if (m_services.control)
            CallByName(*m_services.control, "GoParent", {});
        UpdateControls();
    });
    connect(m_buttons[1], &CBitmapBtn::Clicked, this, [this] {
        // The control is moved first, then the box shows the same folder. SetName starts no timer,
        // so the path is not set again 2 seconds later.
        SetPath(m_homeFolder);
        SetName(m_homeFolder);
        UpdateControls();
    });
    connect(m_buttons[2], &CBitmapBtn::Clicked, this, [this] {
        if (!m_services.control)
            return;
        Variant style;
        CallByName(*m_services.control, "GetPreviewListStyle", {}, &style);
        // A click on the face steps through four styles, 0 to 3; after 3 it starts again at 0.
        // Without an answer from the control, style keeps its initial value.
        CallByName(*m_services.control, "SetPreviewListStyle", {Variant(int32_t((style.Int() + 1) % 4))});
    });
    connect(m_buttons[2], &CBitmapBtn::DropDown, this, &CBrowserDlg::ShowViewMenu);
}

// Without a registry the result is empty, and the name box then starts empty too unless there are
// recent folders.
std::string CBrowserDlg::ReadHomePath() const {
    std::string home;
    if (m_services.registry)
        m_services.registry->GetString(platform::RegRoot::LocalMachine, kProgramKey, "HomePath", home,
                                       kMaxPath);
    return home;
}

void CBrowserDlg::Initialise() {
    m_homeFolder = ReadHomePath();
    // The sink is connected before the filter and the path are set below, so events that these
    // calls raise already reach the dialog.
    if (m_services.control && m_services.control->GetConnectionPoint()) {
        auto sink = std::make_shared<EventSink>(m_services.control->GetConnectionPoint()->EventInfo());
        sink->On("OnPathChange", [this](std::span<Variant>) { OnPathChange(); });
        sink->On("OnOpen", [this](std::span<Variant>) { OnOpen(); });
        sink->On("OnFeedback", [this](std::span<Variant> args) {
            std::string text;
            if (!args.empty() && args[0].ToString(text))
                AppendFeedback(text);
        });
        m_sink = sink;
        m_sinkCookie = m_services.control->GetConnectionPoint()->Advise(sink);
    }
    // 1: caption boxes and icon.
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint;
    if (!IsHandBack())
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    // 2, 3: the file types and the filter.
    FillFileTypes();
    // If the command line allows neither line art nor bitmaps, the list is empty and no filter is
    // sent.
    if (m_fileTypeIndex < int(m_fileTypeCodes.size())) {
        m_type->setCurrentIndex(m_fileTypeIndex);
        if (m_services.control)
            CallByName(*m_services.control, "SetFilter", {Variant(m_fileTypeCodes[size_t(m_fileTypeIndex)])});
    }
    // 4: the hidden button shows only with Ctrl, Shift and Alt held as the dialog opens.
    const Qt::KeyboardModifiers held =
        m_services.modifiers ? m_services.modifiers() : QGuiApplication::queryKeyboardModifiers();
    // Compares with the full mask, since a plain test for non-zero would be met by any one of the
    // three keys.
    const bool cacheButton = (held & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) ==
                             (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    Item(IDC_CREATECACHE)->setVisible(cacheButton);
    Item(IDC_CREATECACHE)->setEnabled(cacheButton);
    // 5, 6.
    UpdateControls();
    SizeWindow();
    // 8: standalone.
    if (!IsHandBack()) {
        if (m_services.control) {
            CallByName(*m_services.control, "EnableDragAndDrop", {});
            CallByName(*m_services.control, "EnableDoubleClickLaunch", {});
        }
        Item(IDC_SAVEAS)->show();
        Item(IDC_SAVEAS)->setEnabled(false);
    }
    // 9: the view button drops down from its arrow only.
    if (auto automation = m_buttons[2]->Automation()) {
        std::vector<Variant> none;
        automation->Invoke(17, InvokeKind::Method, none, nullptr);
        std::vector<Variant> off{Variant(false)};
        automation->Invoke(1, InvokeKind::PropertyPut, off, nullptr);
    }
    // 10: the mode's buttons and hints.
    if (IsHandBack()) {
        Item(IDOK)->show();
        Item(IDC_HINTHANDBACK)->show();
        Item(IDC_HINTSTANDALONE)->hide();
        // The caller takes no input while the dialog is open, as under a modal dialog.
        ui::EnableWindow(m_callingWindow, false);
        // Transient for the caller, the window manager keeps the dialog in front of it.
        m_callerNativeId = ui::NativeWindowId(m_callingWindow);
        // The number is that of an X11 window, so it can be wrapped only when this program runs on
        // X11 itself. Zero means that no native window was found.
        if (m_callerNativeId != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
            m_callerWindow.reset(QWindow::fromWinId(WId(m_callerNativeId)));
            // Called for its effect: it forces the native window into being, without which
            // windowHandle() would be null and no transient parent could be set.
            winId();
            if (windowHandle() && m_callerWindow)
                windowHandle()->setTransientParent(m_callerWindow.get());
        }
        // Calls KeepInFront every 4 seconds, in addition to the transient parent, which is set
        // only on X11.
        m_frontTimer->Start(4000);
    } else {
        Item(IDOK)->hide();
        static_cast<QPushButton*>(Item(IDCANCEL))->setText(QString::fromStdString(ui::LoadString(108)));
        Item(IDC_HINTHANDBACK)->hide();
        Item(IDC_HINTSTANDALONE)->show();
    }
    Item(IDOK)->setEnabled(false);
    // 11: the name box.
    FillNameBox();
    // 12.
    UpdateButtons();
    // Activation is listened to only once the dialog is fully set up, and ignored after it has
    // closed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && !m_closed)
            OnActivated();
    });
    m_initialised = true;
}

// m_type and m_fileTypeCodes run in parallel, so an index in the box is also the index of the
// filter code. Add entries only through add(), or the two drift apart.
void CBrowserDlg::FillFileTypes() {
    m_type->clear();
    m_fileTypeCodes.clear();
    const bool lineArt = m_commandLine.allowLineArt, bitmaps = m_commandLine.allowBitmaps;
    auto add = [this](const std::string& text, const std::string& code) {
        // The list holds as many entries as the dialog keeps codes for.
        if (int(m_fileTypeCodes.size()) >= kMaxFileTypes)
            return;
        m_type->addItem(QString::fromStdString(text));
        m_fileTypeCodes.push_back(code);
    };
    // The first entry stands for all allowed kinds together. With only bitmaps allowed it is
    // "BMF", followed by the single bitmap filters. It counts towards the limit of 20, which
    // leaves room for 19 filters.
    if (lineArt && bitmaps)
        add(ui::LoadString(100), "PCF");
    else if (lineArt)
        add(ui::LoadString(115), "LAF");
    else if (bitmaps)
        add(ui::LoadString(116), "BMF");
    for (const oFILTER_INFO& info : oFILTERLIST::Infos()) {
        if ((info.type == oFILTER_LINEART && lineArt) || (info.type == oFILTER_BITMAP && bitmaps))
            add(info.description, info.id);
    }
}

void CBrowserDlg::FillNameBox() {
    std::vector<std::string> entries;
    if (m_services.registry) {
        // Entries come in enumeration order, which AddRecentFolder keeps at newest first, so the
        // dialog opens in the folder used last.
        for (const platform::RegValue& v :
             m_services.registry->EnumValues(platform::RegRoot::CurrentUser, kRecentPathsKey)) {
            if (!v.name.empty() && v.type == platform::RegType::String)
                entries.push_back(v.AsString());
        }
    }
    // Makes sure there is a first entry, which front() below relies on; it may be an empty string.
    if (entries.empty())
        entries.push_back(m_homeFolder);
    m_suppressNameChange = true;
    for (const std::string& e : entries)
        m_name->addItem(QString::fromStdString(e));
    m_name->setCurrentIndex(0);
    m_suppressNameChange = false;
    m_currentName = entries.front();
    SetPath(m_currentName);
}

std::string CBrowserDlg::NameText() const {
    return m_name->currentText().toStdString();
}

// Without the flag the edit signal would start the name timer, and 2 seconds later the text would
// be sent to the control as if the user had typed it.
void CBrowserDlg::SetName(const std::string& text) {
    m_suppressNameChange = true;
    m_name->setEditText(QString::fromStdString(text));
    m_suppressNameChange = false;
}

void CBrowserDlg::SetPath(const std::string& path) {
    if (!m_services.control)
        return;
    // The control gets a reference to this copy, so anything it writes there does not reach the
    // caller's string.
    std::string text = path;
    CallByName(*m_services.control, "SetPath", {Variant::Ref(text)});
}

// The control writes its answer through the reference; without a control the path is empty.
std::string CBrowserDlg::GetPath() const {
    std::string path;
    if (m_services.control)
        CallByName(*m_services.control, "GetPath", {Variant::Ref(path)});
    return path;
}

// Turns a path of the program into one for host file calls. An empty result means there is no such
// place, so callers check for it before opening anything.
std::string CBrowserDlg::HostOf(const std::string& path) const {
    if (path.empty())
        return {};
    return m_services.hostPath ? m_services.hostPath(path) : path;
}

void CBrowserDlg::OnNameTimer() {
    // Stopped first, so one pause in typing sets the path once.
    m_nameTimer->Stop();
    SetPath(NameText());
    UpdateControls();
}

// Applies the text at once instead of waiting for the timer, which is stopped so that the same
// text is not set a second time. In hand-back mode Return also counts as OK.
void CBrowserDlg::OnReturn() {
    m_nameTimer->Stop();
    SetPath(NameText());
    UpdateControls();
    if (IsHandBack() && m_services.control)
        CallByName(*m_services.control, "OkPressed", {});
}

void CBrowserDlg::OnFileTypeChanged(int index) {
    m_fileTypeIndex = index;
    UpdateControls();
    if (m_services.control && index >= 0 && index < int(m_fileTypeCodes.size()))
        CallByName(*m_services.control, "SetFilter", {Variant(m_fileTypeCodes[size_t(index)])});
}

// Takes over the path the control has moved to. It sets only the box and never calls SetPath, so
// the two cannot set off each other in a circle.
void CBrowserDlg::OnPathChange() {
    SetName(GetPath());
    UpdateControls();
}

void CBrowserDlg::OnOpen() {
    // One picture goes back: the dialog is closing after the first.
    if (m_closed || m_handedBack)
        return;
    // The control is still inside its event call here, so closing waits for the next turn of the
    // event loop. When the hand-back fails, the dialog stays open for another try.
    if (HandBackPicture())
        QTimer::singleShot(0, this, &CBrowserDlg::reject);
}

void CBrowserDlg::UpdateButtons() {
    // Answers no when there is no control, when the call fails or when the result is not a truth
    // value, so a button is enabled only on a clear yes.
    auto ask = [this](const char* member) {
        Variant r;
        bool yes = false;
        return m_services.control && SUCCEEDED(CallByName(*m_services.control, member, {}, &r)) &&
               r.ToBool(yes) && yes;
    };
    if (IsHandBack())
        Item(IDOK)->setEnabled(ask("QryEnableOk"));
    else
        Item(IDC_SAVEAS)->setEnabled(ask("QryEnableExport"));
    Item(IDC_PARENT)->setEnabled(ask("QryGoParent"));
    // Home is of no use in the home folder itself. Case is ignored, so "c:\Pics" counts as
    // "C:\pics".
    Item(IDC_HOME)->setEnabled(!EqualNoCase(GetPath(), m_homeFolder));
}

void CBrowserDlg::UpdateControls() {
    UpdateButtons();
    Item(IDC_CREATECACHE)->setEnabled(true);
    // Painting is held back until the list is full again, as this runs after nearly every action
    // and would flicker.
    m_resolution->setUpdatesEnabled(false);
    m_resolution->clear();
    const std::string name = NameText();
    const std::string host = HostOf(name);
    const QString upper = QString::fromStdString(name).toUpper();
    // The ending is read from the program's path, but the file is looked up by its host path. A
    // half-typed name or a folder leaves the list empty.
    if (!host.empty() && QFileInfo(QString::fromStdString(host)).isFile() &&
        (upper.endsWith(".PCD") || upper.endsWith(".FPX"))) {
        oFILTERLIST filters;
        // Each of the two formats offers its own resolutions through its own filter.
        auto* filter = dynamic_cast<oBMFILTER*>(filters.Find(upper.endsWith(".PCD") ? "PCD" : "FPX"));
        if (filter) {
            ui::WaitCursor wait;
            const int count = filter->GetResolutionCount(vSTRING(host));
            for (int i = 0; i < count; ++i) {
                const vSIZE s = filter->GetResolution(i);
                m_resolution->addItem(QString("%1 x %2").arg(s.cx).arg(s.cy));
            }
        }
    }
    // The user's choice outlasts the refill when the new file has it: index 2 is chosen again
    // among five sizes, but is out of range with two.
    if (m_resolutionIndex >= 0 && m_resolutionIndex < m_resolution->count())
        m_resolution->setCurrentIndex(m_resolutionIndex);
    m_resolution->setUpdatesEnabled(true);
    // Shown only when a picture is to be handed back and its file offers sizes.
    const bool show = IsHandBack() && m_resolution->count() > 0;
    m_resolution->setVisible(show);
    Item(IDC_RESLABEL)->setVisible(show);
}

// Returns true only when the picture has been posted to the caller; OnOpen closes the dialog on
// that answer alone.
bool CBrowserDlg::HandBackPicture() {
    const std::string name = NameText();
    const size_t slash = name.find_last_of("\\/");
    // The folder is remembered in both modes and before anything can fail. For "C:\pics\a.bmp" it
    // is "C:\pics\", and a name without a slash adds nothing.
    if (slash != std::string::npos)
        AddRecentFolder(name.substr(0, slash + 1));
    if (!IsHandBack())
        return false;
    const std::string host = HostOf(name);
    auto block = ui::MakeDropFilesBlock(host);
    if (!block) {
        // The message names the host path, or the typed name when there is no host path.
        ui::MessageBox(this, Format(ui::LoadString(200), host.empty() ? name : host), "Picture Browser",
                       ui::kMbOk | ui::kMbIconExclamation);
        return false;
    }
    if (!ui::PostDropFiles(m_callingWindow, std::move(*block)))
        return false;
    // Set only after the post has worked, so a failed try does not block the next one in OnOpen.
    m_handedBack = true;
    emit HandedBack(QString::fromStdString(host));
    return true;
}

void CBrowserDlg::AddRecentFolder(std::string folder) {
    if (!m_services.registry || folder.empty())
        return;
    // "C:\" keeps its backslash, because "C:" alone means the current folder of the drive.
    // "C:\pics\" becomes "C:\pics", so both spellings are one entry.
    const bool driveRoot = folder.size() == 3 && folder[1] == ':' && folder[2] == '\\';
    if (!driveRoot && folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    std::vector<std::string> list;
    for (const platform::RegValue& v :
         m_services.registry->EnumValues(platform::RegRoot::CurrentUser, kRecentPathsKey)) {
        if (!v.name.empty() && v.type == platform::RegType::String)
            list.push_back(v.AsString());
    }
    // The new folder goes first, and the search starts at 1 so as not to find it again. From A, B,
    // C, adding "b" gives b, A, C. One removal is enough while each call keeps the list free of
    // repeats.
    list.insert(list.begin(), folder);
    for (size_t i = 1; i < list.size(); ++i) {
        if (EqualNoCase(list[i], folder)) {
            list.erase(list.begin() + long(i));
            break;
        }
    }
    // Cut after the repeat is removed, so choosing a folder again does not push out the oldest of
    // eight.
    if (list.size() > size_t(kMaxRecent))
        list.resize(kMaxRecent);
    for (size_t n = 0; n < list.size(); ++n) {
        // Deleting first moves the value to the end, so enumeration keeps the list's order.
        const std::string name = "Folder" + std::to_string(n);
        m_services.registry->DeleteValue(platform::RegRoot::CurrentUser, kRecentPathsKey, name);
        m_services.registry->SetString(platform::RegRoot::CurrentUser, kRecentPathsKey, name, list[n]);
    }
}

void CBrowserDlg::CreateCache() {
    const std::string path = GetPath();
    const std::string caption = ui::LoadString(102);
    // Any answer but OK leaves before the log or the cache is touched.
    if (ui::MessageBox(this, Format(ui::LoadString(101), path), caption,
                       ui::kMbOkCancel | ui::kMbIconInformation) != ui::kIdOk)
        return;
    QWidget* button = Item(IDC_CREATECACHE);
    button->setEnabled(false);
    const std::string log = HostOf(kLogFile);
    if (!log.empty()) {
        // Opening with "wb" creates the log or empties it. AppendFeedback writes only to an
        // existing file, so this has to come before the control starts to report.
        if (std::FILE* f = std::fopen(log.c_str(), "wb"))
            std::fclose(f);
    }
    if (m_services.control) {
        // Both strings are passed by reference and must live until the call returns; the cache
        // folder comes first, then the folder to read from.
        std::string cache = kStaticCache, root = path;
        CallByName(*m_services.control, "CreateStaticCache", {Variant::Ref(cache), Variant::Ref(root)});
    }
    ui::MessageBox(this, ui::LoadString(103), caption, ui::kMbOk | ui::kMbIconInformation);
    button->setEnabled(true);
}

void CBrowserDlg::AppendFeedback(const std::string& text) {
    // kLogFile is a path of the program, so it is mapped to the host first; with no mapping the
    // feedback is dropped.
    const std::string log = HostOf(kLogFile);
    if (log.empty())
        return;
    // The log is written only while it exists: it is made when a cache is built.
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Without O_CREAT a missing log makes open fail, and the text is dropped without a message.
    if (fd < 0)
        return;
    // Works on a copy, in which each line feed becomes a carriage return: "a\nb\n" is written as
    // "a\rb\r", with the same length.
    std::string line = text;
    for (char& c : line)
        if (c == '\n')
            c = '\r';
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}
