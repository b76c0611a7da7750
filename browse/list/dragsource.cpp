#include "browse/list/dragsource.h"

#include "browse/pictures/pictureservices.h"
#include "tvg/filterlist.h"
#include "tvg/filters/wmf.h"

#include <QApplication>
#include <QDrag>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cstdlib>

namespace {

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t (*s_clock)() = SteadyMs;

COleDragSource::DragRunner& Runner() {
    static COleDragSource::DragRunner runner;
    return runner;
}

constexpr unsigned kIdsTempPicture = 102;
constexpr unsigned kIdsDropCaption = 224;
constexpr unsigned kIdsDropQuestion = 225;

std::string UpperTail(const std::string& text, size_t count) {
    std::string tail = text.size() >= count ? text.substr(text.size() - count) : text;
    for (char& c : tail)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return tail;
}

// The picture file opened through the library with the filter that recognises it.
struct OpenPicture {
    explicit OpenPicture(const std::string& path)
        : host(browse::LibraryPath(path)), file(vSTRING(host), vFILE::kRead, 0) {
        if (host.empty() || file.Status() != 0)
            return;
        file.MoveFromStart(0);
        type = oFILTERLIST::GetFilter(&file, &filter);
    }
    ~OpenPicture() { file.Close(); }
    bool IsOpen() const { return filter != nullptr; }

    std::string host;
    vFILE file;
    oFILTER* filter = nullptr;
    int type = 0;
};

// Reads the picture as its filter's kind, with a plain progress object: a drop is answered inside
// the window system's request, where looking into the input queue would be re-entrant.
bool ReadBitmap(OpenPicture& picture, int resolution, oDIB& bitmap) {
    if (picture.type != oFILTER_BITMAP)
        return false;
    auto* filter = static_cast<oBMFILTER*>(picture.filter);
    if (resolution != -1)
        filter->SetResolution(resolution);
    oPROGRESS progress;
    filter->SetProgress(&progress);
    const oFILTER_STATUS status = filter->Convert(picture.file, bitmap);
    filter->SetProgress(nullptr);
    return status == oFILTER_OK;
}

bool ReadMetafile(OpenPicture& picture, vMETAFILE& metafile) {
    if (picture.type != oFILTER_LINEART)
        return false;
    auto* filter = static_cast<oLAFILTER*>(picture.filter);
    oPROGRESS progress;
    filter->SetProgress(&progress);
    vARCHIVE archive(picture.file);
    const oFILTER_STATUS status = filter->Convert(archive, &metafile);
    filter->SetProgress(nullptr);
    return status == oFILTER_OK;
}

// Writes through the list's filter of the ID; XOR drawing is allowed in metafiles, as the
// applications that take them draw it.
bool Write(const char* id, const oDIB& bitmap, const vMETAFILE& metafile, vSTREAM& out) {
    oFILTERLIST list;
    oFILTER* filter = list.Find(id);
    if (!filter)
        return false;
    if (auto* wmf = dynamic_cast<WMFFILTER*>(filter)) {
        wmf->SetUseXORs(1);
        return wmf->Convert(metafile, out) == oFILTER_OK;
    }
    return static_cast<oBMFILTER*>(filter)->Convert(bitmap, out) == oFILTER_OK;
}

} // namespace

std::string DropApplicationName(const std::string& title) {
    std::string name = title;
    for (char stop : {'[', '{', '\'', '-'}) {
        const size_t at = name.find(stop);
        if (at != std::string::npos)
            name.resize(at);
    }
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = name.find_last_not_of(" \t");
    return name.substr(first, last - first + 1);
}

COleDragSource::COleDragSource(QWidget* list, CBrowseControlSite* control)
    : QObject(list), m_list(list), m_control(control), m_timer([this] { StartDrag(); }) {}

COleDragSource::~COleDragSource() = default;

void COleDragSource::SetClockForTesting(uint64_t (*clock)()) {
    s_clock = clock ? clock : SteadyMs;
}

COleDragSource::DragRunner COleDragSource::SetDragRunnerForTesting(DragRunner runner) {
    DragRunner old = std::move(Runner());
    Runner() = std::move(runner);
    return old;
}

COleDragSource::LastDrop& COleDragSource::LastDropRecord() {
    static LastDrop last;
    return last;
}

std::string COleDragSource::TemporaryCopy(const char* extension) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    return folder + "/" + platform::ui::LoadString(kIdsTempPicture) + extension;
}

bool COleDragSource::PrepareDrag(const std::string& path, QPoint pressPoint) {
    m_timer.Stop();
    m_armed = false;
    m_path = path;
    m_formats.clear();
    m_filterType = 0;
    // Only the filter is asked; no pixel is read until a target wants a format.
    {
        OpenPicture picture(path);
        if (picture.host.empty() || picture.file.Status() != 0)
            return false;
        m_filterType = picture.type;
    }
    if (m_filterType == oFILTER_BITMAP)
        m_formats << kBmp << kQtImage;
    else if (m_filterType == oFILTER_LINEART)
        m_formats << kWmf;
    m_formats << kUriList;
    if (m_control->Settings().DoubleClickLaunch) {
        m_armed = true;
        m_pressPoint = pressPoint;
        m_timer.Start(QApplication::doubleClickInterval());
    } else {
        StartDrag();
    }
    return true;
}

void COleDragSource::OnMouseMove(QPoint point) {
    if (!m_armed)
        return;
    if (std::abs(point.x() - m_pressPoint.x()) > kDragThreshold ||
        std::abs(point.y() - m_pressPoint.y()) > kDragThreshold)
        StartDrag();
}

