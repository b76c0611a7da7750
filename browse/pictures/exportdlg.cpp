#include "browse/pictures/exportdlg.h"

#include "platform/shell/namespace.h"
#include "platform/ui/ui.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

} // namespace

CExportDlg::CExportDlg(QWidget* owner, CPictureServices& services, const std::string& source,
                       const std::string& initialFolder, int controlResolution)
    : QFileDialog(owner), m_choices(services, source, controlResolution) {
    setObjectName("CExportDlg");
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(tr("Export Picture"));

    for (size_t i = 0; i < m_choices.Ids().size(); ++i)
        m_filters << QString::fromStdString(m_choices.Descriptions()[i]) + " (*." +
                         QString::fromStdString(m_choices.Ids()[i]) + ")";
    setNameFilters(m_filters);

    const std::string folder = browse::LibraryPath(initialFolder.empty() ? FolderOf(source) : initialFolder);
    if (!folder.empty())
        setDirectory(QString::fromStdString(folder));

    if (m_choices.ShowsResolution()) {
        m_resolutionLabel = new QLabel(tr("&Resolution:"), this);
        m_resolutions = new QComboBox(this);
        m_resolutions->setObjectName(QString::number(kResolutionListId));
        // Wide enough for "1024 x 768" even while empty and disabled.
        m_resolutions->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_resolutions->setMinimumContentsLength(12);
        m_resolutionLabel->setBuddy(m_resolutions);
        // The row sits below the standard controls, lined up with the type row's label and box.
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            const int row = grid->rowCount();
            grid->addWidget(m_resolutionLabel, row, 0);
            grid->addWidget(m_resolutions, row, 1, Qt::AlignLeft);
        }
        connect(m_resolutions, &QComboBox::currentIndexChanged, this, [this] { TakeResolution(); });
    }
    connect(this, &QFileDialog::filterSelected, this, &CExportDlg::OnTypeChanged);

    if (m_choices.SelectedType() > 0)
        selectNameFilter(m_filters[m_choices.SelectedType() - 1]);
    selectFile(QString::fromStdString(FileNameOf(source)));
    RefillResolutions();
}

CExportDlg::~CExportDlg() = default;

int CExportDlg::TypeIndex() const {
    return static_cast<int>(m_filters.indexOf(selectedNameFilter()));
}

QLineEdit* CExportDlg::FileNameBox() const {
    return findChild<QLineEdit*>("fileNameEdit");
}

void CExportDlg::SelectType(int index) {
    if (index < 0 || index >= m_filters.size())
        return;
    selectNameFilter(m_filters[index]);
    OnTypeChanged(m_filters[index]);
}

void CExportDlg::OnTypeChanged(const QString& filter) {
    const int index = static_cast<int>(m_filters.indexOf(filter));
    if (index < 0)
        return;
    if (QLineEdit* box = FileNameBox()) {
        const std::string id = m_choices.Ids()[index];
        box->setText(QString::fromStdString(CExportChoices::ReplaceExtension(box->text().toStdString(), id)));
    }
    RefillResolutions();
}

void CExportDlg::RefillResolutions() {
    if (!m_resolutions)
        return;
    const int index = TypeIndex();
    const bool enabled = index >= 0 && m_choices.ResolutionEnabledFor(m_choices.Ids()[index]);
    m_resolutions->blockSignals(true);
    m_resolutions->clear();
    if (enabled) {
        for (const vSIZE& size : m_choices.Resolutions())
            m_resolutions->addItem(QString("%1 x %2").arg(size.cx).arg(size.cy));
        m_resolutions->setCurrentIndex(m_choices.InitialResolution());
    }
    m_resolutions->setEnabled(enabled);
    m_resolutionLabel->setEnabled(enabled);
    m_resolutions->blockSignals(false);
    TakeResolution();
}

void CExportDlg::TakeResolution() {
    const int index = TypeIndex();
    ChosenId = index >= 0 ? m_choices.Ids()[index] : std::string();
    ChosenResolution = -1;
    Width = Height = 0;
    if (!m_resolutions)
        return;
    ChosenResolution = m_resolutions->currentIndex();
    if (ChosenResolution >= 0 && ChosenResolution < static_cast<int>(m_choices.Resolutions().size())) {
        Width = m_choices.Resolutions()[ChosenResolution].cx;
        Height = m_choices.Resolutions()[ChosenResolution].cy;
    }
}

void CExportDlg::TakeResults() {
    TakeResolution();
    QString name = FileNameBox() ? FileNameBox()->text() : QString();
    if (name.isEmpty() && !selectedFiles().isEmpty())
        name = selectedFiles().first();
    const QString path = QDir::isAbsolutePath(name) ? name : directory().filePath(name);
    TargetPath = CExportChoices::FinalPath(QDir::cleanPath(path).toStdString(), ChosenId);
}

void CExportDlg::accept() {
    // The name gets its extension before the dialog checks it, so that the question about
    // replacing a file is asked about the file that will be written.
    if (QLineEdit* box = FileNameBox(); box && !box->text().isEmpty() && TypeIndex() >= 0) {
        TakeResults();
        const QFileInfo typed(directory().filePath(box->text()));
        if (!typed.isDir())
            box->setText(
                QString::fromStdString(CExportChoices::FinalPath(box->text().toStdString(), ChosenId)));
    }
    QFileDialog::accept();
}

int CExportDlg::DoModal() {
    if (exec() != QDialog::Accepted)
        return platform::ui::kIdCancel;
    TakeResolution();
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return platform::ui::kIdCancel;
    TargetPath = CExportChoices::FinalPath(files.first().toStdString(), ChosenId);
    return platform::ui::kIdOk;
}
