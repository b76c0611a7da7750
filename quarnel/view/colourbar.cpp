#include "quarnel/view/colourbar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cctype>

namespace quarnel {

namespace {

constexpr int kCell = 18, kGap = 3, kMargin = 4;

bool IsNumber(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

ColourBar::ColourBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

void ColourBar::SetDocument(Document* document) {
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (document) {
        // A new scheme redefines the entries: the swatches follow.
        connect(document, &Document::Changed, this, qOverload<>(&QWidget::update));
        connect(document, &Document::RepaintNow, this, qOverload<>(&QWidget::update));
    }
    update();
}

std::vector<std::string> ColourBar::Names() const {
    std::vector<std::string> names;
    if (!m_document)
        return names;
    for (const auto& [key, entry] : m_document->Colours().Entries())
        names.push_back(entry.name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const bool na = IsNumber(a), nb = IsNumber(b);
        if (na != nb)
            return na;
        if (na && a.size() != b.size())
            return a.size() < b.size();
        return a < b;
    });
    return names;
}

QRect ColourBar::Cell(int i) const {
    return QRect(kMargin + i * (kCell + kGap), (height() - kCell) / 2, kCell, kCell);
}

int ColourBar::CellAt(QPoint at) const {
    const int n = int(Names().size());
    for (int i = 0; i < n; ++i)
        if (Cell(i).contains(at))
            return i;
    return -1;
}

void ColourBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!m_document)
        return;
    const Palette& colours = m_document->Colours();
    const std::vector<std::string> names = Names();
    for (int i = 0; i < int(names.size()); ++i) {
        const QRect cell = Cell(i);
        if (cell.left() > width())
            break;
        p.fillRect(cell, colours.Lookup(names[size_t(i)]));
        p.setPen(QColor(0x50, 0x50, 0x50));
        p.drawRect(cell.adjusted(0, 0, -1, -1));
    }
}

void ColourBar::mousePressEvent(QMouseEvent* e) {
    const int i = CellAt(e->position().toPoint());
    if (i < 0 || !m_document || !m_editable || m_document->NumSelected() == 0)
        return;
    const std::string name = Names()[size_t(i)];
    m_document->PushUndo();
    if (e->button() == Qt::RightButton) {
        m_document->LineStyle(kLineSolid);
        m_document->LineColour(name, 100);
        m_document->LineApply("");
    } else {
        m_document->FillStyle(kFillFlat);
        m_document->FIllStartColour(name, 100);
        m_document->FillApply("");
    }
    emit Edited();
}

bool ColourBar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int i = CellAt(help->pos());
        if (i >= 0)
            QToolTip::showText(help->globalPos(), QString::fromStdString(Names()[size_t(i)]), this, Cell(i));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

} // namespace quarnel
