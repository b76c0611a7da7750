// The pictures' windows headless: the export dialog's lists and names for line art and bitmaps,
// and the large preview's sizes, proportions, remembered place and double click.
#include "browse/pictures/exportdlg.h"
#include "browse/pictures/previewwnd.h"
#include "browse/pictures/tests/testfolder.h"

#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

#include "browse/pictures/tests/widgetsenvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The initialiser runs before main, so the environment is registered by the time RUN_ALL_TESTS
// starts. Googletest takes ownership of the object, so it must not be deleted here.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new picturestest::WidgetsEnvironment);

// The pixels are never set, because these tests look only at sizes and names. Checks are EXPECT
// rather than ASSERT since an ASSERT can only return from a void function.
std::vector<uint8_t> Bitmap(int w, int h) {
    oMEMDIB dib(0);
    EXPECT_TRUE(dib.Create(w, h, 24));
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oBMFILTER*>(list.Find("BMP"))->Convert(dib, out), oFILTER_OK);
    return out.TakeData();
}

std::vector<uint8_t> Metafile(int w, int h) {
    vMETAFILE mf;
    mf.SetLogicalExtents(0, w, 0, h);
    mf.SetPhysicalExtents(w * 10, h * 10);
    mf.Add(vMETAFILE::Op::Rectangle, 0, 0, w, h);
    oFILTERLIST list;
    vMEMSTREAM out;
    EXPECT_EQ(static_cast<oLAFILTER*>(list.Find("WMF"))->Convert(mf, out), oFILTER_OK);
    return out.TakeData();
}

// Each test gets a new fixture, but the registry and the preview's screen size are shared by the
// whole process, so SetUp and TearDown reset those by hand.
class PicturesView : public ::testing::Test, protected picturestest::TestFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Write("drawing.wmf", Metafile(400, 200));
        Write("photo.jpg", Bitmap(8, 8)); // the name decides what the dialog offers
        Write("small.bmp", Bitmap(100, 80));
        Write("large.bmp", Bitmap(4000, 3000));
        Write("wide.bmp", Bitmap(400, 200));
        // The signature of a bitmap with nothing usable behind it, for the load that has to fail.
        Write("broken.bmp", {'B', 'M', 1, 2});
        // Forgets any place an earlier test's preview stored; otherwise the first-time position of
        // (100, 100) would depend on the order of the tests.
        platform::Registry::Default().DeleteKey(platform::RegRoot::CurrentUser, CPreviewWnd::kPrefsKey);
    }
    void TearDown() override { CPreviewWnd::SetScreenForTesting({}); }

    CPictureServices m_services;
};

TEST_F(PicturesView, ExportDialogForLineArt) {
    CExportDlg dialog(nullptr, m_services, Path("drawing.wmf"), "", -1);
    EXPECT_EQ(dialog.nameFilters().size(), 11);
    EXPECT_EQ(dialog.selectedNameFilter(), "Windows Metafile (*.WMF)");
    EXPECT_EQ(dialog.FileNameBox()->text(), "drawing.wmf");
    // With an empty output folder the dialog opens in the picture's own folder.
    EXPECT_EQ(dialog.directory().absolutePath(), m_dir.path());
    QComboBox* list = dialog.ResolutionList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->objectName(), "204");
    // Its own format: no size to choose.
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(list->count(), 0);

    // A bitmap type enables the list with 1024 x 768 chosen and renames the file.
    dialog.SelectType(dialog.Choices().TypeIndex("PNG"));
    EXPECT_TRUE(list->isEnabled());
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "640 x 480");
    EXPECT_EQ(list->currentText(), "1024 x 768");
    EXPECT_EQ(dialog.FileNameBox()->text(), "drawing.PNG");
    // Choosing an entry updates the dialog's public results at once, before TakeResults is called.
    list->setCurrentIndex(1);
    EXPECT_EQ(dialog.ChosenResolution, 1);
    EXPECT_EQ(dialog.Width, 800);
    EXPECT_EQ(dialog.Height, 600);

    // A line-art type disables it again.
    dialog.SelectType(dialog.Choices().TypeIndex("CGM"));
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(dialog.FileNameBox()->text(), "drawing.CGM");

    // A name typed without extension gets the type's.
    dialog.SelectType(dialog.Choices().TypeIndex("GIF"));
    dialog.FileNameBox()->setText("poster");
    dialog.TakeResults();
    EXPECT_EQ(dialog.TargetPath, Path("poster") + ".GIF");
    EXPECT_EQ(dialog.ChosenId, "GIF");
    // The 800 x 600 chosen under PNG did not survive the changes of type: GIF starts again from
    // 1024 x 768.
    EXPECT_EQ(dialog.Width, 1024);
}

