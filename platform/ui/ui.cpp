/*
 * Builds message boxes, the wait cursor, numbered strings, timers, the pending-click check and
 * program starting on Qt, each with state that tests can drive or read. Message boxes and program
 * starts ask an installed hook first and turn to Qt only when there is none. Active timers sit in
 * one process-wide list, so they can be stepped by hand without a clock. The shared state has no
 * lock, so these calls belong on one thread.
 */
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace platform::ui {
namespace {

MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

// Being built on first use, the map is ready even when a module adds its table during static
// initialisation.
std::map<unsigned, std::string>& Strings() {
    static std::map<unsigned, std::string> strings;
    return strings;
}

int s_waitDepth = 0;
bool s_pressPendingForTesting = false;
bool s_manualTimers = false;

std::vector<Timer*>& ActiveTimers() {
    static std::vector<Timer*> timers;
    return timers;
}

QMessageBox::Icon IconFor(unsigned style) {
    // The icon is a number in bits 4 to 7, not a set of flags: 0x30 is the exclamation mark
    // although it equals stop and question combined. Style 0x124 masks to 0x20, a question.
    switch (style & 0xF0) {
    case kMbIconStop:
        return QMessageBox::Critical;
    case kMbIconQuestion:
        return QMessageBox::Question;
    case kMbIconExclamation:
        return QMessageBox::Warning;
    case kMbIconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned style) {
    ShownMessage shown{text, caption, style};
    if (Handler())
        return Handler()(shown);
    // Without a handler or an application no box can appear, and the answer is cancel whatever
    // buttons the style names.
    if (!qApp)
        return kIdCancel;

    QMessageBox box(IconFor(style), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, owner);
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    // The order matters: the second entry is the one kMbDefButton2 selects below.
    std::vector<Choice> choices;
    switch (style & 0xF) {
    case kMbOkCancel:
        choices = {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
        break;
    case kMbYesNoCancel:
        choices = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}, {QMessageBox::Cancel, kIdCancel}};
        break;
    case kMbYesNo:
        choices = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
        break;
    case kMbRetryCancel:
        choices = {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, kIdCancel}};
        break;
    default:
        choices = {{QMessageBox::Ok, kIdOk}};
        break;
    }
    for (const auto& c : choices)
        box.addButton(c.button);
    // Style 0x104 makes No the default of a yes/no box. With a single button the bit has no
    // effect.
    const size_t defIndex = (style & kMbDefButton2) && choices.size() > 1 ? 1 : 0;
    box.setDefaultButton(choices[defIndex].button);
    const int pressed = box.exec();
    for (const auto& c : choices)
        if (c.button == pressed)
            return c.result;
    // Reached when exec returns something outside the table. A plain OK box then counts as
    // confirmed; any other style gives cancel, even yes/no, which has no such button.
    return (style & 0xF) == kMbOk ? kIdOk : kIdCancel;
}

MessageBoxHandler ScriptedMessageBoxes(std::vector<int> answers,
                                       std::function<void(const ShownMessage&)> report) {
    // Copying a std::function copies its captures, so the script and position are shared to make
    // all copies of the handler advance together. Answers {6, 7} give 6, then 7, then kIdCancel.
    auto script = std::make_shared<std::vector<int>>(std::move(answers));
    auto next = std::make_shared<size_t>(0);
    return [script, next, report = std::move(report)](const ShownMessage& shown) {
        if (report)
            report(shown);
        return *next < script->size() ? (*script)[(*next)++] : int(kIdCancel);
    };
}

bool ParseMessageBoxAnswers(const std::string& text, std::vector<int>& answers) {
    static const std::pair<const char*, int> kWords[] = {
        {"ok", kIdOk}, {"cancel", kIdCancel}, {"yes", kIdYes}, {"no", kIdNo}, {"retry", kIdRetry}};
    answers.clear();
    // Empty parts are skipped, so " Yes,,no" gives 6 and 7, and an empty text succeeds with no
    // answers. A part of blanks alone is a bad word. On failure, answers keeps the words read
    // before the bad one.
    const QStringList words = QString::fromStdString(text).split(',', Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const std::string w = word.trimmed().toLower().toStdString();
        auto it =
            std::find_if(std::begin(kWords), std::end(kWords), [&](const auto& k) { return w == k.first; });
        if (it == std::end(kWords))
            return false;
        answers.push_back(it->second);
    }
    return true;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

void BeginWaitCursor() {
    // Qt stacks override cursors, so only the outermost Begin pushes one. The depth is counted
    // without a QApplication too, which keeps pairs balanced.
    if (s_waitDepth++ == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void EndWaitCursor() {
    // A surplus End is ignored, so the depth cannot go below zero.
    if (s_waitDepth == 0)
        return;
    if (--s_waitDepth == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

int WaitCursorDepth() {
    return s_waitDepth;
}

void AddStrings(std::initializer_list<std::pair<unsigned, const char*>> strings) {
    // A number added twice keeps the later text.
    for (const auto& [id, text] : strings)
        Strings()[id] = text;
}

std::string LoadString(unsigned id) {
    auto it = Strings().find(id);
    return it == Strings().end() ? std::string() : it->second;
}

void SetLeftButtonPressPendingForTesting(bool pending) {
    s_pressPendingForTesting = pending;
}

namespace {

// Holds back every user-input event while the queue is looked into, noting a left press, so
// that the events can be handed back in their order afterwards. Qt cannot peek at its queue;
// delivering everything else (paints, timers) and keeping input is the nearest to a peek.
class InputHold : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt reports the second press of a double click as this type instead of a press, so it
        // counts as one as well.
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                leftPress = true;
            [[fallthrough]];
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::ShortcutOverride:
            // Qt keeps ownership of the event it is delivering, so a clone is held. The receiver
            // may be deleted before the events are handed back, hence the QPointer.
            held.push_back({QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone())});
            return true;
        default:
            return false;
        }
    }

    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> held;
    bool leftPress = false;
};

// Processing events can run a paint or timer handler that asks about the button again; this flag
// gives such a nested call false instead of a second hold.
bool s_inPressCheck = false;

} // namespace

bool IsLeftButtonPressPending() {
    if (s_pressPendingForTesting)
        return true;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || s_inPressCheck)
        return false;
    s_inPressCheck = true;
    InputHold hold;
    // A filter on the application object sees each event before its receiver does.
    QCoreApplication::instance()->installEventFilter(&hold);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&hold);
    // The held input goes back to the end of the queue in its order, so the window it was meant
    // for gets it once the conversion is over.
    for (auto& h : hold.held)
        if (h.receiver)
            QCoreApplication::postEvent(h.receiver, h.event.release());
    s_inPressCheck = false;
    return hold.leftPress;
}

