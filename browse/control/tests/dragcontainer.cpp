// dragcontainer: the control in a plain window for the drag-and-drop test on a real X server.
// It shows FOLDER in the details style with drag and drop on, answers message boxes from
// --answers, and reports on standard output where its rows are and which questions it answered.
#include "browse/control/browsectrl.h"
#include "browse/list/previewlist.h"
#include "platform/registry/registry.h"
#include "platform/shell/firstrun.h"
#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    std::string folder, answers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc)
            answers = argv[++i];
        else
            folder = argv[i];
    }
    std::vector<int> script;
    if (folder.empty() || !platform::ui::ParseMessageBoxAnswers(answers, script)) {
        std::fprintf(stderr, "usage: dragcontainer FOLDER [--answers yes,no,...]\n");
        return 2;
    }
    QApplication app(argc, argv);
    platform::ui::SetMessageBoxHandler(
        platform::ui::ScriptedMessageBoxes(script, [](const platform::ui::ShownMessage& shown) {
            std::printf("asked %s\n", shown.caption.c_str());
            std::fflush(stdout);
        }));
    platform::Registry& registry = platform::Registry::Default();
    platform::shell::WriteFirstRunDefaults(registry, platform::shell::Namespace::Current(), {});

    QWidget window;
    window.setWindowTitle("Drag container");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    CBrowseCtrl control(registry);
    control.CreateControlWindow(&window);
    layout->addWidget(&control);
    control.EnableDragAndDrop();
    control.SetPreviewListStyle(3);
    control.SetTreeControlWidth(0);
    control.SetPath(CShellPath(folder).Path());
    window.setGeometry(0, 0, 560, 400);
    window.show();

    auto* list = static_cast<CPreviewList*>(control.List.get());
    // Once the rows are there: where each one is on the screen, then the window to focus.
    QObject::connect(list, &CPreviewList::Filled, &window, [&] {
        QTimer::singleShot(300, &window, [&] {
            QAbstractItemView* view = list->View();
            for (int row = 0; row < list->Model().RowCount(); ++row) {
                const QRect rect = view->visualRect(list->Model().index(row, 0));
                const QPoint at = view->viewport()->mapToGlobal(rect.center());
                std::printf("row %s %d %d\n", list->Model().Item(row)->GetDisplayName().c_str(), at.x(),
                            at.y());
            }
            window.activateWindow();
            std::printf("window %llu\n", static_cast<unsigned long long>(window.winId()));
            std::fflush(stdout);
        });
    });
    return app.exec();
}
