// droptarget: a window that takes dropped files, as an application that reads file drops does.
// Its title is the first argument; each drop is reported on standard output with the formats
// offered and the files received.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DropTarget : public QWidget {
public:
    DropTarget() { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        const QMimeData* data = event->mimeData();
        std::printf("formats %s\n", data->formats().join(' ').toUtf8().constData());
        for (const QUrl& url : data->urls())
            std::printf("dropped %s\n", url.toLocalFile().toUtf8().constData());
        std::fflush(stdout);
        event->acceptProposedAction();
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DropTarget window;
    window.setWindowTitle(argc > 1 ? QString::fromUtf8(argv[1]) : QString("Painter - [untitled]"));
    window.setGeometry(600, 100, 400, 300);
    window.show();
    const QRect frame = window.geometry();
    std::printf("ready %d %d\n", frame.center().x(), frame.center().y());
    std::fflush(stdout);
    return app.exec();
}
