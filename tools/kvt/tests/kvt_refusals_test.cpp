// What kvt prints and returns when it refuses a file or cannot finish: a non-zero status and a
// message that says why, never a wait on a pipe.
#include "kvtfixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

using kvt::testing::KvtRun;

class KvtRefusalsTest : public kvt::testing::KvtTest {
protected:
    void SetUp() override {
        KvtTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Home("clips")));
    }

    QString Home(const QString& relative = {}) const {
        return relative.isEmpty() ? m_dir.filePath("home") : m_dir.filePath("home/" + relative);
    }

    void Write(const QString& relative, const QByteArray& bytes) {
        QFile f(Home(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(KvtRefusalsTest, APipeIsRefusedWithoutWaitingForAWriter) {
    const QString fifo = Home("clips/pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    const QStringList commands[] = {
        {"picture", "info", fifo},
        {"picture", "render", fifo, m_dir.filePath("out.png")},
        {"doc", "info", fifo},
        {"reg", "import", fifo},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const KvtRun r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.out + r.err, "not a regular file")) << r.out << r.err;
    }
}

TEST_F(KvtRefusalsTest, RenderFailuresSayWhy) {
    Write("clips/notes.bmp", "plain text");
    // A run-length bitmap of 4 x 3 whose data ends after its first row.
    QByteArray rle("BM", 2);
    rle.append(8, '\0');
    auto put32 = [&](QByteArray& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char(v >> (8 * i)));
    };
    put32(rle, 14 + 40 + 8);
    put32(rle, 40);
    put32(rle, 4);
    put32(rle, 3);
    rle.append("\x01\x00\x08\x00", 4);
    put32(rle, 1);
    rle.append(20, '\0');
    rle.append("\0\0\0\0\xff\xff\xff\0", 8);
    rle.append("\x04\x01\x00\x00", 4);
    Write("clips/cut.bmp", rle);
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"clips/notes.bmp", "not a picture"},
        {"clips/cut.bmp", "truncated data"},
        {"clips/missing.bmp", "no such file"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"render", "convert"}) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            const KvtRun r = Run({"picture", command, Home(c.file), m_dir.filePath("out.png")});
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_TRUE(Has(r.err, std::string(": ") + c.reason)) << r.err;
        }
    }
}

TEST_F(KvtRefusalsTest, CacheCreateFailsWithAReason) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(Home("clips/red.png"), "PNG"));
    struct Case {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"C:\\Stat", "clips"}, "the root folder clips does not exist"},
        {{"C:\\Stat", "C:\\NoSuchFolder"}, "does not exist"},
        {{"C:\\Stat", "Q:\\Sub"}, "does not exist"},
        {{"Q:\\Stat2", "C:\\clips"}, "does not exist"},
        {{"C:Stat", "C:\\clips"}, "not a full drive path"},
        {{"nowhere/Stat", "C:\\clips"}, "the folder of the cache nowhere/ does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const KvtRun r = Run(QStringList{"cache", "create"} + c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
        EXPECT_FALSE(Has(r.out, "Finished")) << r.out;
    }
    // An index that cannot be written: the log line ends before the failure, which is the status.
    ASSERT_TRUE(QDir().mkpath(Home("Stat.pvi.new")));
    KvtRun r = Run({"cache", "create", "C:\\Stat", "C:\\clips"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Preview Index: Write failure\r\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "Finished")) << r.out;
    EXPECT_TRUE(Has(r.err, "cannot write")) << r.err;
    ASSERT_TRUE(QDir(Home("Stat.pvi.new")).removeRecursively());
    r = Run({"cache", "create", "C:\\Stat", "C:\\clips"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Importing C:\\clips\\red.png - Success\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Finished\r\n")) << r.out;
}

} // namespace
