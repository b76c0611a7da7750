#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <string>

// Runs the built kvt program from a test, the way a person runs it from a shell.
namespace kvt::testing {

struct KvtRun {
    int exitCode = -1; ///< -1 when kvt did not finish normally
    std::string out;
    std::string err;
};

/// The kvt program of this build tree, or an empty string when the tests were started outside ctest.
inline QString KvtProgram() {
    const char* bin = std::getenv("KVT_TEST_BINARY_DIR");
    return bin ? QString::fromUtf8(bin) + "/tools/kvt/kvt" : QString();
}

inline KvtRun RunKvt(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    KvtRun r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

} // namespace kvt::testing
