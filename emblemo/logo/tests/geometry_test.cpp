// The logo drawn by the real drawing application (its model, in this process): every style of
// every bank stays inside the page, fills it as the final fitting says, and places its graphic.
#include "emblemo/logo/logo.h"
#include "emblemo/logo/text.h"
#include "quarnel/model/application.h"
#include "quarnel/server/automation.h"
#include "testhost.h"
#include "tvg/tests/guienvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

namespace automation = platform::automation;

const auto* const kGui = ::testing::AddGlobalTestEnvironment(new tvgtest::GuiEnvironment);

const quarnel::Object* FindIn(const std::vector<quarnel::Object>& objects, quarnel::ObjectId id) {
    for (const auto& o : objects) {
        if (o.id == id)
            return &o;
        if (const quarnel::Object* inner = FindIn(o.children, id))
            return inner;
    }
    return nullptr;
}

int CountKind(const std::vector<quarnel::Object>& objects, quarnel::Object::Kind kind) {
    int n = 0;
    for (const auto& o : objects)
        n += (o.kind == kind) + CountKind(o.children, kind);
    return n;
}

void CollectTexts(const std::vector<quarnel::Object>& objects, std::vector<const quarnel::Object*>& out) {
    for (const auto& o : objects) {
        if (o.kind == quarnel::Object::kText)
            out.push_back(&o);
        CollectTexts(o.children, out);
    }
}

class LogoGeometry : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override {
        automation::DispatchPtr app;
        m_factory.CreateInstance(app, nullptr);
        const std::string source = qEnvironmentVariable("KVT_SOURCE_DIR").toStdString();
        automation::Variant doc;
        ASSERT_EQ(automation::CallByName(*app, "PictureNew", {source + "/quarnel/templates/logo.tem"}, &doc),
                  automation::S_OK);
        m_doc = std::static_pointer_cast<quarnel::DocumentObject>(doc.Object());
        m_strings.Set(600, "clipart/"); // the data folder is a host path here
        m_drawing = std::make_unique<emblemo::Drawing>(app, m_doc);
        m_host.mainFont = "DejaVu Sans";
        m_host.secondFont = "DejaVu Serif";
        m_logo = std::make_unique<emblemo::Logo>(*m_drawing, m_host, m_strings, source + "/emblemo/data/");
        m_logo->SetUpWizard();
    }
    quarnel::Document& Doc() { return *m_doc->Target(); }

    // The logo of a bank's text in one of its styles, with the style's defaults.
    void Build(int bank, int index) {
        const char* text = bank == 12 ? "Dupont" : bank == 6 ? "Dupont Frères" : "Boulangerie Dupont et Fils";
        m_host.typed = text;
        auto& c = m_logo->Record();
        c.CompanyText = text;
        m_logo->ResetChoices();
        ASSERT_EQ(c.StyleBank, bank);
        m_logo->ApplyStyleDefaults(index);
        c.PreviewSuspended = false;
        m_logo->RebuildPreview();
        ASSERT_TRUE(m_host.failures.empty()) << m_host.failures.front();
    }

    quarnel::Application m_application;
    quarnel::ApplicationFactory m_factory{m_application};
    std::shared_ptr<quarnel::DocumentObject> m_doc;
    emblemo::StringTable m_strings = emblemo::StringTable::Shipped();
    TestHost m_host;
    std::unique_ptr<emblemo::Drawing> m_drawing;
    std::unique_ptr<emblemo::Logo> m_logo;
};

TEST_P(LogoGeometry, StaysInsideThePageWithItsGraphic) {
    const auto [bank, index] = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(bank, index));
    auto& c = m_logo->Record();

    const auto& objects = Doc().Objects();
    ASSERT_FALSE(objects.empty());
    const QRectF page(0, 0, Doc().Pagewidth(), Doc().PageHeight());
    QRectF all;
    for (const auto& o : objects) {
        const QRectF box = quarnel::BoundsOf(o);
        EXPECT_TRUE(page.contains(box)) << "object " << o.id << " at " << box.left() << ", " << box.top()
                                        << " " << box.width() << " x " << box.height();
        all |= box;
    }
    // The final fitting makes the logo 66 % of the drawing area in its limiting direction,
    // centred on the page.
    const double fill = std::max(all.width() / c.PrintableWidth, all.height() / c.PrintableHeight);
    EXPECT_NEAR(fill, 0.66, 0.02);
    EXPECT_NEAR(all.center().x(), page.center().x(), 5);
    EXPECT_NEAR(all.center().y(), page.center().y(), 5);
    // The words are there as glyphs or text (the styles cut, combine or set them on paths).
    EXPECT_GT(CountKind(objects, quarnel::Object::kPath) + CountKind(objects, quarnel::Object::kText), 0);

    const emblemo::StyleDefaults defaults = emblemo::DefaultsOf(bank, index);
    if (defaults.graphic >= 0) {
        ASSERT_NE(c.GraphicObject, 0);
        const quarnel::Object* g = FindIn(objects, c.GraphicObject);
        ASSERT_NE(g, nullptr);
        const QRectF box = quarnel::BoundsOf(*g);
        EXPECT_TRUE(page.contains(box));
        EXPECT_GT(box.width() * box.height(), 0.01 * all.width() * all.height()) << "the graphic is a speck";
    } else {
        EXPECT_EQ(c.GraphicObject, 0);
    }
}

