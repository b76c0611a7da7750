#include "quarnel/view/canvas.h"

#include "quarnel/model/render.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace quarnel {

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Canvas::SetDocument(Document* document) {
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (document) {
        connect(document, &Document::Changed, this, &Canvas::OnChanged);
        connect(document, &Document::RepaintNow, this, qOverload<>(&QWidget::repaint));
        connect(document, &Document::ViewChanged, this, &Canvas::OnViewChanged);
        m_wholePageSeen = document->View().wholePageRequests;
        m_scrollSeen = document->View().scrollRequests;
    }
    WholePage();
}

void Canvas::OnChanged() {
    const int delay = m_document ? m_document->View().updateTime : 0;
    if (delay > 0)
        m_delay.start(delay);
    else
        update();
}

void Canvas::OnViewChanged() {
    if (!m_document)
        return;
    const ViewSettings& v = m_document->View();
    if (v.wholePageRequests != m_wholePageSeen) {
        m_wholePageSeen = v.wholePageRequests;
        WholePage();
    }
    if (v.scrollRequests != m_scrollSeen) {
        m_scrollSeen = v.scrollRequests;
        m_topLeft = v.scrollTo;
    }
    if (m_document->UpdatesEnabled())
        update();
}

void Canvas::WholePage() {
    if (!m_document || width() <= 0 || height() <= 0) {
        m_zoom = 0;
        return;
    }
    constexpr int kMargin = 16;
    const double w = m_document->Pagewidth(), h = m_document->PageHeight();
    m_zoom = std::max(1e-4, std::min((width() - 2 * kMargin) / w, (height() - 2 * kMargin) / h));
    m_centre = QPointF(w / 2, h / 2);
    m_topLeft.reset();
    update();
}

void Canvas::SetOutlines(bool on) {
    m_outlines = on;
    update();
}

QTransform Canvas::PageToWidget() const {
    const double zoom = m_zoom > 0 ? m_zoom : 0.05;
    if (m_topLeft)
        return QTransform::fromTranslate(-m_topLeft->x(), -m_topLeft->y()) *
               QTransform::fromScale(zoom, zoom);
    return QTransform::fromTranslate(-m_centre.x(), -m_centre.y()) * QTransform::fromScale(zoom, zoom) *
           QTransform::fromTranslate(width() / 2.0, height() / 2.0);
}

QPointF Canvas::ToPage(QPointF widget) const {
    return PageToWidget().inverted().map(widget);
}

void Canvas::resizeEvent(QResizeEvent*) {
    if (m_zoom == 0)
        WholePage();
}

void Canvas::paintEvent(QPaintEvent*) {
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), QColor(0x6b, 0x72, 0x7a));
    if (!m_document)
        return;
    if (m_zoom == 0)
        WholePage();
    const QTransform t = PageToWidget();
    const QRectF page = t.mapRect(QRectF(0, 0, m_document->Pagewidth(), m_document->PageHeight()));
    p.fillRect(page.translated(4, 4), QColor(0, 0, 0, 70));
    p.fillRect(page, Qt::white);
    p.save();
    p.setTransform(t);
    const ViewSettings& view = m_document->View();
    PaintObjects(p, m_document->Objects(), m_document->Colours(), !m_outlines);
    p.restore();
    if (view.preview)
        return;
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.drawRect(page.adjusted(0, 0, -1, -1));
    // Selection: a dashed frame with eight handles round the box.
    const QRectF box = m_document->SelectionBox();
    if (!box.isNull() && m_document->NumSelected() > 0) {
        const QRectF frame = t.mapRect(box).adjusted(-3, -3, 3, 3);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(0x10, 0x60, 0xd0), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(frame);
        p.setPen(QPen(QColor(0x10, 0x60, 0xd0), 1));
        p.setBrush(Qt::white);
        for (double fx : {0.0, 0.5, 1.0})
            for (double fy : {0.0, 0.5, 1.0})
                if (fx != 0.5 || fy != 0.5)
                    p.drawRect(QRectF(frame.left() + fx * frame.width() - 3,
                                      frame.top() + fy * frame.height() - 3, 6, 6));
    }
}

void Canvas::mousePressEvent(QMouseEvent* e) {
    setFocus();
    if (!m_editable) {
        emit PressedWhileDriven();
        return;
    }
    if (!m_document || e->button() != Qt::LeftButton)
        return;
    const QPointF at = ToPage(e->position());
    const ObjectId hit = m_document->HitTest(at, 4 / std::max(m_zoom, 1e-4));
    const auto& selection = m_document->Selection();
    const bool already = std::find(selection.begin(), selection.end(), hit) != selection.end();
    if (!(e->modifiers() & Qt::ShiftModifier) && !already)
        m_document->ObjDeselectAll();
    if (hit)
        m_document->SelectObject(hit);
    m_dragging = hit != 0;
    m_last = at;
    if (m_dragging)
        m_document->PushUndo();
    update();
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
    const QPointF at = ToPage(e->position());
    emit PointerMoved(at);
    if (!m_dragging || !m_document)
        return;
    m_document->TransformMove(at.x() - m_last.x(), at.y() - m_last.y(), false);
    m_last = at;
    update();
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
    if (m_dragging && m_document) {
        const QPointF at = ToPage(e->position());
        if (at != m_last)
            m_document->TransformMove(at.x() - m_last.x(), at.y() - m_last.y(), false);
        update();
        emit Edited();
    }
    m_dragging = false;
}

void Canvas::keyPressEvent(QKeyEvent* e) {
    if (!m_document || !m_editable)
        return QWidget::keyPressEvent(e);
    if (e->matches(QKeySequence::Delete) || e->key() == Qt::Key_Backspace) {
        if (m_document->NumSelected() > 0) {
            m_document->PushUndo();
            m_document->ObjDelete();
            emit Edited();
        }
    } else if (e->matches(QKeySequence::Undo)) {
        m_document->Undo();
        emit Edited();
    } else if (e->matches(QKeySequence::SelectAll)) {
        m_document->ObjSelectAll();
    } else if (e->key() == Qt::Key_Escape) {
        m_document->ObjDeselectAll();
    } else {
        return QWidget::keyPressEvent(e);
    }
    update();
}

void Canvas::wheelEvent(QWheelEvent* e) {
    if (!m_document || e->angleDelta().y() == 0)
        return;
    const QPointF before = ToPage(e->position());
    m_zoom *= e->angleDelta().y() > 0 ? 1.2 : 1 / 1.2;
    // Keep the point under the pointer where it was.
    const QPointF after = ToPage(e->position());
    if (m_topLeft)
        *m_topLeft += before - after;
    else
        m_centre += before - after;
    update();
}

} // namespace quarnel
