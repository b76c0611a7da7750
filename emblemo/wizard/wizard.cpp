#include "emblemo/wizard/wizard.h"

#include "emblemo/logo/text.h"
#include "emblemo/wizard/pilot.h"
#include "platform/profile/profile.h"
#include "platform/trace.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <cstdlib>

namespace emblemo {

namespace ui = platform::ui;

Wiz::Wiz(const StringTable& strings, PilotEnvironment environment)
    : QWidget(nullptr, Qt::FramelessWindowHint), m_strings(strings), m_env(std::move(environment)) {
    for (const std::string& a : m_env.arguments) {
        if (QString::fromStdString(a).toUpper().contains("/DEBUG"))
            m_debug = true;
    }
    setWindowTitle(QString::fromStdString(m_strings.Get(3)));
    BuildWindow();
}

Wiz::~Wiz() = default;

std::string Wiz::Message(int position) const {
    return position >= 0 && position < int(m_messages.size()) ? m_messages[size_t(position)] : std::string();
}

bool Wiz::Fatal(const std::string& text, const std::string& title) {
    ui::MessageBox(this, text, title, ui::kMbOk | ui::kMbIconStop);
    m_ended = true;
    emit PilotEnded();
    return false;
}

void Wiz::EndWithMessage(const std::string& text, const std::string& title) {
    ui::MessageBox(this, text, title, ui::kMbOk | ui::kMbIconStop);
    SaveSettingsAndEnd();
}

void Wiz::PlaceAtRightEdge() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    move(area.right() + 1 - width(), area.top() + (area.height() - height()) / 2);
}

bool Wiz::InitPilot() {
    ui::WaitCursor hourglass;
    PlaceAtRightEdge();

    // The drawing application: attach to a running one, else start one.
    platform::automation::DispatchPtr application;
    if (m_env.connect)
        application = m_env.connect(m_strings.Get(2002));
    m_drawing.SetApplication(application);
    m_drawing.App("AppMaximise");
    const std::string templatePath = m_env.programFolder + "/" + m_strings.Get(29);
    const Variant document = m_drawing.App("PictureNew", {templatePath});
    if (!application || !document.Object())
        return Fatal(m_strings.Get(2001), m_strings.Get(2000));
    m_drawing.SetDocument(document.Object());
    m_drawing("ViewWholePage");
    m_drawing("ViewScrollTo", {-250, -250});

    // Folders and settings files.
    m_pilotIni = m_env.programFolder + "/" + m_env.programName + ".INI";
    m_dataFolder = ResolveDataFolder(m_env.programFolderDrive, m_pilotIni);
    m_drawingIni = DrawingIniPath(m_strings, m_env.getenv, [this](const std::string& path) {
        const std::string host = platform::profile::ResolvePath(path);
        return !host.empty() && QFileInfo(QString::fromStdString(host)).isFile();
    });
    if (m_strings.Number(2) <= 0)
        return Fatal("ERROR: File " + m_pilotIni + " is out of date", "KVT Pilots");

    m_messages = BuildMessageList(m_strings);
    m_logo = std::make_unique<Logo>(m_drawing, *this, m_strings, m_dataFolder);

    const std::string missingFiles =
        MissingDataFiles(m_strings, m_dataFolder, [this](const std::string& path) {
            return QFileInfo(QString::fromStdString(HostPath(path))).isFile();
        });
    if (!missingFiles.empty()) {
        EndWithMessage(Message(6) + "\n" + Message(7) + "\n\n" + missingFiles, Message(8));
        return false;
    }

    m_fontList = GetTTFNames();
    for (const std::string& name : m_fontList)
        fontCombo->addItem(QString::fromStdString(name));
    if (m_fontList.empty()) {
        EndWithMessage(m_strings.Get(2011), Message(8));
        return false;
    }
    const std::string missingFonts =
        MissingFonts(m_strings, [this](const std::string& name) { return FontInstalled(name); });
    if (!missingFonts.empty())
        ui::MessageBox(this, Message(4) + "\n" + Message(5) + "\n\n" + missingFonts, Message(3),
                       ui::kMbOk | ui::kMbIconExclamation);

    m_tooltipsOn = ReadIniInt("Preferences", "bPrefTooltips", m_drawingIni) == 1;
    raise();
    PlaceAtRightEdge();
    LoadTextsFromTags();

    m_currentPage = 0;
    m_lastPage = std::clamp(m_strings.Number(4), 0, 8);
    for (int page = 1; page <= 8; ++page)
        grpScreen[size_t(page)]->hide();
    btQuit->SetActive(true);
    btPrev->SetActive(false);
    btNext->SetActive(true);
    btStart->SetActive(false);
    m_realTimeMoveValue = ReadIniInt("PilotSettings", "RealTimeMove", m_drawingIni);

    C().CompanyText = Company->toPlainText().toStdString();
    m_logo->SetUpWizard();
    if (m_ended)
        return false;

    ShowPage();
    m_quitNeedsConfirmation = false;
    show();
    raise();
    update();

    m_preferences = std::atoi(ReadIniString("Preferences", "Preferences", m_drawingIni).c_str());
    m_drawing("ViewColours", {false});
    DoEvents();
    setAcceptDrops(true);
    return !m_ended;
}

