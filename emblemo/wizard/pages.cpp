// What each page does when it is shown and when its controls are used.
#include "emblemo/logo/text.h"
#include "emblemo/wizard/pilot.h"
#include "emblemo/wizard/wizard.h"
#include "platform/fonts/fontmap.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>

#include <cstdlib>

namespace emblemo {

namespace ui = platform::ui;

// Brings the controls of the new page in line with the record. Whatever a page does with
// PreviewSuspended in between, it is left true at the end, and the click handlers lift it for
// themselves.
void Wiz::OnPageShown(int page) {
    const QString title = QString::fromStdString(m_strings.Get(10003 + page));
    sFrameTitle->setText(title);
    sFrameTitleShad->setText(title);
    Choices& c = C();
    switch (page) {
    case kText:
        Company->setFocus();
        Company->selectAll();
        m_quitNeedsConfirmation = true;
        c.PreviewSuspended = true;
        break;
    case kStyle: {
        c.CompanyText = Trim(Company->toPlainText().toStdString());
        // Text made of blanks trims to nothing, and the record then holds one space instead. The
        // edit field itself is not changed.
        if (c.CompanyText.empty())
            c.CompanyText = " ";
        c.StyleBank = BankForText(c.CompanyText);
        for (size_t i = 0; i < P2_Opt.size(); ++i) {
            // The bank is the first cell of a run, so with bank 12 the ribbons show cells 12, 13
            // and so on.
            P2_Opt[i]->SetPicture(m_styleCells.Cell(c.StyleBank + int(i)));
            P2_Opt[i]->repaint();
        }
        c.PreviewSuspended = false;
        // CompanyChanged sets this flag. It is cleared as the defaults are applied, so coming back
        // without editing the text keeps the choices made since.
        if (c.StyleDefaultsPending) {
            c.StyleDefaultsPending = false;
            m_logo->ApplyStyleDefaults(c.StyleIndex);
            m_logo->RebuildPreview();
        }
        // The chosen style shows pressed, without a click.
        for (CPictureRibbon* r : P2_Opt) {
            r->SetQuietly(r->Index() == c.StyleIndex);
            r->repaint();
        }
        break;
    }
    case kFonts:
        c.PreviewSuspended = true;
        pic_SFonts->setVisible(c.SecondFontUsed);
        break;
    case kBackground:
        for (size_t i = 0; i < P5_Opt.size(); ++i)
            P5_Opt[i]->SetPicture(m_backgroundCells.Cell(2 * c.StyleBank / 3 + int(i)));
        break;
    case kColours:
        // The scheme in use shows pressed, without a click.
        for (CPictureRibbon* r : P4_Opt)
            r->SetQuietly(r->Index() == c.ColourScheme);
        break;
    case kPattern: {
        // So does the pattern the style chose, so that a click on it takes the pattern away.
        const int pattern = std::atoi(c.PatternFill.c_str()) - 1;
        for (CPictureRibbon* r : P7_Opt)
            r->SetQuietly(r->Index() == pattern);
        break;
    }
    default:
        break;
    }
    DoEvents();
    c.PreviewSuspended = true;
    raise();
}

// The text page.

void Wiz::CompanyChanged() {
    // Edits are ignored until the logo exists. After that each one marks the style defaults as
    // due, and the style page applies them when it is next shown.
    if (!m_logo)
        return;
    C().CompanyText = Company->toPlainText().toStdString();
    C().PreviewSuspended = false;
    C().StyleDefaultsPending = true;
}

// Control characters such as Backspace (code 8) pass whatever the text holds. With four words a
// letter may still lengthen a word but a space is refused; with five or more every printable
// character is refused.
bool Wiz::AcceptTyped(const QString& typed) {
    if (typed.isEmpty() || typed.at(0).unicode() < 32)
        return true;
    const int words = CountWords(Company->toPlainText().toStdString());
    return !(words > 4 || (words == 4 && typed.at(0) == u' '));
}

// The style page.

void Wiz::StyleClicked(int index, bool pressed) {
    if (!pressed)
        return;
    // Previews are held back while the defaults are applied and then lifted for one rebuild with
    // the full set.
    C().PreviewSuspended = true;
    m_logo->ApplyStyleDefaults(index);
    C().PreviewSuspended = false;
    m_logo->RebuildPreview();
    DoEvents();
    raise();
    repaint();
}

// The font page.

bool Wiz::FontInstalled(const std::string& name) const {
    return ListHasPrefix(m_fontList, name) ||
           platform::fonts::FamilyInstalled(platform::fonts::ResolveFamily(name));
}

// Setting a radio button that is already checked emits no toggle, so FontClicked is called
// directly; otherwise a new font name behind the same button would not reach the record.
void Wiz::SelectFont(int k) {
    QRadioButton* b = Font[size_t(k)];
    if (b->isChecked())
        FontClicked(k);
    else
        b->setChecked(true);
}

// String 950 + index holds up to four font letters, one for each of the buttons 0 to 3. Buttons 0,
// 1 and 4 stand for the main font and 2, 3 and 5 for the second. A letter without a name leaves
// its button as it was.
void Wiz::SuggestFonts(int index, Choices& c) {
    const std::string code = m_strings.Get(950 + index);
    // The button that takes over when button k has no installed font: 0 passes to 1, 1 to 4, 2 to
    // 3 and 3 to 5.
    static constexpr int kAlternative[] = {1, 4, 3, 5};
    for (int k = 0; k < 4 && k < int(code.size()); ++k) {
        const std::string name = FontNameOfLetter(m_strings, code[size_t(k)]);
        if (name.empty())
            continue;
        QRadioButton* b = Font[size_t(k)];
        m_fontTag[size_t(k)] = name;
        b->setText(QString::fromStdString(name));
        QFont shown(QString::fromStdString(platform::fonts::ResolveFamily(name)));
        shown.setPointSize(12);
        b->setFont(shown);
        // An earlier call may have greyed this button, so it is enabled again before the new font
        // is checked.
        b->setEnabled(true);
        if (!FontInstalled(name)) {
            // The check mark moves on before the button is greyed, so the missing font does not
            // stay selected.
            if (b->isChecked())
                SelectFont(kAlternative[k]);
            b->setEnabled(false);
        }
    }
    if (Font[0]->isEnabled())
        SelectFont(0);
    else if (Font[1]->isEnabled())
        SelectFont(1);
    if (Font[2]->isEnabled())
        SelectFont(2);
    else if (Font[3]->isEnabled())
        SelectFont(3);

    auto firstEnabled = [this](std::initializer_list<int> ks) -> std::optional<int> {
        for (int k : ks) {
            if (Font[size_t(k)]->isEnabled())
                return k;
        }
        return std::nullopt;
    };
    const auto main = firstEnabled({0, 1, 4});
    const auto second = firstEnabled({2, 3, 5});
    c.MainFont = main ? m_fontTag[size_t(*main)] : std::string();
    // Without a usable second button the main font serves for both. The pilot stops below if no
    // main font is left.
    c.SecondFont = second ? m_fontTag[size_t(*second)] : c.MainFont;
    if (!main || c.MainFont.empty() || c.SecondFont.empty()) {
        ui::MessageBox(this, m_strings.Get(2011), Message(8), ui::kMbOk | ui::kMbIconStop);
        RestoreViewAndEnd();
    }
}

void Wiz::FontClicked(int k) {
    if (!m_logo)
        return;
    C().PreviewSuspended = false;
    if (k == 0 || k == 1 || k == 4)
        C().MainFont = m_fontTag[size_t(k)];
    else
        C().SecondFont = m_fontTag[size_t(k)];
    // Away from the visible font page the choice is recorded without a rebuild, which lets
    // SuggestFonts select fonts while another page is shown.
    if (m_currentPage == kFonts && grpScreen[kFonts]->isVisible())
        m_logo->RebuildPreview();
}

void Wiz::FontChosen(QComboBox* list, int k) {
    // The tag is stored first because FontClicked, reached through SelectFont, reads the name from
    // it.
    m_fontTag[size_t(k)] = list->currentText().toStdString();
    SelectFont(k);
}

// The colour, background and pattern pages.

void Wiz::ColourClicked(int index, bool pressed) {
    if (!pressed)
        return;
    Choices& c = C();
    c.PreviewSuspended = false;
    // Schemes are numbered from 1 when loaded but recorded from 0, so ribbon 0 loads scheme 1.
    m_logo->LoadColourScheme(index + 1);
    c.ColourScheme = index;
    if (c.StyleBank == 0 && (c.BackgroundIndex == 0 || c.BackgroundIndex == 1 || c.BackgroundIndex == 3))
        m_logo->RebuildPreview();
}

void Wiz::BackgroundClicked(int index, bool pressed) {
    Choices& c = C();
    c.BackgroundIndex = index;
    if (!pressed)
        return;
    // Suspension is lifted just for this rebuild and only on the background page. Elsewhere the
    // caller's setting decides, and it is put back in either case.
    const bool suspended = c.PreviewSuspended;
    if (m_currentPage == kBackground)
        c.PreviewSuspended = false;
    if (!c.PreviewSuspended)
        m_logo->RebuildPreview();
    c.PreviewSuspended = suspended;
}

void Wiz::PatternClicked() {
    Choices& c = C();
    c.PreviewSuspended = false;
    // Reads the state of the whole group, so a released pattern leaves -1 and is stored as "0",
    // while ribbon 2 is stored as "3".
    int index = -1;
    for (CPictureRibbon* r : P7_Opt) {
        if (r->Value())
            index = r->Index();
    }
    c.PatternFill = std::to_string(index + 1);
    m_logo->RebuildPreview();
}

void Wiz::MakeClicked() {
    m_logo->Make(Message(9));
}

// The graphic page.

void Wiz::ResetGraphicStrip() {
    // Two rows of six share their columns: buttons n and n + 6 both start at 360 + 1560 * n, so
    // the last column is at 8160.
    for (int n = 0; n < 6; ++n) {
        m_graphicLeft[size_t(n)] = m_graphicLeft[size_t(n + 6)] = 360 + 1560 * n;
        P6_Opt[size_t(n)]->move(Twips(m_graphicLeft[size_t(n)]), P6_Opt[size_t(n)]->y());
        P6_Opt[size_t(n + 6)]->move(Twips(m_graphicLeft[size_t(n)]), P6_Opt[size_t(n + 6)]->y());
    }
    // With signals on, resetting the value could run GraphicScrolled and shift the buttons just
    // placed.
    const QSignalBlocker quiet(P6_HScroll);
    P6_HScroll->setMaximum(7000);
    P6_HScroll->setValue(0);
    m_scrollRemembered = 0;
}

// Positions are kept in twips and converted anew for each move, so pixel rounding does not add up
// over many scrolls.
void Wiz::GraphicScrolled(int value) {
    const int delta = value - m_scrollRemembered;
    for (size_t i = 0; i < P6_Opt.size(); ++i) {
        m_graphicLeft[i] -= delta;
        P6_Opt[i]->move(Twips(m_graphicLeft[i]), P6_Opt[i]->y());
    }
    m_scrollRemembered = value;
}

void Wiz::GraphicClicked(int index, bool pressed) {
    Choices& c = C();
    c.GraphicIndex = index;
    c.GraphicFile.clear();
    // Picking a graphic takes back "no graphic". NoGraphicClicked then sets this same ribbon to
    // the state it already has, which does nothing, so the two methods do not call each other
    // endlessly.
    if (pressed && bGraphic->isChecked()) {
        bGraphic->setChecked(false);
        NoGraphicClicked();
    }
    // The left edge already includes the scrolling, so the overhang is added to the current value.
    // Button 11 at scroll 0 ends at 8160 + 1140 = 9300 and scrolls by 5685, which brings its right
    // edge to 3615.
    const int left = m_graphicLeft[size_t(index)];
    const int right = left + 1140;
    if (right > 3615)
        P6_HScroll->setValue(P6_HScroll->value() + right - 3615);
    else if (left < 0)
        P6_HScroll->setValue(P6_HScroll->value() + left);
    if (pressed && m_currentPage == kGraphic && grpScreen[kGraphic]->isVisible()) {
        c.PreviewSuspended = false;
        m_logo->RebuildPreview();
    }
}

void Wiz::NoGraphicClicked() {
    Choices& c = C();
    // SetValue below runs GraphicClicked, which clears GraphicFile. The copy puts a dropped file
    // back afterwards, so ticking and unticking the box does not lose it.
    const std::string kept = c.GraphicFile;
    if (!bGraphic->isChecked()) {
        c.GraphicWanted = true;
        if (c.GraphicFile.empty())
            P6_Opt[size_t(c.GraphicIndex)]->SetValue(true);
    } else {
        c.GraphicWanted = false;
        P6_Opt[size_t(c.GraphicIndex)]->SetValue(false);
        c.PreviewSuspended = false;
        m_logo->RebuildPreview();
    }
    if (!kept.empty())
        c.GraphicFile = kept;
}

void Wiz::FilesDropped(const std::vector<std::string>& paths) {
    if (paths.empty() || !m_logo)
        return;
    // The path stays one value from the drop to the drawing application's import: it is never
    // cut to a buffer or put into a command line.
    const std::string& path = paths.front();
    QImageReader reader(QString::fromStdString(path));
    // A picture Qt can decode is taken whatever its extension. The lists of kinds are consulted
    // just for files it cannot read.
    const bool loads = reader.canRead() && !reader.read().isNull();
    Choices& c = C();
    if (loads || AcceptedPictureFile(m_strings, path, true)) {
        c.GraphicFile = path;
    } else {
        // A refused file leaves the earlier graphic in the record, and the preview is still
        // rebuilt below.
        ui::MessageBox(this, "'" + path + "' " + m_strings.Get(2014), m_strings.Get(3),
                       ui::kMbOk | ui::kMbIconExclamation);
    }
    c.PreviewSuspended = false;
    m_logo->RebuildPreview();
    DoEvents();
    if (isVisible()) {
        hide();
        DoEvents();
        show();
        DoEvents();
        raise();
    }
}

bool Wiz::LaunchBrowser(std::string title) {
    if (title.empty())
        title = m_strings.Get(3);
    std::string why;
    // A hidden window passes handle 0, which BrowserCommand refuses with a reason of its own.
    const int64_t handle = isVisible() ? WindowHandle() : 0;
    const auto argv = m_env.registry ? BrowserCommand(*m_env.registry, m_strings, title, handle, &why)
                                     : std::optional<std::vector<std::string>>();
    if (!argv || !ui::StartProgram(*argv, {})) {
        DebugTrace(why.empty() ? "the clip-art browser did not start" : why);
        QApplication::beep();
        ui::MessageBox(this, why.empty() ? "the clip-art browser did not start" : why, m_strings.Get(3),
                       ui::kMbOk | ui::kMbIconExclamation);
        return false;
    }
    return true;
}

} // namespace emblemo
