#pragma once

#include "quarnel/model/document.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace quarnel {

/// Shows a document's page and lets the user select, move and delete objects. Repaints follow
/// the document: not while its updates are off, at once when they are switched on.
class Canvas : public QWidget {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);

    void SetDocument(Document* document);
    Document* GetDocument() const { return m_document; }
    /// Editing by hand is refused while a pilot drives the application.
    void SetEditable(bool editable) { m_editable = editable; }
    bool Editable() const { return m_editable; }
    void WholePage();
    /// Every object drawn as a thin outline, without fills (the View menu's choice).
    void SetOutlines(bool on);
    bool Outlines() const { return m_outlines; }
    /// Page units to widget pixels and back.
    QTransform PageToWidget() const;
    int PaintCount() const { return m_paints; }

    QSize sizeHint() const override { return QSize(640, 800); }

signals:
    void PointerMoved(QPointF page);
    void Edited();
    /// A press the canvas refused, as a pilot drives the drawing.
    void PressedWhileDriven();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void OnChanged();
    void OnViewChanged();
    QPointF ToPage(QPointF widget) const;

    QPointer<Document> m_document;
    double m_zoom = 0; // widget pixels per page unit; 0 until laid out
    QPointF m_centre;  // page point at the widget's centre
    // After ViewScrollTo: the page point kept at the widget's top-left corner, whatever its size.
    std::optional<QPointF> m_topLeft;
    bool m_outlines = false;
    bool m_editable = true;
    bool m_dragging = false;
    QPointF m_last;
    int m_wholePageSeen = 0, m_scrollSeen = 0;
    int m_paints = 0;
    QTimer m_delay;
};

} // namespace quarnel