void Wiz::LoadTextsFromTags() {
    struct Tagged {
        QWidget* control;
        int number;
    };
    const Tagged tagged[] = {
        {MakeButton, 12},     {FinishLabel, 14},        {LaunchBrowserButton, 100},
        {bGraphic, 10000},    {bBackGround, 10001},     {BGHide, 8},
        {sIntro, 9},          {Company, 10002},         {HintLabel, 13},
        {sFrameTitle, 10003}, {sFrameTitleShad, 10003},
    };
    auto setText = [](QWidget* w, const QString& text) {
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(text);
        else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            edit->setPlainText(text);
    };
    for (const Tagged& t : tagged)
        setText(t.control, QString::fromStdString(m_strings.Get(t.number)));
    for (int i = 0; i < 8; ++i)
        P_Title[size_t(i)]->setText(QString::fromStdString(m_strings.Get(33 + i)));
    // The round buttons keep their text as their hint.
    btQuit->tag = m_strings.Get(16);
    btStart->tag = m_strings.Get(17);
    btPrev->tag = m_strings.Get(18);
    btNext->tag = m_strings.Get(19);
}

// Navigation.

bool Wiz::PageSkipped(int page) const {
    if (!m_logo)
        return false;
    const Choices& c = m_logo->Record();
    switch (page) {
    case kBackground:
        return !c.BackgroundEnabled || (c.StyleBank == 12 && c.StyleIndex == 1);
    case kGraphic:
        return !c.GraphicEnabled;
    case kPattern:
        return !c.PatternEnabled;
    default:
        return false;
    }
}

void Wiz::HidePage() {
    grpScreen[size_t(m_currentPage)]->hide();
}

void Wiz::ShowPage() {
    grpScreen[size_t(m_currentPage)]->show();
    UpdateButtons();
    sHint->setText(QString::fromStdString(m_strings.Get(300 + m_currentPage)));
    OnPageShown(m_currentPage);
}

void Wiz::UpdateButtons() {
    btNext->SetActive(m_currentPage != m_lastPage);
    btPrev->SetActive(m_currentPage != 0);
    btStart->SetActive(m_currentPage != 0);
}

void Wiz::NextPage() {
    HidePage();
    do {
        if (m_currentPage != m_lastPage)
            ++m_currentPage;
    } while (PageSkipped(m_currentPage) && m_currentPage != m_lastPage);
    ShowPage();
}

void Wiz::PreviousPage() {
    if (m_currentPage == 0)
        return;
    HidePage();
    do {
        --m_currentPage;
    } while (m_currentPage > 0 && PageSkipped(m_currentPage));
    ShowPage();
}

void Wiz::StartPage() {
    HidePage();
    m_currentPage = 0;
    ShowPage();
}

void Wiz::GoToPage(int page) {
    page = std::clamp(page, 0, m_lastPage);
    while (m_currentPage < page && !m_ended) {
        const int before = m_currentPage;
        NextPage();
        if (m_currentPage > page || m_currentPage == before) {
            // The page does not apply to the chosen style: shown all the same.
            HidePage();
            m_currentPage = page;
            ShowPage();
        }
    }
}

