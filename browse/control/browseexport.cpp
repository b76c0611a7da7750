// The control's share of export: the dialog, the pipeline, and what the list and the user see
// afterwards.
#include "browse/control/browsectrl.h"
#include "browse/pictures/exportdlg.h"
#include "browse/pictures/exportpicture.h"
#include "platform/shell/namespace.h"

namespace {

constexpr unsigned kIdsExportFailed = 226;

// The reading's progress goes to the list's item, as a preview conversion's does.
class ControlProgress : public CProgressTarget {
public:
    explicit ControlProgress(CBrowseCtrl& control) : m_control(control) {}
    void OnProgressBegin() override { m_control.OnConversionBegin(); }
    void OnProgressPercent(unsigned percent) override { m_control.OnConversionProgress(int(percent)); }
    void OnProgressEnd() override { m_control.OnConversionEnd(); }

private:
    CBrowseCtrl& m_control;
};

std::string FolderPart(const std::string& path) {
    const size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

} // namespace

bool CBrowseCtrl::ExportPicturePath(const std::string& path) {
    CExportDlg dialog(this, m_pictures, path, ExportFolder, Resolution);
    if (dialog.DoModal() != platform::ui::kIdOk)
        return false;
    // The folder is remembered in the form the rest of the control speaks.
    const auto drive = platform::shell::Namespace::Current().ToDriveForm(dialog.TargetPath);
    const std::string target = drive ? *drive : dialog.TargetPath;
    ExportFolder = FolderPart(target);

    ControlProgress progress(*this);
    ExportRequest request;
    request.control = &progress;
    request.target = target;
    request.id = dialog.ChosenId;
    request.width = dialog.Width;
    request.height = dialog.Height;
    request.source = path;
    request.resolution = dialog.ChosenResolution;
    if (!CPictureExport(m_pictures).ExportPicture(request)) {
        platform::ui::MessageBox(this, platform::ui::LoadString(kIdsExportFailed), std::string(),
                                 platform::ui::kMbIconExclamation);
        return false;
    }
    if (platform::shell::ToUpper(ExportFolder) == platform::shell::ToUpper(FolderPart(path)))
        RefillAndReselect();
    return true;
}
