// FlashPix files made by our test writer in every storage the format has (plain, single-colour and
// JPEG tiles with shared or own tables, Photo YCC, RGB and monochrome, opacity), the resolution
// hierarchy and the level read under the size hint, damage.
#include "fpxwriter.h"
#include "outsidetool.h"

#include "platform/storage/compoundfile.h"
#include "tvg/decodehint.h"
#include "tvg/filterlist.h"
#include "tvg/filters/fpx.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using fpxtest::Options;

// A picture with flat areas (single-colour tiles), gradients and an odd size (partial tiles).
QImage Picture(bool translucent = false) {
    // FlashPix tiles are 64 by 64, so 203x141 takes 4x3 tiles, the last column 11 pixels wide and
    // the last row 13 high.
    QImage image(203, 141, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgba(x * 255 / 202, y * 255 / 140, 128, translucent ? 55 + y * 200 / 140 : 255));
    // The rectangle covers exactly two tiles of 64x64. It is one colour only in the opaque
    // picture; the translucent brush blends with the gradient below it.
    QPainter p(&image);
    p.fillRect(0, 0, 128, 64, QColor(30, 90, 200, translucent ? 150 : 255));
    p.setBrush(Qt::yellow);
    p.drawEllipse(QPoint(150, 90), 30, 30);
    return image;
}

std::unique_ptr<FPXFILTER> Filter() {
    // Ownership moves from the list's pointer to the returned one. The cast is unchecked, so
    // CreateFilter must keep giving an FPXFILTER for 8.
    return std::unique_ptr<FPXFILTER>(static_cast<FPXFILTER*>(oFILTERLIST::CreateFilter(8).release()));
}

// Recognises the format from the bytes alone, then converts with a fresh filter, so no level
// chosen in one call carries over to the next. Bytes not recognised as FPX give -1 and leave dib
// as it was, which matters to callers that reuse one dib. A resolution of -1 asks for no
// particular level.
oFILTER_STATUS Read(const std::vector<uint8_t>& bytes, oDIB& dib, int resolution = -1) {
    vMEMSTREAM stream(bytes);
    oFILTER* found = nullptr;
    if (oFILTERLIST::GetFilter(&stream, &found) != oFILTER_BITMAP || std::string(found->GetID()) != "FPX")
        return -1;
    auto filter = Filter();
    filter->SetResolution(resolution);
    return filter->Convert(stream, dib);
}

QImage Grey(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // qGray weighs the channels as (11r + 16g + 5b) / 32 in integers: the top right pixel
            // of the opaque picture, (255, 0, 128), becomes 3445 / 32 = 107. The monochrome row
            // with limit 0 passes only while the writer rounds the same way.
            const int g = qGray(out.pixel(x, y));
            out.setPixel(x, y, qRgb(g, g, g));
        }
    return out;
}

class Fpx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static. The application itself stays until the process ends, and is made only
        // if there is none yet.
        static int argc = 1;
        static char name[] = "tvg_fpx_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
};

