// Taking pictures out of the control: drag preparation and delayed rendering, the assistant's
// timing and the converted copies, export through the dialog into the folder on display, and
// the large preview behind the control's methods.
#include "browse/control/browsectrl.h"
#include "browse/control/tests/sandbox.h"
#include "browse/list/dragsource.h"
#include "browse/list/previewlist.h"
#include "browse/pictures/exportdlg.h"
#include "platform/ui/ui.h"

#include <QLineEdit>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace platform::automation;

namespace {

uint64_t s_now = 0;
uint64_t TestClock() {
    return s_now;
}

std::vector<uint8_t> Encode(const char* id, const oDIB& dib) {
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oBMFILTER*>(list.Find(id))->Convert(dib, out), oFILTER_OK);
    return out.TakeData();
}

std::vector<uint8_t> Drawing(const char* id = "WMF") {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, 200, 0, 100);
    mf.SetPhysicalExtents(2000, 1000);
    mf.Add(vMETAFILE::Op::Rectangle, 10, 10, 190, 90);
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oLAFILTER*>(list.Find(id))->Convert(mf, out), oFILTER_OK);
    return out.TakeData();
}

class PicturesOut : public ::testing::Test {
protected:
    void SetUp() override {
        ControlSandbox::Get().ClearBrowserKey();
        platform::ui::Timer::SetManualMode(true);
        m_root = "P" + std::to_string(++s_counter);
        std::filesystem::create_directories(Host(""));
        oMEMDIB dib(0);
        ASSERT_TRUE(dib.Create(40, 20, 24));
        Write("photo.pcx", Encode("PCX", dib));
        Write("plain.bmp", Encode("BMP", dib));
        Write("drawing.wmf", Drawing());
        Write("drawing.cgm", Drawing("CGM"));
        COleDragSource::SetClockForTesting(TestClock);
        COleDragSource::SetDragRunnerForTesting(
            [this](QMimeData* data) { m_dragged.push_back(data->formats()); });
        platform::ui::SetMessageBoxHandler([this](const platform::ui::ShownMessage& shown) {
            m_asked.push_back(shown);
            return m_answer;
        });
        m_pointer = {"Painter - [untitled]", false};
        platform::ui::SetPointerProbeForTesting([this] { return m_pointer; });
        COleDragSource::LastDropRecord() = {};
        s_now = 100000;
    }
    void TearDown() override {
        m_control.reset();
        m_parent.reset();
        platform::ui::Timer::SetManualMode(false);
        platform::ui::SetMessageBoxHandler(nullptr);
        platform::ui::SetPointerProbeForTesting(nullptr);
        COleDragSource::SetDragRunnerForTesting(nullptr);
        COleDragSource::SetClockForTesting(nullptr);
    }
    std::string Host(const std::string& sub) const {
        return ControlSandbox::Get().Path("home/" + m_root + (sub.empty() ? "" : "/" + sub));
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(Host(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    CBrowseCtrl& Control() {
        if (!m_control) {
            m_parent = std::make_unique<QWidget>();
            m_parent->resize(800, 500);
            m_control = std::make_unique<CBrowseCtrl>(ControlSandbox::Get().Registry());
            m_control->CreateControlWindow(m_parent.get());
            m_control->setGeometry(0, 0, 800, 500);
            m_control->EnableDragAndDrop();
            m_control->SetPath(CShellPath(Host("")).Path());
            platform::ui::Timer::StepAll();
        }
        return *m_control;
    }
    CPreviewList& List() { return static_cast<CPreviewList&>(*Control().List); }
    COleDragSource& Drag() { return List().DragSource(); }
    // A left press on the row of the file, as the view reports it after selecting.
    void Press(const std::string& name, QPoint at = {10, 10}) {
        Control().SelectPreviewListItemStr(name);
        List().OnLeftButtonDown(at);
    }
    std::string Dropped() {
        const QVariant data = Drag().RenderData(COleDragSource::kUriList);
        return QUrl::fromEncoded(data.toByteArray().trimmed()).toLocalFile().toStdString();
    }

    std::string m_root;
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<CBrowseCtrl> m_control;
    std::vector<QStringList> m_dragged;
    std::vector<platform::ui::ShownMessage> m_asked;
    int m_answer = platform::ui::kIdNo;
    platform::ui::PointerInfo m_pointer;
    static int s_counter;
};
int PicturesOut::s_counter = 0;

TEST_F(PicturesOut, NamesTheApplicationFromItsTitle) {
    const std::pair<const char*, const char*> rows[] = {
        {"Painter - [untitled]", "Painter"},
        {"[Sketch] Notes", ""},
        {"  Writer {draft} - x", "Writer"},
        {"Joe's Paint", "Joe"},
        {"- Viewer", ""},
        {"Plain", "Plain"},
        {"", ""},
    };
    for (const auto& [title, name] : rows)
        EXPECT_EQ(DropApplicationName(title), name) << title;
}

TEST_F(PicturesOut, AnnouncesFormatsWithoutConverting) {
    Press("photo.pcx");
    ASSERT_EQ(m_dragged.size(), 1u);
    EXPECT_EQ(m_dragged[0], (QStringList{"image/bmp", "application/x-qt-image", "text/uri-list"}));
    // A line-art picture offers the metafile and the file, never a bitmap.
    Press("drawing.wmf");
    ASSERT_EQ(m_dragged.size(), 2u);
    EXPECT_EQ(m_dragged[1], (QStringList{"image/x-wmf", "text/uri-list"}));

    // The renderings, each only when asked, and each firing OnOpen.
    std::vector<std::string> heard;
    auto sink = std::make_shared<EventSink>(CBrowseCtrl::EventInfo());
    sink->On("OnOpen", [&](std::span<Variant>) { heard.push_back("OnOpen"); });
    Control().Events().Advise(sink);
    const QByteArray wmf = Drag().RenderData(COleDragSource::kWmf).toByteArray();
    ASSERT_GT(wmf.size(), 22);
    EXPECT_EQ(uint8_t(wmf[0]), 0xD7); // the placeable header stays for a file's bytes
    EXPECT_FALSE(Drag().RenderData(COleDragSource::kBmp).isValid());
    Press("photo.pcx");
    EXPECT_EQ(Drag().RenderData(COleDragSource::kBmp).toByteArray().left(2), "BM");
    EXPECT_EQ(Drag().RenderData(COleDragSource::kQtImage).value<QImage>().size(), QSize(40, 20));
    EXPECT_EQ(heard.size(), 3u);

    // Without drag and drop, or for a picture that has gone, nothing is offered.
    std::filesystem::remove(Host("plain.bmp"));
    const size_t before = m_dragged.size();
    Press("plain.bmp");
    EXPECT_EQ(m_dragged.size(), before);
}

TEST_F(PicturesOut, ArmedDragWaitsForAMoveOrTheDoubleClickTime) {
    Control().EnableDoubleClickLaunch();
    Press("photo.pcx", {50, 50});
    EXPECT_TRUE(Drag().IsArmed());
    EXPECT_TRUE(m_dragged.empty());
    List().OnDragMouseMove({53, 47});
    EXPECT_TRUE(m_dragged.empty());
    List().OnDragMouseMove({55, 50});
    EXPECT_EQ(m_dragged.size(), 1u);
    EXPECT_FALSE(Drag().IsArmed());

    // Holding still: the drag timer starts it.
    Press("photo.pcx", {50, 50});
    EXPECT_TRUE(Drag().DragTimer().IsActive());
    Drag().DragTimer().Step();
    EXPECT_EQ(m_dragged.size(), 2u);
    EXPECT_FALSE(Drag().DragTimer().IsActive());

    // Letting go first: no drag at all.
    Press("photo.pcx", {50, 50});
    List().OnLeftButtonUp();
    Drag().DragTimer().Step();
    List().OnDragMouseMove({80, 80});
    EXPECT_EQ(m_dragged.size(), 2u);
}

TEST_F(PicturesOut, AssistantAsksForARepeatWithinAMinute) {
    const std::string pcx = Host("photo.pcx");
    Press("photo.pcx");
    EXPECT_EQ(Dropped(), pcx); // the first drop
    s_now += 500;
    EXPECT_EQ(Dropped(), pcx); // a repeat within a second
    s_now += 60001;
    EXPECT_EQ(Dropped(), pcx); // a repeat after more than a minute
    EXPECT_TRUE(m_asked.empty());
    m_pointer.leftButtonDown = true;
    s_now += 1000;
    EXPECT_EQ(Dropped(), pcx); // the button still down: a peek during the drag
    EXPECT_TRUE(m_asked.empty());
    m_pointer.leftButtonDown = false;
    EXPECT_EQ(Dropped(), pcx); // 1000 ms after the last counted drop: asked, and No
    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(m_asked[0].caption, "Drag & Drop Assistant");
    EXPECT_EQ(
        m_asked[0].text.rfind("You have dropped the same picture twice onto the same application.  This", 0),
        0u);
    EXPECT_EQ(m_asked[0].style,
              platform::ui::kMbYesNo | platform::ui::kMbIconQuestion | platform::ui::kMbDefButton2);
    EXPECT_FALSE(Control().IsGenericDropApp("Painter"));

    m_answer = platform::ui::kIdYes;
    s_now += 60000;
    const std::string copy = COleDragSource::TemporaryCopy(".bmp");
    EXPECT_EQ(Dropped(), copy);
    EXPECT_EQ(m_asked.size(), 2u);
    EXPECT_TRUE(Control().IsGenericDropApp("Painter"));
    std::ifstream in(copy, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "BM");
    EXPECT_EQ(copy.substr(copy.rfind('/') + 1), "Picture.bmp");

    // Later drags onto that application get the copy without a question; line art gets a
    // metafile copy; a BMP or WMF is never converted; a window with no name never counts.
    Press("photo.pcx");
    EXPECT_EQ(Dropped(), copy);
    Press("drawing.cgm");
    EXPECT_EQ(Dropped(), COleDragSource::TemporaryCopy(".wmf"));
    Press("plain.bmp");
    EXPECT_EQ(Dropped(), Host("plain.bmp"));
    Press("drawing.wmf");
    EXPECT_EQ(Dropped(), Host("drawing.wmf"));
    m_pointer.topLevelTitle = "[Sketch] Notes";
    Press("photo.pcx");
    for (int i = 0; i < 3; ++i, s_now += 2000)
        EXPECT_EQ(Dropped(), pcx);
    EXPECT_EQ(m_asked.size(), 2u);

    // The answer is kept with the control's preferences.
    m_control.reset();
    std::string generic;
    EXPECT_TRUE(ControlSandbox::Get().Registry().GetString(
        platform::RegRoot::LocalMachine, "SOFTWARE\\KVT\\System\\Browser\\AppDropPrefs", "Painter", generic));
    EXPECT_EQ(generic, "Generic");
}

TEST_F(PicturesOut, ExportIntoTheShownFolderShowsTheFileAndKeepsTheSelection) {
    Control().SelectPreviewListItemStr("photo.pcx");
    const int before = List().Model().RowCount();
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CExportDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->SelectType(dialog->Choices().TypeIndex("PNG"));
        dialog->FileNameBox()->setText("copy");
        dialog->accept();
    });
    Control().ExportPressed();
    EXPECT_TRUE(std::filesystem::exists(Host("copy.PNG")));
    EXPECT_EQ(Control().ExportFolder, CShellPath(Host("")).Path());
    platform::ui::Timer::StepAll();
    EXPECT_EQ(List().Model().RowCount(), before + 1);
    std::string path;
    Control().GetPath(path);
    EXPECT_EQ(path, CShellPath(Host("photo.pcx")).Path());

    // A failed export says so.
    std::filesystem::remove(Host("photo.pcx"));
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CExportDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->SelectType(dialog->Choices().TypeIndex("GIF"));
        dialog->accept();
    });
    Control().ExportPressed();
    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(m_asked[0].text.substr(0, 41), "An error occurred whilst exporting the pi");
    EXPECT_EQ(m_asked[0].style, platform::ui::kMbIconExclamation);
}

TEST_F(PicturesOut, PreviewShowsTheSelectedPicture) {
    Control().SelectPreviewListItemStr("drawing.wmf");
    ASSERT_TRUE(Control().QryPreviewListItem());
    Control().PreviewListItem();
    ASSERT_NE(Control().PreviewWindow, nullptr);
    EXPECT_TRUE(Control().PreviewWindow->WindowExists());
    EXPECT_EQ(Control().PreviewWindow->PicturePath(), CShellPath(Host("drawing.wmf")).Path());
    EXPECT_EQ(Control().PreviewWindow->parentWidget(), &Control());
    EXPECT_TRUE(Control().PreviewWindow->isWindow());
}

} // namespace