void COleDragSource::Disarm() {
    m_armed = false;
    m_timer.Stop();
}

void COleDragSource::StartDrag() {
    m_timer.Stop();
    m_armed = false;
    if (m_formats.isEmpty())
        return;
    if (Runner()) {
        CDragMimeData data(this);
        Runner()(&data);
        return;
    }
    // Only the program in front drags: a press that activated another window must not.
    if (!QApplication::activeWindow())
        return;
    auto* drag = new QDrag(m_list);
    drag->setMimeData(new CDragMimeData(this));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

QVariant COleDragSource::RenderData(const QString& format) {
    if (!m_formats.contains(format))
        return {};
    m_control->SetBusy(true);
    struct Busy {
        CBrowseControlSite* control;
        ~Busy() { control->SetBusy(false); }
    } busy{m_control};

    QVariant rendered;
    if (format == kUriList) {
        rendered = RenderFileDrop();
    } else if (format == kBmp) {
        const QByteArray bytes = RenderBitmap(true, nullptr);
        if (!bytes.isEmpty())
            rendered = bytes;
    } else if (format == kQtImage) {
        QImage image;
        RenderBitmap(false, &image);
        if (!image.isNull())
            rendered = image;
    } else if (format == kWmf) {
        const QByteArray bytes = RenderMetafile();
        if (!bytes.isEmpty())
            rendered = bytes;
    }
    if (rendered.isValid())
        m_control->OnListItemDropped();
    return rendered;
}

QByteArray COleDragSource::RenderBitmap(bool wholeFile, QImage* image) {
    OpenPicture picture(m_path);
    oMEMDIB bitmap(0);
    if (!picture.IsOpen() || !ReadBitmap(picture, m_control->Settings().Resolution, bitmap))
        return {};
    if (image) {
        *image = bitmap.ToImage().copy();
        return {};
    }
    vMEMSTREAM out;
    if (!Write("BMP", bitmap, vMETAFILE(), out))
        return {};
    const auto data = out.Data();
    // A file's bytes keep their 14-byte file header; the packed bitmap alone would follow it.
    const size_t skip = wholeFile ? 0 : 14;
    if (data.size() <= skip)
        return {};
    return QByteArray(reinterpret_cast<const char*>(data.data()) + skip,
                      static_cast<qsizetype>(data.size() - skip));
}

QByteArray COleDragSource::RenderMetafile() {
    OpenPicture picture(m_path);
    vMETAFILE metafile;
    if (!picture.IsOpen() || !ReadMetafile(picture, metafile))
        return {};
    vMEMSTREAM out;
    if (!Write("WMF", oDIB(), metafile, out))
        return {};
    // Targets here take the metafile as a file's bytes, so the placeable header stays.
    const auto data = out.Data();
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

bool COleDragSource::ConvertToTemporary() {
    OpenPicture picture(m_path);
    if (!picture.IsOpen())
        return false;
    oMEMDIB bitmap(0);
    vMETAFILE metafile;
    const char* id;
    std::string copy;
    if (picture.type == oFILTER_LINEART && ReadMetafile(picture, metafile)) {
        id = "WMF";
        copy = TemporaryCopy(".wmf");
    } else if (picture.type == oFILTER_BITMAP &&
               ReadBitmap(picture, m_control->Settings().Resolution, bitmap)) {
        id = "BMP";
        copy = TemporaryCopy(".bmp");
    } else {
        return false;
    }
    bool written;
    {
        vFILE out(vSTRING(copy), vFILE::kCreateExport, 0);
        written = out.Status() == 0 && Write(id, bitmap, metafile, out);
        out.Close();
    }
    if (!written) {
        std::remove(copy.c_str());
        return false;
    }
    m_path = copy;
    return true;
}

QVariant COleDragSource::RenderFileDrop() {
    const platform::ui::PointerInfo pointer = platform::ui::QueryPointer();
    const std::string application = DropApplicationName(pointer.topLevelTitle);
    const std::string extension = UpperTail(m_path, 4);
    // The target asks after the drop, with the button up; a request during the drag is a peek.
    if (!pointer.leftButtonDown && !application.empty() && extension != ".WMF" && extension != ".BMP") {
        bool convert = m_control->IsGenericDropApp(application);
        if (!convert) {
            LastDrop& last = LastDropRecord();
            const uint64_t now = s_clock();
            const uint64_t since = now - last.tick;
            if (m_path == last.path && application == last.application && since >= 1000 && since <= 60000) {
                const int answer = platform::ui::MessageBox(
                    m_list, platform::ui::LoadString(kIdsDropQuestion),
                    platform::ui::LoadString(kIdsDropCaption),
                    platform::ui::kMbYesNo | platform::ui::kMbIconQuestion | platform::ui::kMbDefButton2);
                if (answer == platform::ui::kIdYes) {
                    m_control->AddGenericDropApp(application);
                    convert = true;
                }
            }
            last = {m_path, application, now};
        }
        if (convert)
            ConvertToTemporary();
    }
    const std::string host = browse::LibraryPath(m_path);
    if (host.empty())
        return {};
    return QUrl::fromLocalFile(QString::fromStdString(host)).toEncoded() + "\r\n";
}

QStringList CDragMimeData::formats() const {
    return m_source ? m_source->Formats() : QStringList();
}

bool CDragMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant CDragMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (!m_source)
        return {};
    QVariant data = m_source->RenderData(mimeType);
    (void)type;
    return data;
}
