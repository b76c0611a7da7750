#include "kvtfixture.h"

#include <QImage>

namespace kvt::testing {
namespace {

// kvt pick starts the real Picture Browser in hand-back mode; the browser's scripted input types
// a path into its name box, confirms it and presses OK once the picture is selected.
class KvtPickTest : public KvtTest {
protected:
    KvtRun Pick(const QStringList& args, const QString& input) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("KVT_BROWSER_TEST_INPUT", input);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(KVT_PROGRAM, QStringList{"pick"} + args);
        KvtRun r;
        if (!p.waitForFinished(90000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
};

TEST_F(KvtPickTest, PrintsThePictureTheBrowserHandsBack) {
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("home/Clips")));
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    ASSERT_TRUE(picture.save(m_dir.filePath("home/Clips/boot.bmp"), "BMP"));

    const KvtRun chosen = Pick({"--title", "Ein Bild", "-nolineart"}, "C:\\Clips\\boot.bmp");
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(chosen.out, m_dir.filePath("home/Clips/boot.bmp").toStdString() + "\n");

    const KvtRun cancelled = Pick({}, "cancel");
    EXPECT_EQ(cancelled.exitCode, 1) << cancelled.err;
    EXPECT_EQ(cancelled.out, "");
}

TEST_F(KvtPickTest, RefusesWhatItCannotPass) {
    EXPECT_EQ(Run({"pick", "--title", "a \"quoted\" title"}).exitCode, 2);
    EXPECT_EQ(Run({"pick", "extra"}).exitCode, 2);
}

} // namespace
} // namespace kvt::testing
