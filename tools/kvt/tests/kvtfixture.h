#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// Runs the built kvt program the way a person runs it from a shell, with its registry, home
// folder and desktop in a temporary folder of the test's own.
namespace kvt::testing {

struct KvtRun {
    int exitCode = -1; ///< -1 when kvt did not finish normally
    std::string out;
    std::string err;
};

class KvtTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFile::exists(KVT_PROGRAM)) << KVT_PROGRAM;
        // Automation servers a test starts are found through this folder: one per test.
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("run")));
        QFile::setPermissions(m_dir.filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("work")));
    }

    /// Runs kvt with args from the folder work/; the registry is config/, the home folder home/,
    /// the desktop desktop/ and the runtime folder run/ of the temporary folder.
    KvtRun Run(const QStringList& args, const QByteArray& input = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_DESKTOP_DIR", m_dir.filePath("desktop"));
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        for (const QString& name : m_unset)
            env.remove(name);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.filePath("work"));
        p.start(KVT_PROGRAM, args);
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        KvtRun r;
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    /// Writes a file into the temporary folder and returns its path.
    QString File(const char* name, const std::string& contents) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents.data(), static_cast<qint64>(contents.size()));
        return path;
    }

    static std::string Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    QTemporaryDir m_dir;
    /// Variables left out of kvt's environment (a display, the runtime folder).
    QStringList m_unset;
};

} // namespace kvt::testing
