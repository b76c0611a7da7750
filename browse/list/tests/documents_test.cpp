/*
 * Builds small documents in memory or in a temporary folder and checks what the readers make of
 * them: the extension lists, the content tests that decide a file's kind, and the preview bitmap
 * stored inside. The docwriter builders produce the bytes, Mem or TempFiles hands them to a
 * reader, and the decoded StoredPreview is compared with TestPicture or IndexedDib, whose colours
 * follow from the pixel coordinates. Damaged input is often a good document with one field
 * altered, so that a failure points at that field. The tests share no state and can run in any
 * order, but DocumentFromAnotherWriter needs the KVT_SOURCE_DIR environment variable.
 */
#include "browse/list/documentextensions.h"
#include "browse/list/documentreaders.h"
#include "browse/list/documentstream.h"
#include "browse/list/documentwriter.h"
#include "browse/list/pilot.h"
#include "platform/bytes.h"
#include "platform/pe/pefile.h"
#include "platform/pe/pewriter.h"
#include "platform/registry/registry.h"
#include "platform/storage/compoundfile.h"
#include "platform/storage/compoundfilewriter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>

using namespace docwriter;
using platform::ByteSource;

namespace {

// Takes the bytes by value and moves them into the source, so a builder's temporary result or a
// copy of a local vector can be passed alike, and the caller's vector stays usable for the next
// case.
std::shared_ptr<ByteSource> Mem(std::vector<uint8_t> bytes) {
    return ByteSource::FromMemory(std::move(bytes));
}

// A picture on the colours of the shared palette, so that packing it at 8 bits loses nothing.
QImage TestPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // Each channel is a multiple of 51 from 0 to 255. Pixel (7, 2), for example, gets 7 % 6 = 1, 2
    // % 6 = 2 and 9 % 6 = 3, so (51, 102, 153). Neighbouring rows and columns differ, which makes
    // a flipped or shifted image fail the comparison.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(51 * (x % 6), 51 * (y % 6), 51 * ((x + y) % 6)));
    return image;
}

