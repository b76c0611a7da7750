#pragma once

#include "browse/control/controlsite.h"
#include "platform/ui/ui.h"

#include <QMimeData>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

/// The application name the drag-and-drop assistant remembers: a window title cut before its
/// first "[", then "{", then "'", then "-", and trimmed of blanks ("Painter - [untitled]" gives
/// "Painter"; a title starting with one of them gives nothing).
std::string DropApplicationName(const std::string& title);

/// The list's drag data source. A drag offers the picture as a file (always), as a bitmap (bitmap
/// formats) or as a metafile (line-art formats); nothing is converted until a target asks for a
/// format. Applications that were found to take dropped files but not their format (the same
/// picture dropped twice on them within a minute, and the user agreed) receive a converted copy
/// in the temporary folder instead.
class COleDragSource : public QObject {
    Q_OBJECT
public:
    static constexpr int kDragTimerId = 1001;
    /// A move further than this in x or y starts an armed drag.
    static constexpr int kDragThreshold = 4;
    static constexpr const char* kUriList = "text/uri-list";
    static constexpr const char* kBmp = "image/bmp";
    static constexpr const char* kQtImage = "application/x-qt-image";
    static constexpr const char* kWmf = "image/x-wmf";

    COleDragSource(QWidget* list, CBrowseControlSite* control);
    ~COleDragSource() override;

    /// After a left press on a picture row: announces the formats of the picture at path and
    /// starts the drag at once, or arms it when double clicks launch. False when the picture
    /// cannot be opened (nothing is offered then).
    bool PrepareDrag(const std::string& path, QPoint pressPoint);
    /// A mouse move while the button is down: starts an armed drag beyond the threshold.
    void OnMouseMove(QPoint point);
    /// The button went up before the armed drag started.
    void Disarm();
    /// Runs the drag loop with copy as the only effect (when the program is in front).
    void StartDrag();
    bool IsArmed() const { return m_armed; }
    platform::ui::Timer& DragTimer() { return m_timer; }

    /// The formats announced by the last preparation.
    const QStringList& Formats() const { return m_formats; }
    /// The picture the drag hands over; a rendering may replace it by a converted copy.
    const std::string& Path() const { return m_path; }

    /// Delayed rendering of one format: bytes for the file and picture formats, a QImage for
    /// Qt's image type; an invalid variant when nothing could be rendered.
    QVariant RenderData(const QString& format);

    /// The temporary copy with this extension (".bmp", ".wmf") in the temporary folder.
    static std::string TemporaryCopy(const char* extension);
    /// The last drop of the process, for the assistant.
    struct LastDrop {
        std::string path;
        std::string application;
        uint64_t tick = 0;
    };
    static LastDrop& LastDropRecord();

    /// Tests: the millisecond clock of the drop record, and what runs instead of the drag loop.
    static void SetClockForTesting(uint64_t (*clock)());
    using DragRunner = std::function<void(QMimeData* data)>;
    static DragRunner SetDragRunnerForTesting(DragRunner runner);

private:
    QVariant RenderFileDrop();
    QByteArray RenderBitmap(bool wholeFile, QImage* image);
    QByteArray RenderMetafile();
    bool ConvertToTemporary();

    QWidget* m_list;
    CBrowseControlSite* m_control;
    std::string m_path;
    QStringList m_formats;
    int m_filterType = 0;
    bool m_armed = false;
    QPoint m_pressPoint;
    platform::ui::Timer m_timer;
};

/// The data of one drag: asks its source for a format only when the target wants it.
class CDragMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit CDragMimeData(COleDragSource* source) : m_source(source) {}

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QPointer<COleDragSource> m_source;
};
