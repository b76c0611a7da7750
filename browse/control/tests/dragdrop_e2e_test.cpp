// Drag and drop between programs on a real X server: the control in one process, a drop target
// titled like a painting program in another, the pointer driven by xdotool. The same PCX picture
// is dropped on the target three times; the second drop, more than a second after the first,
// makes the control ask its question (answered Yes by its script), and from then on the target
// receives the converted bitmap from the temporary folder.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A child process whose standard output is read line by line.
class Child {
public:
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, args);
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    /// The next line that starts with prefix, waiting up to ms; empty when none came.
    QString WaitFor(const QString& prefix, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_seen << line;
                if (line.startsWith(prefix))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
        }
        return {};
    }
    /// Every line read so far and any still waiting.
    QStringList Seen() {
        while (m_process.canReadLine())
            m_seen << QString::fromUtf8(m_process.readLine()).trimmed();
        return m_seen;
    }
    QString Errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    QStringList m_seen;
};

bool Xdotool(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

class DragDropOnX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            GTEST_SKIP()
                << "Xvfb is not installed (scripts/setup-deps.sh installs it); no real X server to drag on";
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
            << "xdotool is missing: scripts/setup-deps.sh installs it";
        // Xvfb picks a free display itself and writes its number.
        m_xvfb = std::make_unique<QProcess>();
        m_xvfb->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QString display;
        QElapsedTimer clock;
        clock.start();
        while (display.isEmpty() && clock.elapsed() < 10000 && m_xvfb->state() != QProcess::NotRunning) {
            m_xvfb->waitForReadyRead(200);
            display = QString::fromUtf8(m_xvfb->readAllStandardOutput()).trimmed();
        }
        if (display.isEmpty())
            GTEST_SKIP() << "Xvfb could not start: " << m_xvfb->readAllStandardError().toStdString();

        for (const char* sub : {"home/clips", "config", "cache", "run", "tmp"})
            QDir().mkpath(m_dir.filePath(sub));
        QFile::setPermissions(m_dir.filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DISPLAY", ":" + display);
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.remove("WAYLAND_DISPLAY");
        m_env.insert("HOME", m_dir.filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        m_env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        m_env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        m_env.insert("TMPDIR", m_dir.filePath("tmp"));

        // A PCX picture: a format many applications take as a file but cannot read.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QProcess convert;
        image.save(m_dir.filePath("home/clips/seed.png"));
        convert.start("convert",
                      {m_dir.filePath("home/clips/seed.png"), m_dir.filePath("home/clips/photo.pcx")});
        ASSERT_TRUE(convert.waitForFinished(30000) && convert.exitCode() == 0)
            << "ImageMagick makes the PCX file";
        QFile::remove(m_dir.filePath("home/clips/seed.png"));
    }
    void TearDown() override {
        if (m_xvfb) {
            m_xvfb->terminate();
            m_xvfb->waitForFinished(3000);
        }
    }

    // Drags from one screen point to another in steps, as a hand does, so that both programs
    // see the motion and agree on the drop.
    void DragFromTo(QPoint from, QPoint to) {
        ASSERT_TRUE(
            Xdotool(m_env, {"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())}));
        QThread::msleep(200);
        ASSERT_TRUE(Xdotool(m_env, {"mousedown", "1"}));
        QThread::msleep(300);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            const QPoint at = from + (to - from) * i / steps;
            Xdotool(m_env, {"mousemove", QString::number(at.x()), QString::number(at.y())});
            QThread::msleep(60);
        }
        Xdotool(m_env, {"mousemove", QString::number(to.x() + 3), QString::number(to.y() + 3)});
        QThread::msleep(300);
        ASSERT_TRUE(Xdotool(m_env, {"mouseup", "1"}));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_xvfb;
    QProcessEnvironment m_env;
};

TEST_F(DragDropOnX, SecondDropWithinAMinuteAsksAndThenHandsOverTheBitmap) {
    Child target(DROPTARGET_PROGRAM, {"Painter - [untitled]"}, m_env);
    const QStringList ready = target.WaitFor("ready", 20000).split(' ');
    ASSERT_EQ(ready.size(), 3) << target.Errors().toStdString();
    const QPoint dropAt(ready[1].toInt(), ready[2].toInt());

    Child container(DRAGCONTAINER_PROGRAM, {m_dir.filePath("home/clips"), "--answers", "yes"}, m_env);
    const QStringList row = container.WaitFor("row photo.pcx", 30000).split(' ');
    ASSERT_EQ(row.size(), 4) << container.Errors().toStdString();
    const QPoint dragFrom(row[2].toInt(), row[3].toInt());
    const QString window = container.WaitFor("window", 5000).section(' ', 1);
    ASSERT_FALSE(window.isEmpty());

    const QString pcx = m_dir.filePath("home/clips/photo.pcx");
    const QString bitmap = m_dir.filePath("tmp/Picture.bmp");
    const QString expected[] = {pcx, bitmap, bitmap};
    for (int drop = 0; drop < 3; ++drop) {
        // The drop target took the focus when it was shown; the drag starts in the front window.
        Xdotool(m_env, {"windowfocus", "--sync", window});
        DragFromTo(dragFrom, dropAt);
        const QString formats = target.WaitFor("formats", 15000);
        ASSERT_FALSE(formats.isEmpty()) << "drop " << drop << " never arrived\n"
                                        << container.Errors().toStdString() << target.Errors().toStdString();
        EXPECT_TRUE(formats.contains("text/uri-list")) << formats.toStdString();
        EXPECT_TRUE(formats.contains("image/bmp")) << formats.toStdString();
        EXPECT_EQ(target.WaitFor("dropped", 15000), "dropped " + expected[drop]) << "drop " << drop;
        // More than a second between drops, so the repeat counts.
        QThread::msleep(1300);
    }
    // One question, at the second drop.
    EXPECT_EQ(container.WaitFor("asked", 3000).toStdString(), "asked Drag & Drop Assistant");
    container.WaitFor("asked", 500);
    EXPECT_EQ(container.Seen().filter("asked").size(), 1) << container.Seen().join('\n').toStdString();
    QFile copy(bitmap);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.read(2), "BM");
    EXPECT_EQ(QImage(bitmap).size(), QSize(64, 48));
}

} // namespace
