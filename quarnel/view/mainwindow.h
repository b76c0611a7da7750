#pragma once

#include "quarnel/model/application.h"
#include "quarnel/view/canvas.h"
#include "quarnel/view/colourbar.h"

#include <QLabel>
#include <QMainWindow>

class QAction;
class QDockWidget;

namespace quarnel {

/// The drawing application's window: the canvas of the active document over its colour bar, its
/// menus, the pointer position in the document's units, and the cue cards a pilot asks for.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Application& application, QWidget* parent = nullptr);

    Canvas* GetCanvas() const { return m_canvas; }
    ColourBar* GetColourBar() const { return m_colourBar; }
    bool OpenFile(const QString& path);
    bool SaveFile(const QString& path);
    bool ExportFile(const QString& path);

protected:
    void changeEvent(QEvent* e) override;

private:
    void ShowDocument(Document* document);
    void OnPilot(qint64 window);
    /// Brings the pilot's window in front of this one, activating it when asked.
    void RaisePilot(bool activate);
    void OnCueCard(int number);
    void ShowPosition(QPointF page);
    void SyncActions();

    Application& m_application;
    Canvas* m_canvas;
    ColourBar* m_colourBar;
    QLabel* m_position;
    QLabel* m_mode;
    QDockWidget* m_cueDock;
    QLabel* m_cueText;
    QAction* m_undo;
    QAction* m_delete;
    QAction* m_colours;
    QAction* m_preview;
    QString m_path;
};

} // namespace quarnel