TEST_F(PicturesView, ExportDialogForABitmap) {
    CExportDlg dialog(nullptr, m_services, Path("photo.jpg"), m_dir.filePath("sub").toStdString(), -1);
    QStringList expected;
    for (const char* id : {"BMP", "JPG", "PCX", "TGA", "PNG", "TIF", "GIF", "PSD", "WMF"})
        expected << id;
    QStringList shown;
    // Cuts the id out of the filter text: "JPEG Bitmap (*.JPG)" gives "JPG)" after the "*.", and
    // chopping one character leaves "JPG". The comparison below therefore checks the order as
    // well.
    for (const QString& filter : dialog.nameFilters())
        shown << filter.section("*.", 1).chopped(1);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(dialog.selectedNameFilter(), "JPEG Bitmap (*.JPG)");
    EXPECT_EQ(dialog.ResolutionList(), nullptr);
    // Searching by object name also catches a box that was created but not returned by
    // ResolutionList.
    EXPECT_EQ(dialog.findChild<QComboBox*>("204"), nullptr);
    dialog.SelectType(dialog.Choices().TypeIndex("WMF"));
    EXPECT_EQ(dialog.FileNameBox()->text(), "photo.WMF");
    dialog.TakeResults();
    EXPECT_EQ(dialog.ChosenResolution, -1);
    EXPECT_EQ(dialog.ChosenId, "WMF");
}

// The owner the preview calls back: wait cursor, editing, the registry.
struct Owner : CPreviewOwner {
    // A running count, not a flag: it is back at 0 only if every switch on was matched by a switch
    // off.
    void SetBusy(bool on) override { busy += on ? 1 : -1; }
    bool OpenForEditing(const std::string& path) override {
        edited = path;
        return true;
    }
    platform::Registry& GetRegistry() override { return platform::Registry::Default(); }
    int busy = 0;
    std::string edited;
};

TEST_F(PicturesView, PreviewSizesTheWindowToThePicture) {
    CPreviewWnd::SetScreenForTesting({1024, 740});
    // The preview calls back through this object, so it is declared first and destroyed last.
    Owner owner;
    CPreviewWnd preview(nullptr, owner, m_services);
    EXPECT_EQ(preview.Side(), 512);

    ASSERT_TRUE(preview.ShowPicture(Path("small.bmp")));
    EXPECT_EQ(owner.busy, 0);
    // The longer side of 100 is raised to 200, and the height follows: 80 * 200 / 100 = 160. The
    // bitmap stays a 200 x 200 square, while the window takes only the painted part plus its
    // border.
    EXPECT_EQ(preview.Side(), 200);
    EXPECT_EQ(preview.Bitmap().size(), QSize(200, 200));
    EXPECT_EQ(preview.PaintedSize(), QSize(200, 160));
    EXPECT_EQ(preview.frameGeometry().size(), QSize(200, 160) + preview.BorderSize());
    EXPECT_EQ(preview.windowTitle().toStdString(), Path("small.bmp"));
    EXPECT_TRUE(preview.isVisible());

    ASSERT_TRUE(preview.ShowPicture(Path("large.bmp")));
    // Reduced to the screen's width of 1024: 3000 * 1024 / 4000 = 768 rows are painted, more than
    // the screen's 740.
    EXPECT_EQ(preview.Bitmap().size(), QSize(1024, 1024));
    EXPECT_EQ(preview.PaintedSize(), QSize(1024, 768));

    // Painting renders once for the new size; later paints only copy.
    const int renders = preview.RenderCount();
    // repaint() paints before it returns, so the count can be read straight away; update() would
    // only queue the paint.
    preview.repaint();
    preview.repaint();
    EXPECT_EQ(preview.RenderCount(), renders + 1);

    // A picture that cannot be read closes the window.
    EXPECT_FALSE(preview.ShowPicture(Path("broken.bmp")));
    EXPECT_FALSE(preview.isVisible());
    EXPECT_FALSE(preview.WindowExists());
}

