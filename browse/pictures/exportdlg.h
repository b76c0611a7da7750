#pragma once

#include "browse/pictures/exportchoices.h"

#include <QFileDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

/// The export dialog: a save dialog whose file types come from the format filters, with a
/// resolution row below the standard controls where the size of the result matters. The
/// dialog is Qt's own (not the desktop's) so that the row can sit inside it.
class CExportDlg : public QFileDialog {
    Q_OBJECT
public:
    static constexpr int kResolutionListId = 204;

    /// source is the picture's path (drive form or host), initialFolder the remembered export
    /// folder (empty: the source's folder), controlResolution the control's Resolution setting.
    CExportDlg(QWidget* owner, CPictureServices& services, const std::string& source,
               const std::string& initialFolder, int controlResolution);
    ~CExportDlg() override;

    /// Runs the dialog; platform::ui::kIdOk with the results below filled, or kIdCancel.
    int DoModal();

    // The results, valid after OK.
    std::string TargetPath; ///< host path, with the type's extension appended when missing
    std::string ChosenId;
    int ChosenResolution = -1; ///< -1 when the list is not shown or has no selection
    int Width = 0;
    int Height = 0;

    const CExportChoices& Choices() const { return m_choices; }
    /// The type list's entry shown now (from 0).
    int TypeIndex() const;
    /// Chooses a type as the user would in the type list.
    void SelectType(int index);
    QComboBox* ResolutionList() const { return m_resolutions; }
    QLineEdit* FileNameBox() const;
    /// Takes the results from the dialog's state, as pressing OK does.
    void TakeResults();
    /// OK: the extension is added to the typed name before the dialog checks it.
    void accept() override;

private:
    void OnTypeChanged(const QString& filter);
    void RefillResolutions();
    void TakeResolution();

    CExportChoices m_choices;
    QStringList m_filters;
    QLabel* m_resolutionLabel = nullptr;
    QComboBox* m_resolutions = nullptr;
};