// Both images are brought to RGB32 first, so an indexed preview and a 32-bit original are compared
// by the colours they show and not by their pixel format.
bool SamePixels(const QImage& a, const QImage& b) {
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// An 8-bit bottom-up DIB whose pixel (x, stored row r) is (x + r) % 256, with the given quads.
std::vector<uint8_t> IndexedDib(int w, int h, const std::vector<uint8_t>& quads, uint32_t imageSize = 0) {
    // DIB rows are padded to a multiple of four bytes: a width of 10 gives a stride of 12, a width
    // of 200 stays 200.
    const int stride = (w + 3) & ~3;
    std::vector<uint8_t> pixels(size_t(stride) * h);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            pixels[size_t(r) * stride + x] = uint8_t(x + r);
    // imageSize goes into the header as given and need not agree with the pixels, which lets the
    // ART test declare more data than it stores.
    return RawDib(w, h, 8, quads, pixels, imageSize);
}

// Returns n colour table entries of four bytes each, where entry i is the grey (i, i, i). A
// pixel's index can therefore be read straight off its colour. Above 256 entries the values would
// wrap.
std::vector<uint8_t> GreyQuads(int n) {
    std::vector<uint8_t> q;
    for (int i = 0; i < n; ++i)
        q.insert(q.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    return q;
}

// Owns a temporary folder that is removed with the object, so it must outlive every use of the
// paths it returns.
class TempFiles {
public:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir.path().toStdString() + "/" + name;
        // A failed save is recorded without stopping the test, and the path is returned all the
        // same; later expectations on that file then fail as well.
        EXPECT_TRUE(SaveFile(path, bytes));
        return path;
    }
    // Only composes the name and creates nothing, which is how a test gets the path of a file that
    // does not exist.
    std::string Path(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST(ExtensionList, ParsingAndMatching) {
    // The expected lists are in upper case and in reverse order of the pattern. Each dot starts an
    // extension, so "*.tar.gz" gives two, and text without a dot gives none. Wildcards, quotes and
    // path characters vanish without splitting: "c>, d:\e/f?" becomes "C DEF". Spaces inside an
    // extension stay, as in ". TXT", while trailing ones go.
    const struct {
        const char* patterns;
        std::vector<std::string> list;
    } parses[] = {
        {"*.bmp;*.pcx", {".PCX", ".BMP"}},
        {"*.KVT;*.LCP;*.CAN", {".CAN", ".LCP", ".KVT"}},
        {"\"*.a b\" | <*.c>, d:\\e/f?.jpeg", {".JPEG", ".C DEF", ".A B"}},
        {" *. txt ;", {". TXT"}},
        {"noextension", {}},
        {"*.tar.gz", {".GZ", ".TAR"}},
    };
    for (const auto& p : parses)
        EXPECT_EQ(CExtensionList(p.patterns).Extensions(), p.list) << p.patterns;

    // Without any filter set, the lists hold their built-in extensions; an unknown name yields an
    // empty list and not an error.
    CDocumentExtensions lists;
    EXPECT_EQ(lists.Get("DTP").Extensions(), (std::vector<std::string>{".TPL", ".DTP"}));
    EXPECT_EQ(lists.Get("SRP").Extensions(), (std::vector<std::string>{".DSN", ".SRP"}));
    EXPECT_EQ(lists.Get("ART").Extensions(), (std::vector<std::string>{".TEM", ".ART"}));
    EXPECT_EQ(lists.Get("GLY").Extensions(), (std::vector<std::string>{".GLY"}));
    EXPECT_EQ(lists.Get("DSP").Extensions(), (std::vector<std::string>{".DSP"}));
    EXPECT_TRUE(lists.Get("nothing").Extensions().empty());

    EXPECT_TRUE(lists.Get("GLY").MatchesLastFour("C:\\Docs\\logo.gly"));
    EXPECT_FALSE(lists.Get("GLY").MatchesLastFour("C:\\Docs\\logo.glyx"));
    // The list name is given in lower case here and read back as "GLY", so names must be matched
    // regardless of case.
    lists.SetFilterExtensions("gly", "*.GLYF;*.GL");
    // Only the last four characters are compared: a four-letter extension never matches, and a
    // two-letter one only where the dot is part of those four.
    EXPECT_FALSE(lists.Get("GLY").MatchesLastFour("logo.glyf"));
    // The last four characters of this name are "o.gl", which is not the same text as ".GL".
    EXPECT_FALSE(lists.Get("GLY").MatchesLastFour("logo.gl"));
    // MatchesName, unlike MatchesLastFour, handles an extension of four letters, and a name
    // without an extension does not match.
    lists.SetFilterExtensions("DTP", "*.PAGE");
    EXPECT_TRUE(lists.Get("DTP").MatchesName("C:\\Docs\\brochure.page"));
    EXPECT_FALSE(lists.Get("DTP").MatchesName("C:\\Docs\\brochure"));
}

TEST(DocumentStream, PlainAndCompoundReadTheSameWay) {
    // Thirteen bytes, read front to back below: a 32-bit value, the 16-bit value -2, a block of
    // count 2 with its two bytes, a block count of 0x8000, and one last byte. The multi-byte
    // values are big-endian.
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x00,
                                       0x02, 0xAA, 0xBB, 0x80, 0x00, 0x01};
    for (bool compound : {false, true}) {
        CDocumentStream s;
        ASSERT_TRUE(s.Open(Mem(compound ? CompoundDocument(data) : data)));
        EXPECT_EQ(s.IsCompound(), compound);
        // For the compound form this is the length of the "Contents" stream, not that of the whole
        // file around it.
        EXPECT_EQ(s.GetSize(), data.size());
        uint32_t u;
        int16_t i;
        ASSERT_TRUE(s.ReadBE32(u));
        EXPECT_EQ(u, 0x12345678u);
        ASSERT_TRUE(s.ReadBE16(i));
        EXPECT_EQ(i, -2);
        EXPECT_TRUE(s.SkipBlock());  // count 2
        // The count itself is consumed although the call fails: the position moves from 10 to 12,
        // leaving one byte.
        EXPECT_FALSE(s.SkipBlock()); // count -32768
        // A failed Skip must leave the position where it was, or the read of the final byte after
        // it would not give 1.
        EXPECT_FALSE(s.Skip(2));     // past the end
        uint8_t b;
        EXPECT_TRUE(s.Read(&b, 1));
        EXPECT_EQ(b, 1);
        EXPECT_FALSE(s.Read(&b, 1));
    }
    // A compound file without "Contents" does not open; a plain file never opens as compound.
    platform::CompoundFileWriter other;
    other.AddStream("Other", {1});
    CDocumentStream s;
    EXPECT_FALSE(s.Open(Mem(other.Build())));
    // OpenCompound insists on the compound format, whereas Open accepts these same bytes as a
    // plain document.
    EXPECT_FALSE(s.OpenCompound(Mem(data), "Contents"));
    EXPECT_FALSE(s.Open(std::string("/nonexistent/file.dtp")));
}

// One layout to test: the version word exactly as written to the file, flag bit included, and
// whether the document is wrapped in a compound file.
struct DTPCase {
    int16_t version;
    bool compound;
};

// Parameters print as their case, not as the bytes of the structure.
void PrintTo(const DTPCase& c, std::ostream* os) {
    *os << "version " << c.version << (c.compound ? ", compound" : ", plain");
}

class DTPVersions : public testing::TestWithParam<DTPCase> {};

TEST_P(DTPVersions, PreviewReadsForEveryLayout) {
    const QImage picture = TestPicture(40, 30);
    // Clears bit 14, which is not part of the version number: 0x40D2 becomes 0xD2, that is 210.
    // The colour table form below and the expected version both depend on the cleared value.
    const int version = int16_t(GetParam().version & ~0x4000);
    DTPDocument doc;
    doc.version = GetParam().version;
    // The colour table changes form at 210: older documents store four-byte quads, later ones
    // two-byte indices into the shared palette. Writing the wrong form would shift the pixels that
    // follow it.
    doc.preview = PackDib(picture, 8, version < 210 ? DibColours::Quads : DibColours::PaletteIndices);
    const auto contents = DTPContents(doc);
    StoredPreview preview;
    ASSERT_TRUE(ReadDTPPreview(Mem(GetParam().compound ? CompoundDocument(contents) : contents), preview));
    EXPECT_EQ(preview.version, version);
    EXPECT_EQ(preview.compound, GetParam().compound);
    EXPECT_EQ(preview.dib.bitCount, 8);
    EXPECT_TRUE(SamePixels(preview.image, picture));
}

// The versions lie on both sides of the change at 210, with 209 and 210 as the nearest neighbours,
// and each side is read both plain and compound.
INSTANTIATE_TEST_SUITE_P(Layouts, DTPVersions,
                         testing::Values(DTPCase{150, false}, DTPCase{193, false}, DTPCase{206, true},
                                         DTPCase{207, false}, DTPCase{209, true}, DTPCase{210, false},
                                         DTPCase{0x40D2, true}, DTPCase{300, false}),
                         [](const auto& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores. The raw version is used, so 0x40D2 appears as v16594
                             // and does not clash with v210.
                             return "v" + std::to_string(info.param.version) +
                                    (info.param.compound ? "_compound" : "_plain");
                         });

TEST(DTPPreview, TagSizeWidthAndColourTables) {
    // Version 209 needs the tag before the preview; the same bytes read as version 210 have a
    // four-byte size and no tag.
    DTPDocument doc;
    doc.version = 209;
    doc.tag = 0x1234;
    doc.preview = PackDib(TestPicture(8, 8), 8, DibColours::Quads);
    StoredPreview preview;
    EXPECT_FALSE(ReadDTPPreview(Mem(DTPContents(doc)), preview));
    doc.tag = 0x424D;
    EXPECT_TRUE(ReadDTPPreview(Mem(DTPContents(doc)), preview));

    // Bit 14 of the version: 0x40D2 is version 210, so a tag-less layout with palette indices.
    doc.version = 0x40D2;
    doc.preview = PackDib(TestPicture(8, 8), 8, DibColours::PaletteIndices);
    ASSERT_TRUE(ReadDTPPreview(Mem(DTPContents(doc)), preview));
    EXPECT_EQ(preview.version, 210);

    // A width of 0x8040 is 64 pixels: the bits above bit 14 are flags.
    auto wide = PackDib(TestPicture(64, 4), 8, DibColours::PaletteIndices);
    // Offset 4 of the bitmap header is the width. Only this field changes, the rows remain 64
    // bytes long, and 0x8040 & 0x7FFF gives 0x40 = 64 again.
    platform::le::Put32(wide, 4, 0x8040);
    doc.preview = wide;
    ASSERT_TRUE(ReadDTPPreview(Mem(DTPContents(doc)), preview));
    EXPECT_EQ(preview.image.width(), 64);
    EXPECT_TRUE(SamePixels(preview.image, TestPicture(64, 4)));

    // Low bit depths: 1 and 4 bits with quads (before 210) and palette indices (from 210).
    const std::vector<uint8_t> oneBit = {0xA0, 0, 0, 0, 0x50, 0, 0, 0}; // 4 x 2: rows 1010, 0101
    doc.version = 200;
    // Two quads, black then white, so a set bit shows as white. Each row of four pixels occupies
    // four bytes because of the padding.
    doc.preview = RawDib(4, 2, 1, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, oneBit);
    ASSERT_TRUE(ReadDTPPreview(Mem(DTPContents(doc)), preview));
    EXPECT_EQ(preview.image.pixel(0, 1), qRgb(255, 255, 255)); // first stored row is the bottom
    EXPECT_EQ(preview.image.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(preview.image.pixel(1, 0), qRgb(255, 255, 255));
    doc.version = 210;
    // Sixteen entries of two bytes each. Entry 3 starts at byte 6 and receives 20 + 36 * 5 = 200;
    // its second byte stays 0, as do the other entries.
    std::vector<uint8_t> indices(32, 0);
    indices[2 * 3] = 20 + 36 * 5; // colour 3 -> shared red
    doc.preview = RawDib(2, 1, 4, indices, {0x30, 0, 0, 0});
    ASSERT_TRUE(ReadDTPPreview(Mem(DTPContents(doc)), preview));
    // The pixel byte 0x30 holds two pixels, the high nibble first: index 3, the red entry, and
    // then index 0, which refers to colour 0 of the shared palette.
    EXPECT_EQ(preview.image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(preview.image.pixel(1, 0), SharedPalette()[0]);
}

TEST(DTPPreview, DamagedDocumentsHaveNoPreview) {
    DTPDocument good;
    good.preview = PackDib(TestPicture(16, 16), 8, DibColours::PaletteIndices);
    const auto bytes = DTPContents(good);
    // Works on a fresh copy each time, so every damaged document differs from the good one in
    // exactly the byte named.
    auto changed = [&](size_t at, uint8_t v) {
        auto b = bytes;
        b[at] = v;
        return b;
    };
    // The fields in front of the preview add up to 36 bytes, with the style magic at 16 and the
    // four-byte size at 32. The size is big-endian, so 0x7F in its first byte makes it about two
    // thousand million. These offsets hold for a layout without a tag; a change to the header
    // fields must be followed here.
    const size_t previewAt = 4 + 4 + 8 + 4 + 4 + 6 + 2 + 4;
    auto shortPreview = good;
    // 40 bytes of header, 256 palette indices of two bytes, and 15 of the 16 rows of 16 bytes.
    shortPreview.preview.resize(40 + 512 + 16 * 15); // one row missing
    auto headerOnly = good;
    headerOnly.preview.resize(30);
    const std::vector<uint8_t> cases[] = {
        changed(0, 'X'),                                                      // magic
        changed(4 + 4 + 8, 'X'),                                              // style magic
        changed(previewAt - 4, 0x7F),                                         // size far beyond the file
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + previewAt + 100), // file cut short
        DTPContents(shortPreview),  // rows run past the stored preview
        DTPContents(headerOnly),    // not even a bitmap header
        changed(previewAt + 14, 7), // 7 bits per pixel
        changed(previewAt + 16, 1), // compressed
        changed(7, 1),              // header length 1 (< 2)
    };
    for (const auto& b : cases) {
        // A new StoredPreview for each case, since the check for a null image would otherwise
        // depend on what an earlier read left behind.
        StoredPreview preview;
        EXPECT_FALSE(ReadDTPPreview(Mem(b), preview));
        EXPECT_TRUE(preview.image.isNull());
    }
}

TEST(ScrapPreview, ReadsWithPaletteIndicesAndFailsCleanly) {
    const QImage picture = TestPicture(20, 10);
    const auto scrap = ScrapContents(3, PackDib(picture, 8, DibColours::PaletteIndices));
    for (bool compound : {false, true}) {
        StoredPreview preview;
        ASSERT_TRUE(ReadScrapPreview(Mem(compound ? CompoundDocument(scrap) : scrap), preview));
        EXPECT_TRUE(SamePixels(preview.image, picture));
        EXPECT_TRUE(HasScrapContent(Mem(scrap)));
    }
    auto wrong = scrap;
    wrong[0] = 'X';
    StoredPreview preview;
    EXPECT_FALSE(ReadScrapPreview(Mem(wrong), preview));
    EXPECT_FALSE(HasScrapContent(Mem(wrong)));
    // Five missing bytes at the end are enough to refuse the whole preview; no partial picture is
    // returned.
    EXPECT_FALSE(ReadScrapPreview(Mem(std::vector<uint8_t>(scrap.begin(), scrap.end() - 5)), preview));
}

TEST(ARTPreview, PlainRecordsAndCompoundStream) {
    const QImage picture = TestPicture(30, 20);
    const auto dib = PackDib(picture, 8, DibColours::Quads);
    // The preview is the third record, behind two of different type and length, so the reader has
    // to step over both correctly to reach it.
    const auto plain =
        ARTPlain(300, {{1, {1, 2, 3}}, {0x0102, std::vector<uint8_t>(100, 7)}, {kARTPreviewRecord, dib}});
    StoredPreview preview;
    ASSERT_TRUE(ReadARTPreview(Mem(plain), preview));
    EXPECT_TRUE(SamePixels(preview.image, picture));
    EXPECT_EQ(preview.version, 300);

    // In the compound form the bitmap is a stream of its own, "Preview.dib", and the main contents
    // are only the header, with a record count of 0.
    const auto compound = CompoundDocument(ARTHeader(300, 0), {{"Preview.dib", dib}});
    ASSERT_TRUE(ReadARTPreview(Mem(compound), preview));
    EXPECT_TRUE(SamePixels(preview.image, picture));
    EXPECT_TRUE(preview.compound);

    // Failures: no preview record among those announced, a version of 256, a record shorter than
    // its head, a preview shorter than header, colours and declared image size.
    auto announcedTwo = plain;
    // Offset 10 holds the record count and offset 12 the version. With a count of 2 the preview
    // record is still in the file, but it lies behind the last one announced.
    platform::le::Put16(announcedTwo, 10, 2);
    auto oldVersion = plain;
    platform::le::Put16(oldVersion, 12, 256);
    auto shortRecord = plain;
    platform::le::Put16(shortRecord, 16 + 64 + 12, 8);
    // The ten rows take 12 bytes each, 120 in all, while the header declares 5000.
    auto lying = IndexedDib(10, 10, GreyQuads(256), 5000);
    for (const auto& b : {announcedTwo, oldVersion, shortRecord, ARTPlain(300, {{kARTPreviewRecord, lying}}),
                          CompoundDocument(ARTHeader(300, 0), {{"Preview.dib", lying}}),
                          CompoundDocument(ARTHeader(300, 0))}) {
        StoredPreview failed;
        EXPECT_FALSE(ReadARTPreview(Mem(b), failed));
    }
}

TEST(ARTPreview, BlackColourTableIsRepairedInCompoundDocuments) {
    // With 16 entries the first ten and the last ten overlap in 6 to 9; with 256 they are far
    // apart. The two sizes also cover both 4-bit and 8-bit pixels.
    for (int entries : {16, 256}) {
        // Black at both ends, grey ramp in the middle; the bitmap shows every index once, 16 to
        // a row, index i at column i % 16 of stored row i / 16.
        std::vector<uint8_t> quads(size_t(entries) * 4, 0);
        // For 16 entries the range 10 to 5 is empty, so that table is entirely black. For 256
        // entries it fills 10 to 245.
        for (int i = 10; i < entries - 10; ++i)
            quads[4 * i] = quads[4 * i + 1] = quads[4 * i + 2] = uint8_t(i);
        const int bpp = entries == 16 ? 4 : 8;
        const int rows = entries / 16;
        // Sixteen pixels take 8 bytes at 4 bits and 16 bytes at 8 bits. Both are multiples of
        // four, so no padding is needed and index i can be turned directly into a byte position.
        const int stride = bpp == 4 ? 8 : 16;
        std::vector<uint8_t> pixels(size_t(stride) * rows, 0);
        for (int i = 0; i < entries; ++i) {
            // At 4 bits the even index goes into the high nibble and the odd one into the low: 4
            // and 5 share byte 2, which becomes 0x45.
            if (bpp == 8)
                pixels[size_t(i)] = uint8_t(i);
            else
                pixels[size_t(i / 2)] |= uint8_t(i % 2 ? i : i << 4);
        }
        const auto dib = RawDib(16, rows, bpp, quads, pixels);
        StoredPreview preview;
        ASSERT_TRUE(
            ReadARTPreview(Mem(CompoundDocument(ARTHeader(300, 0), {{"Preview.dib", dib}})), preview));
        // Finds the pixel showing index i in the flipped image: with 16 rows, index 20 is column 4
        // of stored row 1, hence image row 14. The lambda refers to preview by reference, so after
        // a second read it looks at the new image.
        auto pixel = [&](int i) { return preview.image.pixel(i % 16, rows - 1 - i / 16); };
        // Stored colours are in the order blue, green, red.
        auto stored = [](const uint8_t* q) { return qRgb(q[2], q[1], q[0]); };
        for (int i = 0; i < entries; ++i) {
            QRgb expected;
            // The last ten are tested first because they take precedence: with 16 entries, index 6
            // must show the first of kStandardColoursLast and not the seventh of
            // kStandardColoursFirst.
            if (i >= entries - 10)
                expected = stored(kStandardColoursLast[i - (entries - 10)]); // wins where both overlap
            else if (i < 10)
                expected = stored(kStandardColoursFirst[i]);
            else
                expected = qRgb(i, i, i);
            EXPECT_EQ(pixel(i), expected) << entries << " entries, index " << i;
        }
        // The plain form is shown as stored.
        ASSERT_TRUE(ReadARTPreview(Mem(ARTPlain(300, {{kARTPreviewRecord, dib}})), preview));
        // The last index shows the difference: repaired it would have the final standard colour,
        // here it keeps the black of the stored table.
        EXPECT_EQ(pixel(entries - 1), qRgb(0, 0, 0));
    }
    // A table with a colour among its first ten is left alone; two-entry tables are never changed.
    auto quads = GreyQuads(256);
    StoredPreview preview;
    ASSERT_TRUE(ReadARTPreview(
        Mem(CompoundDocument(ARTHeader(300, 0), {{"Preview.dib", IndexedDib(12, 1, quads)}})), preview));
    // Index 1 still shows its own grey (1, 1, 1), which proves that the first entries were not
    // replaced.
    EXPECT_EQ(preview.image.pixel(1, 0), qRgb(1, 1, 1));
    ASSERT_TRUE(ReadARTPreview(
        Mem(CompoundDocument(ARTHeader(300, 0), {{"Preview.dib", RawDib(2, 1, 1, std::vector<uint8_t>(8, 0),
                                                                        {0x40, 0, 0, 0})}})),
        preview));
    // 0x40 is the bit pattern 01, so the second pixel uses entry 1, which is still black.
    EXPECT_EQ(preview.image.pixel(1, 0), qRgb(0, 0, 0));
}

TEST(ARTPreview, LargePreviewIsCutTo128From128) {
    const auto dib = IndexedDib(200, 150, GreyQuads(256));
    StoredPreview preview;
    ASSERT_TRUE(ReadARTPreview(Mem(ARTPlain(300, {{kARTPreviewRecord, dib}})), preview));
    ASSERT_EQ(preview.image.size(), QSize(128, 128));
    // The header fields keep the stored width; only the decoded image is cut.
    EXPECT_EQ(preview.dib.width, 200);
    // The first stored rows (the bottom of the picture) and the left columns are kept.
    EXPECT_EQ(preview.image.pixel(0, 127), qRgb(0, 0, 0));
    // Image row 124 is stored row 3, so column 5 shows 5 + 3 = 8. The top right pixel is column
    // 127 of stored row 127, giving 254. Scaling the picture down instead of cutting it would give
    // other values.
    EXPECT_EQ(preview.image.pixel(5, 127 - 3), qRgb(8, 8, 8));
    EXPECT_EQ(preview.image.pixel(127, 0), qRgb(254, 254, 254));
}

TEST(ARTPreview, DocumentFromAnotherWriter) {
    const char* source = std::getenv("KVT_SOURCE_DIR");
    // Must stop the test here, as building a std::string from a null pointer is undefined.
    ASSERT_TRUE(source);
    const std::string path = std::string(source) + "/platform/storage/tests/data/gsf-document.art";
    EXPECT_TRUE(IsARTDocument(path, CDocumentExtensions().Get("ART")));
    StoredPreview preview;
    ASSERT_TRUE(ReadARTPreview(path, preview));
    EXPECT_EQ(preview.version, 300);
    ASSERT_EQ(preview.image.size(), QSize(64, 48));
    // Stored row 3 is image row 44; pixel 5 holds index 11: (blue 11, green 244, red 77).
    EXPECT_EQ(preview.image.pixel(5, 44), qRgb(77, 244, 11));
}

TEST(GlyphoraPreview, VersionsAndMagic) {
    const QImage picture = TestPicture(24, 12);
    const auto dib = PackDib(picture, 8, DibColours::Quads);
    TempFiles files;
    // The five files differ in one respect or more from a valid document: version, magic,
    // container or extension. Listing and preview reading are checked separately because they do
    // not apply the same rules.
    const auto v210 = files.Write("logo.gly", CompoundDocument(GlyphoraContents(210, dib)));
    const auto v209 = files.Write("old.gly", CompoundDocument(GlyphoraContents(209, dib, "XXXX")));
    const auto noMagic = files.Write("bad.gly", CompoundDocument(GlyphoraContents(300, dib, "GLYX")));
    const auto plain = files.Write("plain.gly", GlyphoraContents(210, dib));
    const auto fourLetters = files.Write("logo.glyf", CompoundDocument(GlyphoraContents(210, dib)));
    CDocumentExtensions lists;
    StoredPreview preview;
    EXPECT_TRUE(IsGlyphoraDocument(v210, lists));
    ASSERT_TRUE(ReadGlyphoraPreview(v210, preview));
    EXPECT_TRUE(SamePixels(preview.image, picture));
    // Version 209 is not listed, though its preview would read (no type mark is checked there).
    EXPECT_FALSE(IsGlyphoraDocument(v209, lists));
    EXPECT_TRUE(ReadGlyphoraPreview(v209, preview));
    EXPECT_FALSE(IsGlyphoraDocument(noMagic, lists));
    // From version 210 on the magic is required for the preview as well, unlike for version 209
    // above.
    EXPECT_FALSE(ReadGlyphoraPreview(noMagic, preview));
    // Both calls need a compound file; the same contents stored plain are refused.
    EXPECT_FALSE(IsGlyphoraDocument(plain, lists));
    EXPECT_FALSE(ReadGlyphoraPreview(plain, preview));
    lists.SetFilterExtensions("GLY", "*.GLYF");
    // Even with "*.GLYF" in the list the name is not accepted: its last four characters are
    // "glyf", without the dot.
    EXPECT_FALSE(IsGlyphoraDocument(fourLetters, lists));
}

TEST(DocumentTests, ExtensionsAndContentDecideTheKind) {
    TempFiles files;
    const auto dib = PackDib(TestPicture(8, 8), 8, DibColours::Quads);
    const auto art = ARTPlain(300, {{kARTPreviewRecord, dib}});
    const auto snippet = files.Write("clip.dsp", CompoundDocument(ARTHeader(301, 0), {{"Preview.dib", dib}}));
    const auto artFile = files.Write("poster.art", art);
    const auto oldCompound =
        files.Write("old.art", CompoundDocument(ARTHeader(256, 0), {{"Preview.dib", dib}}));
    // ART content under a DTP name belongs to neither kind: the ART test refuses the extension,
    // and the DTP test refuses the content.
    const auto misnamed = files.Write("poster.dtp", art);
    const auto scrap =
        files.Write("piece.dsn", ScrapContents(1, PackDib(TestPicture(4, 4), 8, DibColours::PaletteIndices)));
    CDocumentExtensions lists;
    // A snippet is recognised by the same name as an ART document, under its own list.
    EXPECT_TRUE(IsARTDocument(snippet, lists.Get("DSP")));
    EXPECT_FALSE(IsARTDocument(snippet, lists.Get("ART")));
    EXPECT_TRUE(IsARTDocument(artFile, lists.Get("ART")));
    EXPECT_FALSE(IsARTDocument(oldCompound, lists.Get("ART")));
    EXPECT_FALSE(IsARTDocument(misnamed, lists.Get("ART")));
    EXPECT_FALSE(IsDTPDocument(misnamed, lists, ""));
    EXPECT_TRUE(IsScrapDocument(scrap, lists));
    EXPECT_FALSE(IsScrapDocument(artFile, lists));
    // A file that cannot be opened is simply not a scrap document.
    EXPECT_FALSE(IsScrapDocument(files.Path("missing.srp"), lists));
    // The plain ART test looks at the name only, not at the version.
    auto oldPlain = art;
    // Version 100 is written at offset 12. The compound file of version 256 above is refused, so
    // the version counts there but not for plain files.
    platform::le::Put16(oldPlain, 12, 100);
    EXPECT_TRUE(IsARTDocument(files.Write("oldplain.tem", oldPlain), lists.Get("ART")));
}

TEST(DocumentTests, KeywordFilter) {
    TempFiles files;
    DTPDocument doc;
    doc.preview = PackDib(TestPicture(8, 8), 8, DibColours::PaletteIndices);
    const auto contents = DTPContents(doc);
    const auto sky = files.Write("sky.dtp", CompoundDocument(contents, {}, true, "blue sky"));
    const auto karte = files.Write("karte.dtp", CompoundDocument(contents, {}, true, "Karte Weihnachten"));
    const auto lower = files.Write("lower.tpl", CompoundDocument(contents, {}, true, "karte"));
    const auto noSummary = files.Write("nosummary.dtp", CompoundDocument(contents));
    const auto plain = files.Write("plain.dtp", contents);
    // An empty filter accepts every document, even one without keywords. Any other filter needs
    // stored keywords, so the last two columns turn false. One matching term is enough, case
    // matters ("Karte" does not find "karte"), and the space after a comma is dropped. An empty
    // term, as in "sea,", matches whatever keywords there are.
    const struct {
        const char* filter;
        bool sky, karte, lower, noSummary, plain;
    } cases[] = {
        {"", true, true, true, true, true},
        {"sea, sky", true, false, false, false, false},
        {"Logo, Karte", false, true, false, false, false},
        {"sea,", true, true, true, false, false},
        {",,", true, true, true, false, false},
    };
    CDocumentExtensions lists;
    for (const auto& c : cases) {
        EXPECT_EQ(IsDTPDocument(sky, lists, c.filter), c.sky) << c.filter;
        EXPECT_EQ(IsDTPDocument(karte, lists, c.filter), c.karte) << c.filter;
        EXPECT_EQ(IsDTPDocument(lower, lists, c.filter), c.lower) << c.filter;
        EXPECT_EQ(IsDTPDocument(noSummary, lists, c.filter), c.noSummary) << c.filter;
        EXPECT_EQ(IsDTPDocument(plain, lists, c.filter), c.plain) << c.filter;
    }
    std::string keywords;
    // The keywords are handed out even when the filter is empty and so plays no part in the
    // result.
    EXPECT_TRUE(HasDTPContent(ByteSource::FromFile(karte), "", &keywords));
    EXPECT_EQ(keywords, "Karte Weihnachten");
}

TEST(Pilots, CommentsOrRegistryKeyThenBitmap) {
    TempFiles files;
    // Declared after files, so the registry is destroyed before the folder that contains its
    // database is removed.
    platform::Registry registry(files.Path("registry.db"));
    ASSERT_TRUE(registry.IsOpen());
    const auto dib = PackDib(TestPicture(32, 32), 24, DibColours::Quads);
    // Builds a module with either resource left out on request: null comments mean no version
    // resource at all, and bitmap decides about the picture.
    auto module = [&](const std::string& name, const char* comments, bool bitmap) {
        platform::PeWriter w;
        if (bitmap)
            w.AddResource(platform::PeFile::kRtBitmap, kPilotBitmapId, dib);
        if (comments) {
            platform::VersionInfoContent v;
            v.translations = {{0x040C, 0x04E4}};
            v.strings = {{"Comments", comments}};
            w.AddResource(platform::PeFile::kRtVersion, 1, platform::BuildVersionInfo(v));
        }
        return files.Write(name, w.Build());
    };
    const auto tagged = module("Cards.exe", "Assistant VLMS", true);
    const auto taggedNoBitmap = module("Empty.exe", "Assistant VLMS", false);
    const auto keyed = module("Labels.dll", nullptr, true);
    const auto unknown = module("Other.exe", nullptr, true);
    const auto quarnel = module("Logo.exe", "QRNS", true);
    const auto wrongName = module("Cards.bin", "VLMS", true);
    // The key is the file name without its extension, in upper case, while the file is Labels.dll;
    // the lookup must bridge both differences.
    ASSERT_TRUE(
        registry.CreateKey(platform::RegRoot::LocalMachine, "SOFTWARE\\KVT\\Vellumo\\3.0\\Pilots\\LABELS"));

    // A pilot needs three things: an accepted extension, the pilot bitmap, and either the
    // product's mark within its comments or a registry key. The mark may be part of a longer text,
    // as in "Assistant VLMS".
    EXPECT_TRUE(IsPilot(tagged, registry, kVellumoPilots));
    EXPECT_FALSE(IsPilot(tagged, registry, kQuarnelPilots));
    EXPECT_FALSE(IsPilot(taggedNoBitmap, registry, kVellumoPilots));
    EXPECT_TRUE(IsPilot(keyed, registry, kVellumoPilots));
    // The key lies under one product only, so it does not make the module a pilot of the other.
    EXPECT_FALSE(IsPilot(keyed, registry, kQuarnelPilots));
    EXPECT_FALSE(IsPilot(unknown, registry, kVellumoPilots));
    EXPECT_TRUE(IsPilot(quarnel, registry, kQuarnelPilots));
    EXPECT_FALSE(IsPilot(wrongName, registry, kVellumoPilots));
    // The file starts like an executable but ends after four bytes; the answer is false, not an
    // error.
    EXPECT_FALSE(IsPilot(files.Write("Broken.exe", {'M', 'Z', 0, 0}), registry, kVellumoPilots));

    QImage image;
    ASSERT_TRUE(LoadPilotBitmap(tagged, image));
    EXPECT_TRUE(SamePixels(image, TestPicture(32, 32)));
    EXPECT_FALSE(LoadPilotBitmap(taggedNoBitmap, image));
}

TEST(DocumentReaders, RandomDamageNeverCrashes) {
    const auto dib = PackDib(TestPicture(16, 16), 8, DibColours::Quads);
    DTPDocument dtp;
    dtp.preview = dib;
    const std::vector<std::vector<uint8_t>> documents = {
        DTPContents(dtp),
        CompoundDocument(DTPContents(dtp), {}, true, "sea"),
        ScrapContents(1, PackDib(TestPicture(16, 16), 8, DibColours::PaletteIndices)),
        ARTPlain(300, {{5, {1, 2}}, {kARTPreviewRecord, dib}}),
        CompoundDocument(ARTHeader(300, 0), {{"Preview.dib", dib}}),
        CompoundDocument(GlyphoraContents(210, dib)),
    };
    // A fixed seed gives the same damage in each run, so a crash can be reproduced.
    std::mt19937 rng(7);
    for (const auto& good : documents) {
        for (int round = 0; round < 150; ++round) {
            auto bytes = good;
            // Every third round also cuts the file. The remainder is always less than the size, so
            // the result is shorter and may be empty, in which case the loop below has to be
            // skipped to avoid a division by zero.
            if (round % 3 == 0)
                bytes.resize(rng() % bytes.size());
            for (int k = 0; k < 3 && !bytes.empty(); ++k)
                bytes[rng() % bytes.size()] = uint8_t(rng());
            // Every reader receives every kind of document, whatever it was built as, and all four
            // write to the same preview. Their results are ignored, since altered bytes may still
            // form a readable document.
            StoredPreview preview;
            ReadDTPPreview(Mem(bytes), preview);
            ReadScrapPreview(Mem(bytes), preview);
            ReadARTPreview(Mem(bytes), preview);
            ReadGlyphoraPreview(Mem(bytes), preview);
            HasDTPContent(Mem(bytes), "sea");
            HasARTContent(Mem(bytes));
            HasGlyphoraContent(Mem(bytes));
            if (!preview.image.isNull()) {
                // 0x7FFF is the largest width that fits below the flag bits, as with the 0x8040
                // case of the DTP test.
                EXPECT_LE(preview.image.width(), 0x7FFF);
            }
        }
    }
}