TEST_F(PicturesView, PreviewKeepsTheProportions) {
    CPreviewWnd::SetScreenForTesting({1000, 700});
    Owner owner;
    CPreviewWnd preview(nullptr, owner, m_services);
    ASSERT_TRUE(preview.ShowPicture(Path("wide.bmp")));
    ASSERT_EQ(preview.PaintedSize(), QSize(400, 200));
    // KeepProportions takes and returns frame rectangles, but the proportions apply to the picture
    // inside, so the border is added to the input and subtracted from each result.
    const QSize b = preview.BorderSize();
    const QRect start(50, 60, 400 + b.width(), 200 + b.height());

    // The right edge dragged: the height follows at half the width.
    QRect kept = preview.KeepProportions(start.adjusted(0, 0, 201, 0), CPreviewWnd::kRight);
    EXPECT_EQ(kept.topLeft(), start.topLeft());
    EXPECT_EQ(kept.size() - b, QSize(601, 301)); // 300.5 rounds up
    // The top edge: the width follows, the right edge moves.
    kept = preview.KeepProportions(start.adjusted(0, -100, 0, 0), CPreviewWnd::kTop);
    EXPECT_EQ(kept.size() - b, QSize(600, 300));
    EXPECT_EQ(kept.left(), start.left());
    // The top-left corner: the larger proportion wins and the opposite corner stays.
    kept = preview.KeepProportions(
        QRect(start.left() - 200, start.top() - 20, 600 + b.width(), 220 + b.height()),
        CPreviewWnd::kTopLeft);
    // The width grew to 600 / 400 = 1.5 and the height only to 220 / 200 = 1.1, so 1.5 wins and
    // the height becomes 300. With the bottom right fixed, the top moves up by 80.
    EXPECT_EQ(kept.size() - b, QSize(600, 300));
    EXPECT_EQ(kept.bottomRight(),
              QRect(start.left() - 200, start.top() - 20, 600 + b.width(), 220 + b.height()).bottomRight());

    // Limits: the screen at the picture's proportions, and the longer side at 200.
    EXPECT_EQ(preview.MaximumFrameSize() - b, QSize(1000, 500));
    EXPECT_EQ(preview.MinimumFrameSize() - b, QSize(200, 100));
    preview.MaximizeToPicture();
    // size() leaves out the window frame, so no border is subtracted here.
    EXPECT_EQ(preview.size(), QSize(1000, 500));
}

TEST_F(PicturesView, PreviewRemembersWhereItWas) {
    CPreviewWnd::SetScreenForTesting({1024, 740});
    Owner owner;
    {
        // This preview is destroyed at the end of the block, so the next one can learn the place
        // only from the registry.
        CPreviewWnd preview(nullptr, owner, m_services);
        ASSERT_TRUE(preview.ShowPicture(Path("small.bmp")));
        // First time: at (100, 100).
        EXPECT_EQ(preview.frameGeometry().topLeft(), QPoint(100, 100));
        preview.move(300, 200);
        preview.close();
        EXPECT_FALSE(preview.WindowExists());
    }
    std::string stored;
    ASSERT_TRUE(platform::Registry::Default().GetString(
        platform::RegRoot::CurrentUser, CPreviewWnd::kPrefsKey, CPreviewWnd::kPosValue, stored));
    // The next preview opens centred on the last place, and stays on the screen.
    CPreviewWnd preview(nullptr, owner, m_services);
    ASSERT_TRUE(preview.ShowPicture(Path("wide.bmp")));
    const QSize b = preview.BorderSize();
    // The stored numbers are left, top, right and bottom, where right is left plus width: 300 +
    // 200 + border. QRect::right() would be one less.
    EXPECT_EQ(stored, QString("300,200,%1,%2").arg(500 + b.width()).arg(360 + b.height()).toStdString());
    EXPECT_EQ(preview.frameGeometry().center(), QRect(300, 200, 200 + b.width(), 160 + b.height()).center());
    // The old picture's centre was (300 + 100, 200 + 80) = (400, 280); half of 400 x 200 taken
    // from it gives (200, 180). The border cancels out.
    EXPECT_EQ(preview.frameGeometry().topLeft(), QPoint(200, 180));
    ASSERT_TRUE(preview.ShowPicture(Path("large.bmp")));
    // Centring 1024 columns on x = 400 would put the left edge at -112, and the top would be
    // negative too, so both are held at 0.
    EXPECT_EQ(preview.frameGeometry().topLeft(), QPoint(0, 0));

    // A stored place that is not four numbers gives the default.
    preview.close();
    // Written after close(), which stores the place itself and would overwrite this text. The same
    // object then makes its window again and reads the value.
    platform::Registry::Default().SetString(platform::RegRoot::CurrentUser, CPreviewWnd::kPrefsKey,
                                            CPreviewWnd::kPosValue, "1,2,x");
    ASSERT_TRUE(preview.ShowPicture(Path("small.bmp")));
    EXPECT_EQ(preview.frameGeometry().topLeft(), QPoint(100, 100));
}

TEST_F(PicturesView, DoubleClickOpensThePictureForEditing) {
    Owner owner;
    CPreviewWnd preview(nullptr, owner, m_services);
    ASSERT_TRUE(preview.ShowPicture(Path("small.bmp")));
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and leaves ownership with the caller, so the event can live on
    // the stack and the results can be checked without running the event loop.
    QApplication::sendEvent(&preview, &click);
    EXPECT_EQ(owner.edited, Path("small.bmp"));
    // The owner's OpenForEditing returned true, and the preview has closed itself.
    EXPECT_FALSE(preview.WindowExists());
}

} // namespace
