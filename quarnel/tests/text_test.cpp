/*
 * Checks how a document lays out, measures and breaks up text, and how it sets text along a path,
 * by calling the model directly without a window. Lengths are in thousandths of an inch with y
 * growing downwards, so a size in points gives an em of size * 1000 / 72 units. Extents are read
 * from the selection, and a newly drawn object becomes the selection, so the order of drawing,
 * selecting and measuring matters. The measured figures fit DejaVu Sans and would change with
 * another font.
 */
#include "quarnel/model/document.h"
#include "tvg/tests/guienvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment and deletes it.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new tvgtest::GuiEnvironment);

using quarnel::Document;
using quarnel::ObjectId;

constexpr const char* kFont = "DejaVu Sans";

TEST(QuarnelText, LinesGrowWithTheSizeAndBreakAtLineFeeds) {
    Document d;
    const ObjectId small = d.TextDraw(0, 0, 5000, 5000, kFont, 10, 0, 1, "Dupont\nFreres et Fils");
    const ObjectId large = d.TextDraw(0, 0, 5000, 5000, kFont, 30, 0, 1, "Dupont\nFreres et Fils");
    ASSERT_EQ(d.NumTextLines(small), 2);
    // Lines are counted from 1, not from 0.
    const double first = d.TextLineLength(small, 1), second = d.TextLineLength(small, 2);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_NEAR(d.TextLineLength(large, 1), 3 * first, 0.01 * first);
    // About half an em a letter: six letters at 10 points (139 units to the em).
    EXPECT_GT(first, 6 * 0.4 * 138.9);
    // The two bounds work out at about 333 and 667 units for the six letters of the first line.
    EXPECT_LT(first, 6 * 0.8 * 138.9);
    // Extents cover whatever is selected, so each text has to be selected alone before its height
    // is read.
    d.ObjDeselectAll();
    d.SelectObject(small);
    const double smallHeight = d.ExtHeight();
    d.ObjDeselectAll();
    d.SelectObject(large);
    EXPECT_NEAR(d.ExtHeight(), 3 * smallHeight, 0.01 * smallHeight);
}

TEST(QuarnelText, AnUngroupedTextIsMeasuredByItsLinesAndItsLettersByTheirInk) {
    Document d;
    const ObjectId t = d.TextDraw(1000, 2000, 4000, 1000, kFont, 72, 0, 0, "HH");
    // 72 points is an inch: the line runs from the ascent to the descent, about 1.16 of the em.
    EXPECT_NEAR(d.ExtTop(), 2000, 1);
    EXPECT_NEAR(d.ExtHeight(), 1164, 40);
    // The second argument picks the edge: 0 is left, 1 top, 2 right and 3 bottom.
    EXPECT_NEAR(d.textextents(t, 0), 1000, 1);
    EXPECT_NEAR(d.textextents(t, 1), 2000, 1);
    EXPECT_NEAR(d.textextents(t, 2) - d.textextents(t, 0), d.TextLineLength(t, 1), 1);
    EXPECT_NEAR(d.textextents(t, 3), d.ExtTop() + d.ExtHeight(), 1);
    // Lines of one size stack evenly whatever their letters.
    const ObjectId low = d.TextDraw(0, 0, 4000, 1000, kFont, 72, 0, 0, "ace");
    // Drawing the new text dropped the old one from the selection. With both selected the extent
    // would run from 0 to about 3164.
    EXPECT_NEAR(d.ExtHeight(), 1164, 40);
    // Two plain boxes would give only 10 path elements, five each, while a single H already has
    // twelve corners.
    const auto outline = quarnel::OutlineOf(*d.Find(t));
    EXPECT_GT(outline.elementCount(), 16) << "real glyph outlines, not boxes";
    // Broken into letters, a capital H stands about 0.73 of the em above the baseline.
    d.ObjDeselectAll();
    d.SelectObject(t);
    ASSERT_TRUE(d.ObjUngroup());
    d.ObjSelectAll();
    // Selecting everything also took in the second text, which would stretch the extent up to the
    // top of the page.
    d.DeselectObject(low);
    EXPECT_NEAR(d.ExtHeight(), 729, 40);
}

TEST(QuarnelText, AlignmentSpacingAndStretch) {
    Document d;
    const ObjectId left = d.TextDraw(0, 0, 4000, 1000, kFont, 20, 0, 0, "Logo");
    const ObjectId centred = d.TextDraw(0, 0, 4000, 1000, kFont, 20, 0, 1, "Logo");
    const ObjectId right = d.TextDraw(0, 0, 4000, 1000, kFont, 20, 0, 2, "Logo");
    const ObjectId bold = d.TextDraw(0, 0, 4000, 1000, kFont, 20, 1, 0, "Logo");
    const double length = d.TextLineLength(left, 1);
    EXPECT_NEAR(d.textextents(left, 0), 0, 1);
    EXPECT_NEAR(d.textextents(centred, 0), (4000 - length) / 2, 1);
    EXPECT_NEAR(d.textextents(right, 2), 4000, 1);
    EXPECT_GT(d.TextLineLength(bold, 1), 1.05 * length) << "the bold face is the wider one";
    ASSERT_TRUE(d.TextSpacing(left, 120, 50, 150, 10, 10));
    // Four letters have three gaps, each 10 per cent of the 278-unit em at 20 points, which adds
    // about 83 units.
    EXPECT_NEAR(d.TextLineLength(left, 1), length + 3 * 0.1 * 20 * 1000 / 72, 1)
        << "letter spacing after each but the last";
    d.ObjDeselectAll();
    d.SelectObject(right);
    d.TransformScale(0, 0, 200, 100, false);
    EXPECT_NEAR(d.TextLineLength(right, 1), 2 * length, 1) << "lengths are measured on the page";
}

