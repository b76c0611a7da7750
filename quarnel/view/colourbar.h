#pragma once

#include "quarnel/model/document.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace quarnel {

/// The strip under the page that shows the document's named colours: the numbered entries in
/// order, then the named ones, each with its name as a tooltip. While the user edits, a click lays
/// the colour on the selection as a flat fill, a click with the right button as its outline.
class ColourBar : public QWidget {
    Q_OBJECT
public:
    explicit ColourBar(QWidget* parent = nullptr);

    void SetDocument(Document* document);
    /// Clicks change the drawing only while this is set (not while a pilot drives it).
    void SetEditable(bool editable) { m_editable = editable; }
    /// The entry names in the order they are shown.
    std::vector<std::string> Names() const;
    /// Where entry i is drawn.
    QRect Cell(int i) const;

    QSize sizeHint() const override { return QSize(640, 24); }

signals:
    void Edited();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    int CellAt(QPoint at) const;

    QPointer<Document> m_document;
    bool m_editable = true;
};

} // namespace quarnel
