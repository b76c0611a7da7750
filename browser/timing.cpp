#include "browser/timing.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace browsertiming {
namespace {

std::chrono::steady_clock::time_point s_start;

double Since() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s_start).count();
}

// The first paint of the list's viewport once it holds rows: its thumbnails come from the caches
// while it paints, so the mark is taken when the paint has returned.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QAbstractItemView* view) : QObject(view), m_view(view) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Paint || m_done || !m_view->model() || m_view->model()->rowCount() == 0)
            return false;
        if (!m_filled) {
            m_filled = true;
            std::fprintf(stderr, "timing fill %.1f\n", Since());
        }
        m_done = true;
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "timing paint %.1f\n", Since());
            std::fflush(stderr);
            std::_Exit(0);
        });
        return false;
    }

private:
    QAbstractItemView* m_view;
    bool m_filled = false;
    bool m_done = false;
};

} // namespace

bool Enabled() {
    return std::getenv("KVT_BROWSER_TIMING") != nullptr;
}

void MainStarted() {
    s_start = std::chrono::steady_clock::now();
    if (!Enabled())
        return;
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::fprintf(stderr, "timing main %lld\n", static_cast<long long>(wall.count()));
}

void ControlCreated() {
    if (Enabled())
        std::fprintf(stderr, "timing control %.1f\n", Since());
}

void WatchFirstPaint(QWidget* control) {
    if (!Enabled() || !control)
        return;
    // The list is the control's item view with the most room.
    QAbstractItemView* list = nullptr;
    for (QAbstractItemView* v : control->findChildren<QAbstractItemView*>())
        if (!list || v->width() * v->height() > list->width() * list->height())
            list = v;
    if (list)
        list->viewport()->installEventFilter(new PaintWatch(list));
}

} // namespace browsertiming
