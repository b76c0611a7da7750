#include "quarnel/view/mainwindow.h"

#include "platform/profile/profile.h"
#include "platform/ui/windows.h"

#include <QAction>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string>

namespace quarnel {

namespace {

// The program's settings, in the file the pilots that drive it read too: "qrn35.ini" in the
// folder $KVTTEMP names when it holds one, else in the Windows folder. Its number
// Preferences/Preferences keeps the colour bar's state in bit 0x4000, so that a pilot that hid
// the bar while it worked shows it again when it hands the drawing over.
constexpr int kColourBarShown = 0x4000;

std::string SettingsFile() {
    const QString folder = qEnvironmentVariable("KVTTEMP");
    if (folder.startsWith('/') && QFileInfo(folder + "/qrn35.ini").isFile())
        return (folder + "/qrn35.ini").toStdString();
    return "qrn35.ini";
}

// The preference number; a first run writes the default (the colour bar shown).
int Preferences() {
    const std::string file = SettingsFile();
    const std::string text = platform::profile::GetString("Preferences", "Preferences", "", file);
    if (text.empty()) {
        platform::profile::WriteString("Preferences", "Preferences", std::to_string(kColourBarShown), file);
        return kColourBarShown;
    }
    return std::atoi(text.c_str());
}

void RememberColourBar(bool shown) {
    const int before = Preferences();
    const int after = shown ? before | kColourBarShown : before & ~kColourBarShown;
    if (after != before)
        platform::profile::WriteString("Preferences", "Preferences", std::to_string(after), SettingsFile());
}

} // namespace

MainWindow::MainWindow(Application& application, QWidget* parent)
    : QMainWindow(parent), m_application(application) {
    // The page over the colour bar.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_canvas = new Canvas(central);
    m_colourBar = new ColourBar(central);
    layout->addWidget(m_canvas, 1);
    layout->addWidget(m_colourBar);
    setCentralWidget(central);
    setWindowTitle(tr("Quarnel"));

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), QKeySequence::Open, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, tr("Open Drawing"), {}, tr("Drawings (*.qrn *.tem)"));
        if (!path.isEmpty())
            OpenFile(path);
    });
    file->addAction(tr("Save &As..."), QKeySequence::SaveAs, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, tr("Save Drawing"), m_path, tr("Drawings (*.qrn)"));
        if (!path.isEmpty())
            SaveFile(path);
    });
    file->addAction(tr("&Export..."), this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Export Drawing"), {},
                                                          tr("SVG pictures (*.svg);;PNG pictures (*.png)"));
        if (!path.isEmpty())
            ExportFile(path);
    });
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    m_undo = edit->addAction(tr("&Undo"), QKeySequence::Undo, this, [this] {
        if (Document* d = m_canvas->GetDocument())
            d->Undo();
        m_canvas->update();
        SyncActions();
    });
    m_delete = edit->addAction(tr("&Delete"), QKeySequence::Delete, this, [this] {
        if (Document* d = m_canvas->GetDocument(); d && d->NumSelected() > 0) {
            d->PushUndo();
            d->ObjDelete();
        }
        m_canvas->update();
        SyncActions();
    });
    edit->addAction(tr("Select &All"), QKeySequence::SelectAll, this, [this] {
        if (Document* d = m_canvas->GetDocument())
            d->ObjSelectAll();
        m_canvas->update();
    });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(tr("&Whole Page"), this, [this] { m_canvas->WholePage(); });
    m_colours = view->addAction(tr("&Colour Bar"), this, [this](bool on) {
        // The user's choice is kept for the next drawings; a pilot's is not.
        RememberColourBar(on);
        if (Document* d = m_canvas->GetDocument())
            d->ViewColours(on);
    });
    m_colours->setCheckable(true);
    m_colours->setChecked(true);
    QAction* outlines =
        view->addAction(tr("&Outlines"), this, [this](bool on) { m_canvas->SetOutlines(on); });
    outlines->setCheckable(true);
    m_preview = view->addAction(tr("&Preview"), this, [this](bool on) {
        if (Document* d = m_canvas->GetDocument())
            d->ViewPreView(on);
    });
    m_preview->setCheckable(true);

    m_position = new QLabel(this);
    m_mode = new QLabel(this);
    statusBar()->addWidget(m_position, 1);
    statusBar()->addPermanentWidget(m_mode);

    m_cueDock = new QDockWidget(tr("Cue Card"), this);
    m_cueText = new QLabel(m_cueDock);
    m_cueText->setWordWrap(true);
    m_cueText->setMargin(10);
    m_cueText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_cueDock->setWidget(m_cueText);
    m_cueDock->setMinimumWidth(220);
    addDockWidget(Qt::RightDockWidgetArea, m_cueDock);
    m_cueDock->hide();

    connect(&application, &Application::DocumentOpened, this, &MainWindow::ShowDocument);
    connect(&application, &Application::MaximiseRequested, this, [this] { showMaximized(); });
    connect(&application, &Application::PilotChanged, this, &MainWindow::OnPilot);
    connect(&application, &Application::CueCardRequested, this, &MainWindow::OnCueCard);
    connect(m_canvas, &Canvas::PointerMoved, this, &MainWindow::ShowPosition);
    connect(m_canvas, &Canvas::Edited, this, &MainWindow::SyncActions);
    // While a pilot drives the drawing, a click on it brings the pilot back to the user.
    connect(m_canvas, &Canvas::PressedWhileDriven, this, [this] { RaisePilot(true); });
    connect(m_colourBar, &ColourBar::Edited, this, [this] {
        m_canvas->update();
        emit m_canvas->Edited();
    });
    if (Document* d = application.ActiveDocument())
        ShowDocument(d);
    else
        ShowDocument(application.PictureNew(""));
    resize(760, 900);
}

