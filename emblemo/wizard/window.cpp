// The wizard window's controls: where each stands (in twips) and what it looks like.
#include "emblemo/wizard/wizard.h"

#include "platform/fonts/fontmap.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

namespace emblemo {

namespace {

// The label becomes a child of parent, so Qt deletes it along with that widget. The background is
// translucent to let whatever lies beneath show through the text.
QLabel* MakeLabel(QWidget* parent, QRect where, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new QLabel(parent);
    label->setGeometry(where);
    label->setAlignment(align);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QFont FontOf(const char* family, double points, bool bold) {
    QFont f(QString::fromLatin1(family));
    // The floating-point setter is needed because callers ask for sizes such as 7.5 points.
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Works on a copy of the widget's palette, so the roles not named here keep their colours. Both
// text roles are set because labels draw with WindowText and buttons with ButtonText.
void SetTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

// A bevel rule: a grey line over a white one.
void MakeRule(QWidget* parent, int y) {
    auto* grey = new QFrame(parent);
    grey->setGeometry(Twips(240), Twips(y), Twips(3615), 1);
    grey->setStyleSheet("background: rgb(128,128,128)");
    auto* white = new QFrame(parent);
    // The extra pixel is added after the conversion from twips, which keeps the white line
    // directly under the grey one at whatever scale Twips uses.
    white->setGeometry(Twips(240), Twips(y) + 1, Twips(3615), 1);
    white->setStyleSheet("background: white");
}

// Six (or four) ribbons of a page in rows, starting below the page title.
void PlaceRibbons(const std::vector<CPictureRibbon*>& ribbons, int columns) {
    const int gap = 90;
    // Each ribbon is given a 1140 twip square. Three columns make 3 * 1140 + 2 * 90 = 3600 and
    // leave a margin of 7; two columns make 2370 and leave 622. The 3615 in the next step is the
    // page width set in BuildPages, so the two must change together.
    const int width = columns * 1140 + (columns - 1) * gap;
    const int left = (3615 - width) / 2;
    for (size_t i = 0; i < ribbons.size(); ++i) {
        // Rows fill from left to right. With three columns, ribbon 4 falls in column 1, row 1,
        // which puts it at x = 7 + 1230 = 1237 and y = 720 + 1380 = 2100.
        const int col = int(i) % columns, row = int(i) / columns;
        ribbons[i]->move(Twips(left + col * (1140 + gap)), Twips(720 + row * (1140 + 240)));
    }
}

} // namespace

// Creates the controls from back to front, because Qt stacks a later sibling above an earlier one.
// Moving a block can therefore hide a control or take its mouse events. PrepareWindow uses the
// ribbons and font lists made here, so it has to run afterwards.
void Wiz::BuildWindow() {
    setFixedSize(Twips(4095), Twips(6735));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(p);

    // Created first so that it lies beneath the other controls as the window's backdrop.
    Image1 = new QLabel(this);
    Image1->setGeometry(rect());
    Image1->setScaledContents(true);

    // The shadow has to be made before the title, as the two overlap. It sits 15 twips further
    // right and down, so its edge shows around the letters.
    sFrameTitleShad = MakeLabel(this, QRect(Twips(15), Twips(165), width(), Twips(450)), Qt::AlignHCenter);
    sFrameTitle = MakeLabel(this, QRect(0, Twips(150), width(), Twips(450)), Qt::AlignHCenter);
    for (QLabel* title : {sFrameTitleShad, sFrameTitle}) {
        title->setFont(FontOf("Times New Roman", 18, true));
        title->setWordWrap(false);
    }
    SetTextColour(sFrameTitle, QColor(128, 128, 128));
    SetTextColour(sFrameTitleShad, Qt::black);
    MakeRule(this, 625);
    MakeRule(this, 4750);

    HintLabel = MakeLabel(this, TwipsRect(210, 4845, 3615, 255));
    sHint = MakeLabel(this, TwipsRect(225, 5085, 3735, 615));
    sHint->setFont(FontOf("DejaVu Sans", 7.5, false));
    for (QLabel* l : {HintLabel, sHint})
        SetTextColour(l, QColor(0, 0, 128));
    HintLabel->setFont(FontOf("DejaVu Sans", 8, true));

    // Lies behind the row of buttons and catches mouse moves in the gaps between them, where
    // eventFilter hides the hint. Tracking is switched on because Qt otherwise reports moves only
    // while a mouse button is held. It must be created before the buttons, which would otherwise
    // be covered.
    MoveMask = new QWidget(this);
    MoveMask->setGeometry(TwipsRect(105, 5685, 3855, 735));
    MoveMask->setMouseTracking(true);
    MoveMask->installEventFilter(this);
    sHint->setMouseTracking(true);
    sHint->installEventFilter(this);

    BuildPages();

    m_buttonFaces.Load(HostPath(m_env.programFolder + "/buttons.png"));
    btQuit = new CRoundButton(m_buttonFaces, 0, 4, -1, this);
    btStart = new CRoundButton(m_buttonFaces, 1, 5, 9, this);
    btPrev = new CRoundButton(m_buttonFaces, 2, 6, 10, this);
    btNext = new CRoundButton(m_buttonFaces, 3, 7, 11, this);
    // Left edges in twips, matched by position with the buttons array below; a change of order in
    // one needs the same change in the other.
    const int xs[] = {225, 1905, 2625, 3345};
    CRoundButton* buttons[] = {btQuit, btStart, btPrev, btNext};
    for (int i = 0; i < 4; ++i) {
        CRoundButton* b = buttons[i];
        b->move(Twips(xs[i]), Twips(5805));
        connect(b, &CRoundButton::PressedDown, this, &Wiz::HideHint);
        // The button is captured by value because b goes out of scope at the end of each pass,
        // long before the signal arrives.
        connect(b, &CRoundButton::Hover, this, [this, b](QPoint at) { ShowHint(b, at); });
    }
    connect(btQuit, &CRoundButton::Action, this, &Wiz::Quit);
    connect(btStart, &CRoundButton::Action, this, &Wiz::StartPage);
    // The flag is set before the page changes, so code run by PreviousPage already sees it. C() is
    // not touched when m_logo is unset.
    connect(btPrev, &CRoundButton::Action, this, [this] {
        if (m_logo)
            C().PreviewSuspended = true;
        PreviousPage();
    });
    connect(btNext, &CRoundButton::Action, this, &Wiz::NextPage);

    MsgBorder = new QFrame(this);
    MsgBorder->setStyleSheet("background: rgb(255,255,0); border: 1px solid black");
    MsgBorder->hide();
    PopupMsg = new QLabel(this);
    PopupMsg->setFont(FontOf("DejaVu Sans", 7.5, false));
    PopupMsg->setStyleSheet("background: rgb(255,255,0); color: black");
    PopupMsg->hide();
    // The pop-up appears when the timer fires, not when it is started. The border is raised first
    // and the message second, so the text ends up on top of its frame. Stopping the timer at the
    // end makes each start show the pop-up once.
    MsgTimer = std::make_unique<platform::ui::Timer>([this] {
        MsgBorder->show();
        PopupMsg->show();
        MsgBorder->raise();
        PopupMsg->raise();
        MsgTimer->Stop();
    });

    m_backgroundPicture.load(QString::fromStdString(HostPath(m_env.programFolder + "/background.png")));
    // If the picture could not be loaded the pixmap is null, and the grey window colour set above
    // remains visible.
    Image1->setPixmap(m_backgroundPicture);
}

// Builds the pages as widgets that share one rectangle between the two rules, so showing one page
// means hiding the others. Controls are children of their page and appear or vanish with it.
void Wiz::BuildPages() {
    for (size_t i = 0; i < grpScreen.size(); ++i) {
        grpScreen[i] = new QWidget(this);
        grpScreen[i]->setGeometry(TwipsRect(240, 645, 3615, 4095));
        grpScreen[i]->setMouseTracking(true);
        grpScreen[i]->installEventFilter(this);
        // The welcome page has no title label, so titles are stored one place lower than their
        // page: page 3 uses P_Title[2].
        if (i > 0) {
            P_Title[i - 1] =
                MakeLabel(grpScreen[i], TwipsRect(60, 120, 3495, 480), Qt::AlignHCenter | Qt::AlignTop);
            P_Title[i - 1]->setFont(FontOf("DejaVu Sans", 9, true));
            SetTextColour(P_Title[i - 1], QColor(0, 0, 255));
        }
    }

    // 0: welcome.
    sIntro = MakeLabel(grpScreen[kWelcome], TwipsRect(240, 900, 3135, 2400), Qt::AlignHCenter | Qt::AlignTop);
    sIntro->setFont(FontOf("DejaVu Sans", 12, true));
    SetTextColour(sIntro, QColor(0, 0, 255));
    BGHide = new QCheckBox(grpScreen[kWelcome]);
    BGHide->hide();

    // 1: the text.
    Company = new QPlainTextEdit(grpScreen[kText]);
    Company->setGeometry(TwipsRect(240, 720, 3135, 1500));
    Company->setFont(FontOf("DejaVu Sans", 12, true));
    Company->installEventFilter(this);
    connect(Company, &QPlainTextEdit::textChanged, this, &Wiz::CompanyChanged);

    // 2: the styles.
    P2_Opt = MakeRibbons(6, grpScreen[kStyle]);
    PlaceRibbons(P2_Opt, 3);

    // 3: the fonts.
    auto fontPanel = [this](int y, int a, int b, int other, QComboBox*& list) {
        // The list parameter is a reference to the member pointer, so the new combo box is stored
        // straight into fontCombo or FontCombo2. Since Qt makes radio buttons exclusive within one
        // parent, each panel keeps its own choice.
        auto* panel = new QFrame(grpScreen[kFonts]);
        panel->setGeometry(TwipsRect(240, y, 3135, 1575));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        const int rows[] = {120, 570};
        const int which[] = {a, b};
        for (int r = 0; r < 2; ++r) {
            Font[size_t(which[r])] = new QRadioButton(panel);
            Font[size_t(which[r])]->setGeometry(TwipsRect(120, rows[r], 2895, 420));
        }
        Font[size_t(other)] = new QRadioButton(panel);
        // This button ends at 120 + 330 = 450, exactly where the list begins, so the list takes
        // the place of its caption.
        Font[size_t(other)]->setGeometry(TwipsRect(120, 1035, 330, 360));
        list = new QComboBox(panel);
        list->setGeometry(TwipsRect(450, 1020, 2565, 390));
        list->setFont(FontOf("DejaVu Sans", 8, false));
        return panel;
    };
    pic_Font = fontPanel(720, 0, 1, 4, fontCombo);
    pic_SFonts = fontPanel(2400, 2, 3, 5, FontCombo2);
    // Both panels must exist by now: the first fills entries 0, 1 and 4 of Font, the second 2, 3
    // and 5.
    for (int k = 0; k < 6; ++k) {
        connect(Font[size_t(k)], &QRadioButton::toggled, this, [this, k](bool on) {
            // Moving from one button to another emits toggled twice, once for the button going
            // off. Going from 0 to 1 thus calls FontClicked(1) alone.
            if (on)
                FontClicked(k);
        });
    }
    // The activated signal comes from a user's choice and not from setCurrentIndex, so
    // PrepareWindow can preselect an entry without running FontChosen.
    connect(fontCombo, qOverload<int>(&QComboBox::activated), this, [this] { FontChosen(fontCombo, 4); });
    connect(FontCombo2, qOverload<int>(&QComboBox::activated), this, [this] { FontChosen(FontCombo2, 5); });

    // 4: the colours; 5: the backgrounds; 7: the patterns.
    P4_Opt = MakeRibbons(4, grpScreen[kColours]);
    PlaceRibbons(P4_Opt, 2);
    P5_Opt = MakeRibbons(4, grpScreen[kBackground]);
    PlaceRibbons(P5_Opt, 2);
    bBackGround = new QCheckBox(grpScreen[kBackground]);
    bBackGround->setGeometry(TwipsRect(240, 3420, 3255, 255));
    bBackGround->hide();
    P7_Opt = MakeRibbons(6, grpScreen[kPattern]);
    PlaceRibbons(P7_Opt, 3);

    // Has to come before the loops below, since it fills P6_Opt; with that vector still empty, no
    // graphic ribbon would be connected.
    BuildGraphicPage(grpScreen[kGraphic]);

    // 8: the finish.
    FinishLabel =
        MakeLabel(grpScreen[kFinish], TwipsRect(240, 900, 3135, 1800), Qt::AlignHCenter | Qt::AlignTop);
    FinishLabel->setFont(FontOf("DejaVu Sans", 9, false));
    MakeButton = new QPushButton(grpScreen[kFinish]);
    MakeButton->setGeometry(TwipsRect(907, 2880, 1800, 450));
    MakeButton->setFont(FontOf("DejaVu Sans", 9, true));
    connect(MakeButton, &QPushButton::clicked, this, &Wiz::MakeClicked);

    struct Group {
        std::vector<CPictureRibbon*>* ribbons;
        void (Wiz::*handler)(int, bool);
    };
    for (auto [ribbons, handler] :
         {Group{&P2_Opt, &Wiz::StyleClicked}, Group{&P4_Opt, &Wiz::ColourClicked},
          Group{&P5_Opt, &Wiz::BackgroundClicked}, Group{&P6_Opt, &Wiz::GraphicClicked}}) {
        for (CPictureRibbon* r : *ribbons) {
            // The ribbon receives the address of the member vector, not a copy, so that vector
            // must outlive its ribbons.
            r->SetGroup(ribbons);
            connect(r, &CPictureRibbon::Clicked, this, handler);
        }
    }
    for (CPictureRibbon* r : P7_Opt) {
        r->SetGroup(&P7_Opt);
        connect(r, &CPictureRibbon::Clicked, this, &Wiz::PatternClicked);
    }
}

void Wiz::BuildGraphicPage(QWidget* page) {
    // The strip's buttons move under a clipping frame as the scroll bar runs.
    auto* strip = new QWidget(page);
    strip->setGeometry(0, Twips(600), Twips(3615), Twips(2655));
    P6_Opt = MakeRibbons(12, strip);
    // The first six go in the upper row and the other six 1380 twips lower. All start at x = 0;
    // just the row is settled here.
    for (int i = 0; i < 12; ++i)
        P6_Opt[size_t(i)]->move(0, Twips(i < 6 ? 0 : 1380));
    P6_HScroll = new QScrollBar(Qt::Horizontal, page);
    P6_HScroll->setGeometry(TwipsRect(15, 3765, 3510, 240));
    // The value stays at 0, and GraphicScrolled is connected afterwards, so building the page does
    // not call it. Ten page steps of 700 cross the whole range.
    P6_HScroll->setRange(0, 7000);
    P6_HScroll->setSingleStep(150);
    P6_HScroll->setPageStep(700);
    connect(P6_HScroll, &QScrollBar::valueChanged, this, &Wiz::GraphicScrolled);
    bGraphic = new QCheckBox(page);
    bGraphic->setGeometry(TwipsRect(240, 3345, 3255, 330));
    bGraphic->setFont(FontOf("DejaVu Sans", 8, false));
    connect(bGraphic, &QCheckBox::clicked, this, &Wiz::NoGraphicClicked);
    LaunchBrowserButton = new QPushButton(page);
    LaunchBrowserButton->setGeometry(TwipsRect(1365, 2880, 1815, 510));
    LaunchBrowserButton->hide();
    // The text is looked up at the moment of the click, so m_strings need not be filled when the
    // page is built.
    connect(LaunchBrowserButton, &QPushButton::clicked, this, [this] { LaunchBrowser(m_strings.Get(96)); });
}

void Wiz::PrepareWindow(const StringTable& strings) {
    // The window's own picture goes; the stretched background stands alone.
    setWindowTitle(QString::fromStdString(strings.Get(3)));
    // Folder and file name are joined with nothing between them, so the separator must already be
    // part of one of the two strings.
    auto load = [this, &strings](ClipStrip& strip, int number) {
        strip.Load(HostPath(m_dataFolder + strings.Get(number)));
    };
    load(m_styleCells, 604);
    load(m_colourCells, 10012);
    load(m_backgroundCells, 10014);
    load(m_graphicCells, 605);
    load(m_patternCells, 10013);
    // Cells go to ribbons by index, so the order within a strip decides which button shows which
    // picture. The strips must be loaded first. The style and background strips are loaded above
    // but not handed out here.
    for (size_t i = 0; i < P4_Opt.size(); ++i)
        P4_Opt[i]->SetPicture(m_colourCells.Cell(int(i)));
    for (size_t i = 0; i < P6_Opt.size(); ++i)
        P6_Opt[i]->SetPicture(m_graphicCells.Cell(int(i)));
    for (size_t i = 0; i < P7_Opt.size(); ++i)
        P7_Opt[i]->SetPicture(m_patternCells.Cell(int(i)));
    C().GraphicFile.clear();

    // The list must have been filled before this call. Tags 4 and 5 belong to the radio buttons
    // with those numbers beside the lists, and are set by hand because setCurrentIndex does not
    // trigger FontChosen. With an empty list the tag keeps its earlier value.
    if (fontCombo->count() > 0) {
        fontCombo->setCurrentIndex(0);
        m_fontTag[4] = fontCombo->itemText(0).toStdString();
    }
    // The second list is rebuilt as a copy of the first; clearing it beforehand stops a repeated
    // call from doubling the entries.
    FontCombo2->clear();
    for (int i = 0; i < fontCombo->count(); ++i)
        FontCombo2->addItem(fontCombo->itemText(i));
    if (FontCombo2->count() > 0) {
        FontCombo2->setCurrentIndex(0);
        m_fontTag[5] = FontCombo2->itemText(0).toStdString();
    }
}

// Serves the pages, MoveMask, sHint and the text box. Mouse moves and focus changes are acted on
// and still passed along; a refused key is the one event swallowed here.
bool Wiz::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && watched != Company) {
        HideHint();
    } else if (watched == Company && event->type() == QEvent::KeyPress) {
        if (!AcceptTyped(static_cast<QKeyEvent*>(event)->text())) {
            QApplication::beep();
            // Returning true keeps the key from the text box, so the refused character is not
            // entered and textChanged does not fire.
            return true;
        }
    } else if (watched == Company && event->type() == QEvent::FocusIn) {
        // With the whole text selected, the next accepted character replaces it.
        Company->selectAll();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace emblemo