TEST_F(Fpx, EveryStorageReadsBack) {
    // Applies one change to default options, so each row below names just what differs from a
    // plain RGB file.
    auto with = [](auto change) {
        Options o;
        change(o);
        return o;
    };
    // Rows with a share of 0 must stay within the limit at every pixel; the small limits leave
    // room for rounding in colour conversion and blending. JPEG rows have a share above 0 because
    // a few pixels may stray further.
    const struct {
        const char* what;
        Options options;
        int limit;    // per channel
        double share; // of pixels allowed beyond it
    } rows[] = {
        {"rgb plain", with([](Options&) {}), 0, 0},
        {"rgb plain, no flat tiles", with([](Options& o) { o.singleColour = false; }), 0, 0},
        {"ycc plain", with([](Options& o) { o.space = fpxtest::kYcc; }), 3, 0},
        {"mono plain", with([](Options& o) { o.space = fpxtest::kMono; }), 0, 0},
        {"rgb with opacity", with([](Options& o) { o.opacity = true; }), 2, 0},
        {"ycc with opacity", with([](Options& o) { o.space = fpxtest::kYcc, o.opacity = true; }), 4, 0},
        {"rgb jpeg, shared tables", with([](Options& o) { o.jpeg = true; }), 12, 0.01},
        {"rgb jpeg, own tables", with([](Options& o) { o.jpeg = true, o.sharedTables = false; }), 12, 0.01},
        {"rgb jpeg stored as rgb", with([](Options& o) { o.jpeg = true, o.internalConversion = false; }), 12,
         0.01},
        {"ycc jpeg",
         with([](Options& o) { o.jpeg = true, o.space = fpxtest::kYcc, o.internalConversion = false; }), 16,
         0.01},
        {"mono jpeg", with([](Options& o) { o.jpeg = true, o.space = fpxtest::kMono; }), 10, 0.01},
        {"rgb jpeg with opacity", with([](Options& o) { o.jpeg = true, o.opacity = true; }), 16, 0.02},
    };
    for (const auto& r : rows) {
        const QImage source = Picture(r.options.opacity);
        const auto bytes = fpxtest::Write(source, r.options);
        oMEMDIB dib(0);
        ASSERT_EQ(Read(bytes, dib), oFILTER_OK) << r.what;
        ASSERT_EQ(dib.Width(), 203) << r.what;
        ASSERT_EQ(dib.Height(), 141) << r.what;
        // The filter's result is compared with the source laid on white, so opacity has to end up
        // in the colours.
        QImage expected = fpxtest::OnWhite(source);
        if (r.options.space == fpxtest::kMono)
            expected = r.options.opacity ? Grey(expected) : Grey(source);
        // A share of 0.01 lets 286 of the 28623 pixels go beyond the limit.
        EXPECT_LE(tvgtest::ShareDifferent(dib.ToImage(), expected, r.limit), r.share) << r.what;
        // A share above 0 marks a lossy row: its stray pixels are still capped at 80, so one badly
        // decoded tile can't hide in the allowance. Elsewhere the limit is the cap.
        EXPECT_LE(tvgtest::MaxDifference(dib.ToImage(), expected), r.share ? 80 : r.limit) << r.what;
    }
}