Timer::Timer(std::function<void()> onTick) : m_onTick(std::move(onTick)) {}

Timer::~Timer() {
    Stop();
}

void Timer::Start(int periodMs) {
    m_periodMs = periodMs;
    // Starting an active timer again changes its period without listing it twice, so StepAll still
    // fires it once.
    if (!m_active) {
        m_active = true;
        ActiveTimers().push_back(this);
    }
    // The timer counts as active here but has no clock, so only Step or StepAll fires it.
    if (s_manualTimers || !QCoreApplication::instance())
        return;
    if (!m_timer) {
        // Made once and reused by later starts; connecting at each start would run the tick once
        // per connection.
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Step(); });
    }
    m_timer->start(periodMs);
}

void Timer::Stop() {
    if (m_timer)
        m_timer->stop();
    if (m_active) {
        m_active = false;
        auto& timers = ActiveTimers();
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }
}

void Timer::Step() {
    // A stopped timer ignores the call, as does one built with an empty function.
    if (m_active && m_onTick)
        m_onTick();
}

void Timer::StepAll() {
    // A tick may start or stop timers, so step a snapshot and skip those stopped meanwhile.
    std::vector<Timer*> snapshot = ActiveTimers();
    // A timer destroyed by an earlier tick has left the live list through Stop, so its stale
    // pointer is compared but not followed. Timers started by a tick wait for the next StepAll.
    for (Timer* t : snapshot) {
        const auto& live = ActiveTimers();
        if (std::find(live.begin(), live.end(), t) != live.end())
            t->Step();
    }
}

void Timer::SetManualMode(bool manual) {
    s_manualTimers = manual;
}

} // namespace platform::ui

namespace platform::ui {

namespace {
ProgramStarter& Starter() {
    static ProgramStarter starter;
    return starter;
}
} // namespace

ProgramStarter SetProgramStarterForTesting(ProgramStarter starter) {
    // The previous starter is handed back so that a test can restore it.
    ProgramStarter previous = std::move(Starter());
    Starter() = std::move(starter);
    return previous;
}

bool StartProgram(const std::vector<std::string>& argv, const std::string& workingFolder) {
    if (argv.empty() || argv[0].empty())
        return false;
    if (Starter())
        return Starter()(argv, workingFolder);
    // startDetached takes the program separately, so argv[0] is left out. Each remaining entry
    // stays one argument, even with spaces in it.
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    return QProcess::startDetached(QString::fromStdString(argv[0]), args,
                                   QString::fromStdString(workingFolder));
}

bool ShellOpen(const std::string& hostPath, const std::string& workingFolder) {
    return StartProgram({"xdg-open", hostPath}, workingFolder);
}

} // namespace platform::ui
