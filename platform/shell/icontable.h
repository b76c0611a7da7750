#pragma once

#include <QIcon>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The process-wide icon table that stands for the system image lists: every icon the namespace
// hands out is an index into it, and the small and large lists are the same entries drawn at 16
// and 32 pixels. Entries are named by a key ("folder", "mime:image-png", ...) and the icons are
// looked up only when drawn, so indices can be asked for without a GUI.
namespace platform::shell {

class IconTable {
public:
    static IconTable& Instance();

    /// The index of a key, added at the end when new. Keys ending in "+link" get the link arrow.
    int IndexOf(const std::string& key);
    std::string Key(int index) const;
    int Count() const;

    /// The icon of an index (null without a GUI application or for a bad index).
    QIcon Icon(int index);
    /// The icon drawn at the small (16) or large (32) size.
    QPixmap Pixmap(int index, bool small);

private:
    IconTable();
    QIcon Load(const std::string& key) const;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_keys;
    std::unordered_map<std::string, int> m_index;
    std::unordered_map<int, QIcon> m_icons;
};

} // namespace platform::shell