// Copies every stream of a compound file into a folder tree, storages as folders.
void Unpack(const platform::Storage& storage, const QString& folder, std::vector<QString>& streams,
            const QString& prefix = {}) {
    // A failed ASSERT returns only from the current call, so after a failure in a nested storage
    // the outer loop goes on. The caller therefore checks the number of streams itself.
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto& entry : storage.Entries()) {
        const QString name = QString::fromStdString(entry.name);
        if (entry.isStorage) {
            auto child = storage.OpenStorage(entry.name);
            ASSERT_TRUE(child);
            Unpack(*child, folder + "/" + name, streams, prefix + name + "/");
            continue;
        }
        auto stream = storage.OpenStream(entry.name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(stream && stream->ReadAll(bytes));
        QFile out(folder + "/" + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        // Records the path inside the compound file, such as "A/B" for stream B in storage A. The
        // same string serves as gsf's argument and as the path below the unpacked folder. The file
        // is flushed when out goes out of scope at the end of this pass.
        streams.push_back(prefix + name);
    }
}

// Where the root directory entry of a compound file starts.
size_t RootEntry(const std::vector<uint8_t>& file) {
    // Header fields are little-endian: the sector size as a power of two at 0x1E, the first
    // directory sector at 0x30. The caller must pass at least 0x34 bytes, as nothing is checked
    // here.
    const unsigned shift = file[0x1E] | file[0x1F] << 8;
    // The top byte is widened to unsigned before its shift, which would otherwise reach the sign
    // bit of an int.
    const uint32_t sector = file[0x30] | file[0x31] << 8 | file[0x32] << 16 | uint32_t(file[0x33]) << 24;
    // The header fills the space of one sector before sector 0, hence the 1 added: with a shift of
    // 9, sector 2 starts at 3 * 512 = 1536. The root is the first entry of that sector.
    return (size_t(sector) + 1) << shift;
}

// An outside implementation of compound files (gsf) reads every stream of the files we write,
// and files it builds from the same streams read as ours do.
TEST_F(Fpx, CompoundFilesAgreeWithAnOutsideImplementation) {
    if (!tvgtest::HaveTool("gsf"))
        GTEST_SKIP() << "gsf (package libgsf-bin) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Options jpeg;
    jpeg.jpeg = true;
    Options opacity;
    opacity.space = fpxtest::kYcc, opacity.opacity = true, opacity.singleColour = false;
    int round = 0;
    for (const Options& options : {Options{}, jpeg, opacity}) {
        const QString base = dir.filePath(QString::number(round++));
        const auto ours = fpxtest::Write(Picture(options.opacity), options);
        QFile file(base + "-ours.fpx");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(ours.data()), qint64(ours.size()));
        // Closing writes out the buffered bytes before gsf, a separate process, opens the file.
        file.close();

        auto root = platform::CompoundFile::Open(platform::ByteSource::FromMemory(ours));
        ASSERT_TRUE(root);
        std::vector<QString> streams;
        Unpack(*root, base + "-tree", streams);
        // Guards against an unpacking that stopped early, since the loop below would pass on an
        // empty list.
        ASSERT_GE(streams.size(), 4u);
        for (const QString& stream : streams) {
            QByteArray theirs;
            ASSERT_TRUE(tvgtest::Run("gsf", {"cat", file.fileName(), stream}, &theirs))
                << stream.toStdString();
            QFile copy(base + "-tree/" + stream);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(theirs, copy.readAll()) << stream.toStdString();
        }

        const QStringList top = QDir(base + "-tree").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QProcess build;
        // Running inside the tree lets the top entries be passed by bare name, without the
        // temporary path. The output goes beside the tree, not into it.
        build.setWorkingDirectory(base + "-tree");
        build.start("gsf", QStringList{"createole", base + "-gsf.fpx"} + top);
        ASSERT_TRUE(build.waitForFinished(60000));
        ASSERT_EQ(build.exitCode(), 0);
        QFile built(base + "-gsf.fpx");
        ASSERT_TRUE(built.open(QIODevice::ReadOnly));
        const QByteArray all = built.readAll();
        std::vector<uint8_t> theirs(all.begin(), all.end());
        // gsf has no way to give the root its class; a FlashPix writer would, and the class is
        // what makes the file FlashPix.
        const size_t from = RootEntry(ours) + 0x50, to = RootEntry(theirs) + 0x50;
        // The 16 bytes of the class lie at 0x50 in a directory entry. Each file needs its own root
        // offset, as the two writers may place the directory differently.
        ASSERT_LE(to + 16, theirs.size());
        std::copy_n(ours.begin() + std::ptrdiff_t(from), 16, theirs.begin() + std::ptrdiff_t(to));
        oMEMDIB fromOurs(0), fromGsf(0);
        ASSERT_EQ(Read(ours, fromOurs), oFILTER_OK);
        ASSERT_EQ(Read(theirs, fromGsf), oFILTER_OK);
        // Both files hold the same stream bytes, so even the JPEG round must decode to identical
        // pixels.
        EXPECT_EQ(tvgtest::MaxDifference(fromGsf.ToImage(), fromOurs.ToImage()), 0);
    }
}