class LogoLayout : public LogoGeometry {};

// One word a line, each line its own text: the lines are centred on one another and stack evenly,
// whatever letters they hold.
TEST_F(LogoLayout, WordsOneALineAreCentredAndEvenlySpaced) {
    ASSERT_NO_FATAL_FAILURE(Build(0, 3));
    std::vector<const quarnel::Object*> texts;
    CollectTexts(Doc().Objects(), texts);
    ASSERT_EQ(texts.size(), 4u);
    std::vector<QRectF> lines;
    for (const auto* t : texts)
        lines.push_back(quarnel::BoundsOf(*t));
    std::sort(lines.begin(), lines.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NEAR(lines[i].center().x(), lines[0].center().x(), 2) << "line " << i;
        EXPECT_NEAR(lines[i].top(), lines[i - 1].bottom(), 2) << "line " << i;
        EXPECT_NEAR(lines[i].height(), lines[0].height(), 2) << "line " << i;
    }
}

// The logo's first text, which the style sets on a path.
const quarnel::TextData* TextOnPath(const std::vector<quarnel::Object>& objects) {
    std::vector<const quarnel::Object*> texts;
    CollectTexts(objects, texts);
    return !texts.empty() && texts.front()->text.onPath ? &texts.front()->text : nullptr;
}

// A word on an arch sits in its middle.
TEST_F(LogoLayout, AWordOnAnArchSitsInItsMiddle) {
    ASSERT_NO_FATAL_FAILURE(Build(12, 3));
    const quarnel::TextData* onPath = TextOnPath(Doc().Objects());
    ASSERT_NE(onPath, nullptr);
    const quarnel::TextData& t = *onPath;
    const QRectF arch = t.transform.mapRect(t.baseline.boundingRect()), word = quarnel::TextBox(t);
    EXPECT_NEAR(word.center().x(), arch.center().x(), 0.02 * arch.width());
}

// The name round the ringed disc runs over its top, left to right.
TEST_F(LogoLayout, ANameRoundADiscRunsOverItsTop) {
    ASSERT_NO_FATAL_FAILURE(Build(6, 3));
    const quarnel::TextData* onPath = TextOnPath(Doc().Objects());
    ASSERT_NE(onPath, nullptr);
    const quarnel::TextData& t = *onPath;
    const QRectF disc = t.transform.mapRect(t.baseline.boundingRect()), name = quarnel::TextBox(t);
    EXPECT_NEAR(name.center().x(), disc.center().x(), 0.05 * disc.width());
    EXPECT_LT(name.center().y(), disc.center().y());
    EXPECT_LT(name.top(), disc.top()) << "the letters stand outside the disc";
    const auto glyphs = quarnel::TextGlyphOutlines(t);
    ASSERT_GE(glyphs.size(), 2u);
    EXPECT_LT(glyphs.front().boundingRect().center().x(), glyphs.back().boundingRect().center().x());
}

// The make step asks the drawing application for the card that hands the logo to the user (the
// application then stays when the pilot ends), and leaves the logo standing.
TEST_F(LogoLayout, MakeHandsTheLogoToTheUser) {
    ASSERT_NO_FATAL_FAILURE(Build(6, 5));
    const size_t objects = Doc().Objects().size();
    int card = 0;
    QObject::connect(&m_application, &quarnel::Application::CueCardRequested, [&](int n) { card = n; });
    m_logo->Make("Création...");
    EXPECT_NE(card, 0);
    EXPECT_EQ(card, m_logo->CueCardNumber());
    EXPECT_FALSE(quarnel::Application::CueCardText(card).isEmpty());
    EXPECT_EQ(Doc().Objects().size(), objects);
    EXPECT_TRUE(m_host.ended);
}

INSTANTIATE_TEST_SUITE_P(AllStyles, LogoGeometry,
                         ::testing::Combine(::testing::Values(12, 6, 0), ::testing::Range(0, 6)),
                         [](const auto& info) {
                             return "bank" + std::to_string(std::get<0>(info.param)) + "_style" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
