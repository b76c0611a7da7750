#pragma once

#include "platform/ui/ui.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// Dialog 222: asks for the CD-ROM with a given label, or for the place where its contents are
// installed. The typed path is checked every 250 ms and on every edit, so the dialog notices a
// disk being inserted by itself; OK is enabled only while the typed path exists, and the part
// of it before the wanted relative path becomes the installed location.
class CInsertCDRom : public QDialog {
public:
    /// relativePath starts with "\" and is kept in upper case.
    CInsertCDRom(const std::string& diskLabel, const std::string& installedLocation,
                 const std::string& relativePath, QWidget* parent = nullptr);
    ~CInsertCDRom() override;

    /// Runs the dialog modally: platform::ui::kIdOk or kIdCancel. After Cancel the location
    /// fields are back to what they were at construction.
    int DoModal();

    std::string DiskLabel;
    std::string InstalledLocation; ///< a drive ("E:") or the folder holding the disk's contents
    std::string RelativePath;      ///< the wanted file below the disk's root, upper case
    std::string FullPath;          ///< the text of the edit field

    // The parts a test drives.
    QLineEdit* LocationEdit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }
    platform::ui::Timer& RevalidationTimer() { return m_timer; }

    static constexpr int kTemplateId = 222;
    static constexpr int kIconId = 223;
    static constexpr int kPromptId = 207;
    static constexpr int kEditId = 208;
    static constexpr int kRevalidateMs = 250;

    void setVisible(bool visible) override;
    void done(int result) override;

private:
    void Validate();

    QLabel* m_prompt = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    platform::ui::Timer m_timer;
    bool m_opened = false;
    std::string m_initialLocation;
    std::string m_initialFullPath;
};