// The levels are offered smallest first; without a resolution the largest is read, under the
// size hint the smallest that covers the box.
TEST_F(Fpx, ResolutionHierarchy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.fpx");
    const auto bytes = fpxtest::Write(Picture(), Options{});
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto filter = Filter();
    // Each level halves the one above, rounding up: 203x141, 102x71, 51x36. The last fits in one
    // tile. The count comes first because GetResolution gets only an index and no path.
    ASSERT_EQ(filter->GetResolutionCount(path.toStdString()), 3);
    EXPECT_EQ(filter->GetResolution(0), (vSIZE{51, 36}));
    EXPECT_EQ(filter->GetResolution(1), (vSIZE{102, 71}));
    EXPECT_EQ(filter->GetResolution(2), (vSIZE{203, 141}));
    // An index past the last level gives an empty size.
    EXPECT_EQ(filter->GetResolution(3), vSIZE{});
    EXPECT_EQ(filter->GetResolutionCount("/no/such/file.fpx"), 0);

    const struct {
        int box; // 0: no hint
        int resolution;
        int width;
    } rows[] = {{0, -1, 203}, {0, 0, 51},     {0, 1, 102},   {0, 7, 203},   {40, -1, 51},
                {52, 2, 102}, {100, -1, 102}, {103, 0, 203}, {999, -1, 203}};
    for (const auto& r : rows) {
        // The hint is passed to nothing; it works by being alive during Read and ends with each
        // pass, so the next row starts without it.
        std::unique_ptr<tvg::DecodeSizeHint> hint;
        if (r.box)
            hint = std::make_unique<tvg::DecodeSizeHint>(r.box, r.box);
        oMEMDIB dib(0);
        ASSERT_EQ(Read(bytes, dib, r.resolution), oFILTER_OK);
        // Without a hint, an index out of range such as 7 falls back to the largest level. A hint
        // overrides the index: box 52 is wider than 51 and gives 102 despite index 2. The longer
        // side decides, so 51x36 is enough for box 40. Box 999 exceeds every level and gets the
        // largest.
        EXPECT_EQ(dib.Width(), r.width) << "box " << r.box << ", resolution " << r.resolution;
        // The full size stays that of the largest level whichever level was read.
        EXPECT_EQ(dib.FullWidth(), 203) << "box " << r.box << ", resolution " << r.resolution;
        EXPECT_EQ(dib.FullHeight(), 141) << "box " << r.box << ", resolution " << r.resolution;
    }
    // The picture services close a FlashPix file before converting it: the filter reads the
    // file by its path.
    {
        vFILE file(path.toStdString(), vFILE::kRead);
        ASSERT_EQ(file.Status(), 0);
        file.Close();
        oMEMDIB dib(0);
        filter->SetResolution(-1);
        EXPECT_EQ(filter->Convert(file, dib), oFILTER_OK);
        EXPECT_EQ(dib.Width(), 203);
    }
    // A smaller level is the picture halved.
    oMEMDIB small(0);
    ASSERT_EQ(Read(bytes, small, 1), oFILTER_OK);
    // The aspect ratio is ignored because rounding up changes it slightly. A difference of 0
    // requires the writer to have scaled its level in the same way.
    const QImage half = Picture().scaled(102, 71, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(tvgtest::MaxDifference(small.ToImage(), fpxtest::OnWhite(half)), 0);
}

TEST_F(Fpx, DamagedFilesFail) {
    const auto good = fpxtest::Write(Picture(), Options{.jpeg = true});
    oMEMDIB dib(0);
    ASSERT_EQ(Read(good, dib), oFILTER_OK);
    // Changes only the first match, in a copy of the good file. The needles are entry names in
    // UTF-16, so they contain zero bytes and need an explicit length; overwriting the first letter
    // makes the name impossible to find.
    auto corrupt = [&](const std::string& needle, size_t offset, uint8_t value) {
        // Finds a run of bytes of a stream in the file and changes one near it.
        auto bytes = good;
        const auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
        // EXPECT is used because ASSERT can't return from a lambda that yields a value.
        EXPECT_NE(it, bytes.end()) << needle;
        if (it != bytes.end())
            *(it + std::ptrdiff_t(offset)) = value;
        return bytes;
    };
    auto scansBroken = good; // every tile's scan header claims a length past its data
    // FF DA opens a JPEG scan and a big-endian length follows: 00 0C, 12 bytes, becomes FF 0C,
    // 65292 bytes.
    for (size_t i = 0; i + 2 < scansBroken.size(); ++i)
        if (scansBroken[i] == 0xFF && scansBroken[i + 1] == 0xDA)
            scansBroken[i + 2] = 0xFF;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {{"cut to a third",
                 std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 3))},
                {"scan headers broken", scansBroken},
                {"no image object", corrupt(std::string("D\0a\0t\0a\0 \0O\0b\0j", 16), 0, 'X')},
                {"no image contents", corrupt(std::string("I\0m\0a\0g\0e\0 \0C\0o\0n", 18), 0, 'X')}};
    for (const auto& r : rows) {
        const oFILTER_STATUS s = Read(r.bytes, dib);
        EXPECT_NE(s, oFILTER_OK) << r.what;
        EXPECT_NE(s, oFILTER_INTERRUPTED) << r.what;
        // The dib still holds the good picture when the first row starts, so this also requires a
        // failed conversion to empty it.
        EXPECT_TRUE(dib.IsEmpty()) << r.what;
    }
}

} // namespace