TEST(QuarnelText, UngroupBreaksIntoLettersAndRestyleChangesTheStart) {
    Document d;
    const ObjectId t = d.TextDraw(0, 0, 4000, 1000, kFont, 20, 0, 0, "A b");
    const double before = d.TextLineLength(t, 1);
    ASSERT_TRUE(d.TextStartEdit(t));
    ASSERT_TRUE(d.TextSelectRange(0, 1));
    ASSERT_TRUE(d.TextFont("DejaVu Serif", 0, 40));
    // Only the A is restyled. Its em grows from 278 to 556 units, so the line must gain clearly
    // more than 100.
    EXPECT_GT(d.TextLineLength(t, 1), before + 100);
    ASSERT_TRUE(d.ObjUngroup());
    EXPECT_EQ(d.NumSelected(), 2) << "the space gives no letter";
    EXPECT_EQ(d.Objects().size(), 2u);
    EXPECT_EQ(d.Objects()[0].kind, quarnel::Object::kPath);
}

TEST(QuarnelText, TextJoinedToAPathFollowsIt) {
    Document d;
    // The four points form an arch with its ends at y 3000 and its crown near y 1000.
    const ObjectId arch = d.PathAddPoint(4, 0, 3000, 0, 0, 0, 0);
    d.PathAddPoint(4, 2000, 1000, 0, 0, 0, 0);
    d.PathAddPoint(4, 4000, 1000, 0, 0, 0, 0);
    d.PathAddPoint(4, 6000, 3000, 0, 0, 0, 0);
    d.PathSelectPoints(arch, true, 0, 4);
    d.PathAutoCurve(arch);
    const double length = d.PathLength(arch);
    const ObjectId text = d.TextDraw(0, 0, length, 5000, kFont, 40, 0, 1, "ARCHED TEXT");
    // Adds the arch to the selection, which already holds the text just drawn; the join needs
    // both.
    d.SelectObject(arch);
    ASSERT_TRUE(d.ObjJoin());
    const ObjectId joined = d.GetSelectedItem(0);
    EXPECT_EQ(d.NumSelected(), 1);
    // 1 stands the text above the path and 2, used further down, hangs it below.
    ASSERT_TRUE(d.TextOnPathBaseLine(joined, 1));
    const auto* group = d.Find(joined);
    ASSERT_TRUE(group && group->children.size() == 2);
    // The letters stand on the arch: above its ends, and no lower than the path at any letter.
    const QRectF box = quarnel::BoundsOf(group->children[1]);
    EXPECT_LT(box.bottom(), 3000);
    EXPECT_LT(box.top(), 1000);
    EXPECT_GT(box.left(), 0);
    EXPECT_LT(box.right(), 6000);
    // The text keeps its own id inside the joined group and can still be asked for by it.
    EXPECT_EQ(d.NumTextLines(text), 1);
    // Below the path instead.
    ASSERT_TRUE(d.TextOnPathBaseLine(joined, 2));
    EXPECT_GT(quarnel::BoundsOf(d.Find(joined)->children[1]).bottom(), 1100);
}

TEST(QuarnelText, RoundAClosedPathLettersStandOutsideIt) {
    // Half a turn leaves the circle looking the same but moves the path's starting point to the
    // opposite side, and the letters must stay outside either way.
    for (double turn : {0.0, 180.0}) {
        SCOPED_TRACE(turn);
        Document d;
        const ObjectId disc = d.ShapeDraw(0, 0, 4000, 4000, 3, 0, 0);
        d.TransformRotate(2000, 2000, turn, false);
        const ObjectId inner = d.ShapeDraw(400, 400, 3600, 3600, 3, 0, 0);
        const ObjectId text = d.TextDraw(0, 0, 6000, 1000, kFont, 30, 0, 1, "ROUND THE DISC");
        d.SelectObject(disc);
        ASSERT_TRUE(d.ObjJoin());
        // Objects run from the bottom to the top, so the inner disc, drawn after the outer one,
        // must still come last.
        EXPECT_EQ(d.Objects().back().id, inner) << "the pair keeps the path's place below the inner disc";
        const auto* group = d.Find(d.GetSelectedItem(0));
        ASSERT_TRUE(group);
        // Every letter lies outside the disc's circle.
        for (const QPainterPath& glyph : quarnel::TextGlyphOutlines(d.Find(text)->text)) {
            // The disc has its centre at (2000, 2000) and a radius of 2000, so a letter centred at
            // (2000, -300), 2300 away, would pass.
            const QPointF c = glyph.boundingRect().center();
            EXPECT_GT(std::hypot(c.x() - 2000, c.y() - 2000), 2000);
        }
    }
}

} // namespace