void MainWindow::ShowDocument(Document* document) {
    m_canvas->SetDocument(document);
    m_colourBar->SetDocument(document);
    if (!document)
        return;
    if (!(Preferences() & kColourBarShown))
        document->ViewColours(false);
    auto follow = [this, document] {
        m_colours->setChecked(document->View().colourBar);
        m_colourBar->setVisible(document->View().colourBar);
        m_preview->setChecked(document->View().preview);
    };
    connect(document, &Document::ViewChanged, this, follow);
    follow();
    SyncActions();
}

bool MainWindow::OpenFile(const QString& path) {
    if (!m_application.Open(path.toStdString())) {
        QMessageBox::warning(this, tr("Quarnel"),
                             tr("The drawing %1 cannot be opened: %2")
                                 .arg(path, QString::fromStdString(m_application.LastError())));
        return false;
    }
    m_path = path;
    setWindowTitle(tr("%1 - Quarnel").arg(QFileInfo(path).fileName()));
    return true;
}

bool MainWindow::SaveFile(const QString& path) {
    Document* d = m_canvas->GetDocument();
    if (!d || !d->SaveAs(path.toStdString())) {
        QMessageBox::warning(this, tr("Quarnel"), tr("The drawing cannot be saved as %1.").arg(path));
        return false;
    }
    m_path = path;
    setWindowTitle(tr("%1 - Quarnel").arg(QFileInfo(path).fileName()));
    return true;
}

bool MainWindow::ExportFile(const QString& path) {
    Document* d = m_canvas->GetDocument();
    if (!d || !d->ExportTo(path.toStdString(), 0, 0)) {
        QMessageBox::warning(this, tr("Quarnel"),
                             tr("The drawing cannot be exported to %1: %2")
                                 .arg(path, d ? QString::fromStdString(d->LastError()) : QString()));
        return false;
    }
    return true;
}

void MainWindow::OnPilot(qint64 window) {
    m_canvas->SetEditable(window == 0);
    m_colourBar->SetEditable(window == 0);
    m_mode->setText(window ? tr("Driven by a pilot") : QString());
    SyncActions();
}

void MainWindow::RaisePilot(bool activate) {
    const int64_t pilot = m_application.PilotWindow();
    if (pilot <= 0 || pilot > int64_t(UINT32_MAX))
        return;
    const uint64_t id = platform::ui::NativeWindowId(platform::ui::WindowHandle(pilot));
    if (id == 0)
        return;
    // A wrapper over the other program's window; deleting it leaves that window alone.
    const std::unique_ptr<QWindow> window(QWindow::fromWinId(WId(id)));
    if (!window)
        return;
    window->raise();
    if (activate)
        window->requestActivate();
}

void MainWindow::changeEvent(QEvent* e) {
    // Brought in front while a pilot works, the drawing keeps the pilot above it.
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        RaisePilot(false);
    QMainWindow::changeEvent(e);
}

void MainWindow::OnCueCard(int number) {
    m_cueText->setText(Application::CueCardText(number));
    m_cueDock->show();
}

void MainWindow::ShowPosition(QPointF page) {
    const Document* d = m_canvas->GetDocument();
    const int units = d ? d->View().pageUnits : 0;
    static const char* kNames[] = {"in", "mm", "pt"};
    static const double kPer[] = {1000.0, 1000.0 / 25.4, 1000.0 / 72.0};
    m_position->setText(QString("%1, %2 %3")
                            .arg(page.x() / kPer[units], 0, 'f', units == 0 ? 2 : 1)
                            .arg(page.y() / kPer[units], 0, 'f', units == 0 ? 2 : 1)
                            .arg(kNames[units]));
}

void MainWindow::SyncActions() {
    const Document* d = m_canvas->GetDocument();
    const bool editable = m_canvas->Editable();
    m_undo->setEnabled(editable && d && d->CanUndo());
    m_delete->setEnabled(editable && d);
}

} // namespace quarnel
