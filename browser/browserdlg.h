#pragma once

#include "browser/commandline.h"
#include "platform/automation/dispatch.h"
#include "platform/ui/ui.h"
#include "platform/ui/windows.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QMenu;
class CBitmapBtn;
class QWindow;

namespace platform {
class Registry;
}

// The Picture Browser dialog: the browse control with a name box, a file-type list and a
// resolution list around it. Standalone it lets the user browse, drag and save pictures in other
// formats; in hand-back mode the chosen picture goes back to the calling window as a file drop.
// Controls are laid out from the template's dialog units and reached by their IDs (Item()).
class CBrowserDlg : public QDialog {
    Q_OBJECT
public:
    // Control IDs of the template.
    enum : int {
        IDOK = 1,
        IDCANCEL = 2,
        IDC_SAVEAS = 118,
        IDC_NAMELABEL = 1006,
        IDC_NAME = 1002,
        IDC_BROWSE = 1001,
        IDC_PARENT = 1003,
        IDC_HOME = 1004,
        IDC_VIEW = 1005,
        IDC_TYPELABEL = 1104,
        IDC_TYPE = 1100,
        IDC_RESLABEL = 1103,
        IDC_RESOLUTION = 1101,
        IDC_CREATECACHE = 1102,
        IDC_SEPARATOR = 105,
        IDC_HINTSTANDALONE = 104,
        IDC_HINTHANDBACK = 107,
        IDC_GRIP = 120,
        IDC_HELP = 119, // the help button of the dialog's top row
    };
    enum : int { ID_LARGE = 109, ID_SMALL = 110, ID_LIST = 111, ID_DETAILS = 112, ID_TREE = 113 };

    struct Services {
        platform::Registry* registry = nullptr;
        /// The hosted control, created by its ProgID.
        platform::automation::DispatchPtr control;
        /// Turns a path of the name box into a host path; empty when it names nothing.
        std::function<std::string(const std::string&)> hostPath;
        /// The keyboard modifiers held while the dialog opens.
        std::function<Qt::KeyboardModifiers()> modifiers;
        /// The foreground window for the keep-in-front timer (an X11 id, 0 when unknown).
        std::function<uint64_t()> foregroundWindow;
    };

    CBrowserDlg(const CBrowserCommandLine& commandLine, Services services, QWidget* parent = nullptr);
    ~CBrowserDlg() override;

    /// Runs the initialisation: lists, buttons, size, the first path. Called once before showing.
    void Initialise();

    QWidget* Item(int id) const;
    bool IsHandBack() const { return m_callingWindow != 0; }
    /// The saved size said the window was maximised.
    bool StartMaximised() const { return m_startMaximised; }
    const std::vector<std::string>& FileTypeCodes() const { return m_fileTypeCodes; }
    std::string NameText() const;
    platform::ui::Timer& NameTimer() { return *m_nameTimer; }
    platform::ui::Timer& FrontTimer() { return *m_frontTimer; }
    /// The view menu as the drop-down shows it (checked entries up to date).
    QMenu* ViewMenu();

    // The dialog's refresh operations and commands, as the controls trigger them.
    void UpdateControls();
    void UpdateButtons();
    bool HandBackPicture();
    void AddRecentFolder(std::string folder);
    void CreateCache();
    void AppendFeedback(const std::string& text);
    void OnViewCommand(int id);
    void ShowViewMenu(int32_t packedScreenPoint);
    void OnReturn();
    /// Help for the control under a point of the dialog (F1, or a click in help mode).
    /// Returns the topic opened ("browser:3000", "windows:28444"), empty when not handled.
    std::string HelpRequest(QWidget* target);
    bool InHelpMode() const { return m_helpMode; }
    void EnterHelpMode();
    /// One round of the keep-in-front timer.
    void KeepInFront();
    /// The activation handling: front, list afresh, refresh.
    void OnActivated();

    // Dialog units of the dialog font, in pixels.
    QRect DialogUnits(int x, int y, int w, int h) const;
    static QRect TemplateRect(int id);

signals:
    void HandedBack(const QString& path);

public slots:
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void CreateControls();
    void FillFileTypes();
    void SizeWindow();
    void FillNameBox();
    void SetName(const std::string& text);
    void SetPath(const std::string& path);
    void OnNameTimer();
    void OnFileTypeChanged(int index);
    void OnPathChange();
    void OnOpen();
    void LayoutAfterResize(int dx, int dy);
    void LeaveHelpMode(QPoint globalClick);
    void SaveSize();
    std::string HostOf(const std::string& path) const;
    std::string GetPath() const;
    std::string ReadHomePath() const;
    void Close();

    CBrowserCommandLine m_commandLine;
    Services m_services;
    platform::ui::WindowHandle m_callingWindow;
    std::map<int, QWidget*> m_items;
    QComboBox* m_name = nullptr;
    QComboBox* m_type = nullptr;
    QComboBox* m_resolution = nullptr;
    CBitmapBtn* m_buttons[3] = {};
    QWidget* m_control = nullptr;
    std::unique_ptr<QMenu> m_viewMenu;
    platform::automation::DispatchPtr m_sink;
    uint32_t m_sinkCookie = 0;

    std::vector<std::string> m_fileTypeCodes;
    int m_resolutionIndex = 3;
    int m_fileTypeIndex = 0;
    std::string m_homeFolder;
    std::string m_currentName;
    bool m_suppressNameChange = false;
    std::unique_ptr<platform::ui::Timer> m_nameTimer;
    std::unique_ptr<platform::ui::Timer> m_frontTimer;
    int m_treeWidth = -1;
    QSize m_lastClientSize;
    bool m_helpMode = false;
    uint64_t m_lastForeground = 0;
    bool m_closed = false;
    bool m_handedBack = false;
    bool m_initialised = false;
    bool m_startMaximised = false;
    std::unique_ptr<QWindow> m_callerWindow;
    uint64_t m_callerNativeId = 0;
};
