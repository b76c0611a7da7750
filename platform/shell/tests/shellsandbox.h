#pragma once

#include "platform/registry/registry.h"
#include "platform/shell/namespace.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

// A namespace of its own for a test: a temporary folder holding the home folder (drive C:), a
// desktop folder, a mount table and a registry, installed as the process's namespace until the
// sandbox goes away. Drives are added through the registry's drive table, as a user would.
namespace platform::shell::testing {

class ShellSandbox {
public:
    ShellSandbox();
    ~ShellSandbox();
    ShellSandbox(const ShellSandbox&) = delete;
    ShellSandbox& operator=(const ShellSandbox&) = delete;

    bool IsValid() const { return m_dir.isValid(); }
    std::string Root() const;
    std::string Home() const { return Root() + "/home"; }
    std::string Desktop() const { return Root() + "/desktop"; }
    std::string MountsFile() const { return Root() + "/mounts"; }

    /// Creates a folder (and its parents) below the root; returns its host path.
    std::string MakeDir(const std::string& relative);
    /// Creates a file (and its folder) below the root; returns its host path.
    std::string MakeFile(const std::string& relative, const std::string& contents = "x");

    /// Adds or replaces a drive in the registry's drive table.
    void AddDrive(char letter, const std::string& hostPath, const std::string& type,
                  const std::string& label = {});
    void SetMounts(const std::string& text);

    platform::Registry& Registry() { return *m_registry; }
    Namespace& Shell() { return *m_ns; }
    const std::string& User() const { return m_user; }

private:
    QTemporaryDir m_dir;
    std::string m_user = "tester";
    std::unique_ptr<platform::Registry> m_registry;
    std::shared_ptr<Namespace> m_ns;
    std::shared_ptr<Namespace> m_previous;
};

/// A QApplication for tests that make widgets or draw icons; made once, kept for the process.
void EnsureApplication();

} // namespace platform::shell::testing