void Wiz::Quit() {
    if (m_quitNeedsConfirmation && ui::MessageBox(this, m_strings.Get(31), m_strings.Get(3),
                                                  ui::kMbYesNo | ui::kMbIconExclamation) != ui::kIdYes)
        return;
    RestoreViewAndEnd();
}

void Wiz::RestoreViewAndEnd() {
    if (m_logo)
        m_logo->RestoreView();
    SaveSettingsAndEnd();
}

// The hint popups.

void Wiz::ShowHint(CRoundButton* button, QPoint position) {
    if (!m_tooltipsOn)
        return;
    if (position.x() < 0 || position.y() < 0 || position.x() > button->width() ||
        position.y() > button->height()) {
        HideHint();
        return;
    }
    if (PopupMsg->isVisible())
        return;
    PopupMsg->setText(QString::fromStdString(button->tag));
    PopupMsg->adjustSize();
    const QRect b = button->geometry();
    int left = b.center().x() - PopupMsg->width() / 2;
    left = std::min(left, width() - Twips(50) - PopupMsg->width());
    PopupMsg->move(left, b.bottom() + 1);
    MsgBorder->setGeometry(PopupMsg->geometry().adjusted(-Twips(50), -Twips(30), Twips(50), Twips(30)));
    MsgTimer->Start(750);
}

void Wiz::HideHint() {
    PopupMsg->hide();
    MsgBorder->hide();
    MsgTimer->Stop();
}

// The logo's host.

void Wiz::DoEvents() {
    QCoreApplication::processEvents();
}

void Wiz::SetBusyCursor(bool busy) {
    if (busy)
        ui::BeginWaitCursor();
    else if (ui::WaitCursorDepth() > 0)
        ui::EndWaitCursor();
}

std::string Wiz::TypedText() const {
    return Company->toPlainText().toStdString();
}

bool Wiz::NoBackgroundTicked() const {
    return bBackGround->isChecked();
}

void Wiz::PressGraphicButton(int index) {
    if (index >= 0 && index < int(P6_Opt.size()))
        P6_Opt[size_t(index)]->SetValue(true);
}

void Wiz::PressBackgroundButton(int index) {
    if (index >= 0 && index < int(P5_Opt.size()))
        P5_Opt[size_t(index)]->SetValue(true);
}

void Wiz::ImportFailed(const std::string& message, const std::string& title) {
    ui::MessageBox(this, message, title, ui::kMbOk | ui::kMbIconStop);
}

void Wiz::MakeButtonBusy(const std::string& caption) {
    MakeButton->setText(QString::fromStdString(caption));
    MakeButton->setEnabled(false);
}

void Wiz::SaveSettingsAndEnd() {
    if (m_ended)
        return;
    WriteIniInt("PilotSettings", "RealTimeMove", m_realTimeMoveValue, m_drawingIni);
    WriteIniInt("PilotSettings", "background", BGHide->isChecked() ? 1 : 0, m_drawingIni);
    m_drawing.App("SetPilotAware", {0});
    DoEvents();
    m_unloading = true;
    HideHint();
    close();
    DoEvents();
    m_ended = true;
    emit PilotEnded();
}

void Wiz::DebugTrace(const std::string& text) {
    if (m_debug)
        platform::Trace("%s\n", text.c_str());
}

int64_t Wiz::WindowHandle() const {
    return int64_t(const_cast<Wiz*>(this)->winId());
}

bool Wiz::NoRefresh() const {
    for (const std::string& a : m_env.arguments) {
        if (a.find("/NOREFRESH") != std::string::npos)
            return true;
    }
    return false;
}

std::string Wiz::HostPath(const std::string& path) const {
    return m_env.hostPath ? m_env.hostPath(path) : path;
}

void Wiz::closeEvent(QCloseEvent* e) {
    if (!m_unloading && !m_ended) {
        // Closed from outside: the document goes back to the user as on quitting.
        e->ignore();
        RestoreViewAndEnd();
        return;
    }
    e->accept();
}

// Dropped files.

void Wiz::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void Wiz::dropEvent(QDropEvent* e) {
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    if (paths.empty())
        return;
    e->acceptProposedAction();
    FilesDropped(paths);
}

} // namespace emblemo
