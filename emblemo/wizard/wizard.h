#pragma once

#include "emblemo/logo/logo.h"
#include "emblemo/wizard/controls.h"
#include "platform/automation/dispatch.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace platform {
class Registry;
}
namespace platform::ui {
class Timer;
}

namespace emblemo {

/// What the pilot takes from the machine it runs on; tests give their own.
struct PilotEnvironment {
    std::string programFolder;      // the program's folder as this machine names it
    std::string programFolderDrive; // the same in drive form ("C:\emblemo"), for DataFolder
    std::string programName = "emblemo";
    std::vector<std::string> arguments; // the command line after the program
    /// Attaches to the running drawing application or creates one; null when neither works.
    std::function<platform::automation::DispatchPtr(const std::string& progId)> connect;
    platform::Registry* registry = nullptr;
    std::function<std::string(const std::string&)> getenv;
    /// A path of the data folder (drive form or not) as this machine names it.
    std::function<std::string(const std::string&)> hostPath;
};

/// The wizard's pages.
enum Page { kWelcome, kText, kStyle, kFonts, kColours, kBackground, kGraphic, kPattern, kFinish };

/// The pilot's window: nine pages, four round buttons, the hint line and popups. It drives the
/// logo (the drawing application's document is the preview) and ends the pilot.
class Wiz : public QWidget, public LogoHost {
    Q_OBJECT
public:
    Wiz(const StringTable& strings, PilotEnvironment environment);
    ~Wiz() override;

    /// The start-up sequence. False when the pilot ended during it (Ended() was emitted).
    bool InitPilot();

    // Navigation.
    int CurrentPage() const { return m_currentPage; }
    bool PageSkipped(int page) const;
    void NextPage();
    void PreviousPage();
    void StartPage();
    void Quit();
    /// Shows a page directly, as navigation would leave it (screenshots).
    void GoToPage(int page);

    bool Ended() const { return m_ended; }
    bool QuitNeedsConfirmation() const { return m_quitNeedsConfirmation; }
    bool TooltipsOn() const { return m_tooltipsOn; }
    bool RealTimeMove() const { return m_realTimeMoveValue != 0; }
    const std::string& DataFolderPath() const { return m_dataFolder; }
    const std::string& DrawingIni() const { return m_drawingIni; }
    const std::string& PilotIni() const { return m_pilotIni; }
    const std::vector<std::string>& Messages() const { return m_messages; }
    Logo* GetLogo() { return m_logo.get(); }

    // The controls, for the tests and the screenshots.
    CRoundButton* btQuit = nullptr;
    CRoundButton* btStart = nullptr;
    CRoundButton* btPrev = nullptr;
    CRoundButton* btNext = nullptr;
    QLabel* sFrameTitle = nullptr;
    QLabel* sFrameTitleShad = nullptr;
    QLabel* sHint = nullptr;
    QLabel* HintLabel = nullptr;
    QLabel* PopupMsg = nullptr;
    QFrame* MsgBorder = nullptr;
    QWidget* MoveMask = nullptr;
    std::array<QWidget*, 9> grpScreen{};
    std::array<QLabel*, 8> P_Title{};
    QLabel* sIntro = nullptr;
    QPlainTextEdit* Company = nullptr;
    std::vector<CPictureRibbon*> P2_Opt, P4_Opt, P5_Opt, P6_Opt, P7_Opt;
    std::array<QRadioButton*, 6> Font{};
    QComboBox* fontCombo = nullptr;
    QComboBox* FontCombo2 = nullptr;
    QWidget* pic_Font = nullptr;
    QWidget* pic_SFonts = nullptr;
    QScrollBar* P6_HScroll = nullptr;
    QCheckBox* bGraphic = nullptr;
    QCheckBox* bBackGround = nullptr;
    QCheckBox* BGHide = nullptr;
    QPushButton* LaunchBrowserButton = nullptr;
    QLabel* FinishLabel = nullptr;
    QPushButton* MakeButton = nullptr;
    std::unique_ptr<platform::ui::Timer> MsgTimer;

    /// The file-drop handler: the first file of the drop.
    void FilesDropped(const std::vector<std::string>& paths);
    /// The hidden button: starts the registered clip-art browser in hand-back mode.
    bool LaunchBrowser(std::string title);
    void ShowHint(CRoundButton* button, QPoint position);
    void HideHint();

    // LogoHost.
    void DoEvents() override;
    void SetBusyCursor(bool busy) override;
    std::string TypedText() const override;
    bool NoBackgroundTicked() const override;
    void SuggestFonts(int index, Choices& choices) override;
    void PressGraphicButton(int index) override;
    void PressBackgroundButton(int index) override;
    void ResetGraphicStrip() override;
    void RequireQuitConfirmation() override { m_quitNeedsConfirmation = true; }
    void PrepareWindow(const StringTable& strings) override;
    void ImportFailed(const std::string& message, const std::string& title) override;
    void MakeButtonBusy(const std::string& caption) override;
    void SaveSettingsAndEnd() override;
    void DebugTrace(const std::string& text) override;
    int64_t WindowHandle() const override;
    bool NoRefresh() const override;
    bool ColoursBackAtEnd() const override { return (m_preferences & 0x4000) != 0; }
    std::string HostPath(const std::string& path) const override;

signals:
    void PilotEnded();

protected:
    void closeEvent(QCloseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Start-up steps.
    bool Fatal(const std::string& text, const std::string& title);
    void EndWithMessage(const std::string& text, const std::string& title);
    void BuildWindow();
    void BuildPages();
    void BuildGraphicPage(QWidget* page);
    void LoadTextsFromTags();
    void PlaceAtRightEdge();

    // Pages.
    void ShowPage();
    void HidePage();
    void OnPageShown(int page);
    void UpdateButtons();

    // Handlers.
    void CompanyChanged();
    bool AcceptTyped(const QString& typed);
    void StyleClicked(int index, bool pressed);
    void FontClicked(int k);
    void SelectFont(int k);
    bool FontInstalled(const std::string& name) const;
    void FontChosen(QComboBox* list, int k);
    void ColourClicked(int index, bool pressed);
    void BackgroundClicked(int index, bool pressed);
    void GraphicClicked(int index, bool pressed);
    void GraphicScrolled(int value);
    void NoGraphicClicked();
    void PatternClicked();
    void MakeClicked();
    void RestoreViewAndEnd();
    Choices& C() { return m_logo->Record(); }

    const StringTable& m_strings;
    PilotEnvironment m_env;
    Drawing m_drawing;
    std::unique_ptr<Logo> m_logo;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_fontList;
    std::array<std::string, 6> m_fontTag;
    std::string m_dataFolder, m_pilotIni, m_drawingIni;
    ClipStrip m_buttonFaces, m_styleCells, m_graphicCells, m_colourCells, m_patternCells, m_backgroundCells;
    QPixmap m_backgroundPicture;
    QLabel* Image1 = nullptr;
    int m_currentPage = 0;
    int m_lastPage = 8;
    int m_scrollRemembered = 0;
    std::array<int, 12> m_graphicLeft{}; // twips from the page's left edge
    int m_preferences = 0;
    bool m_tooltipsOn = false;
    int m_realTimeMoveValue = -1;
    bool m_quitNeedsConfirmation = false;
    bool m_ended = false;
    bool m_unloading = false;
    bool m_debug = false;
    std::string Message(int position) const;
};

} // namespace emblemo
