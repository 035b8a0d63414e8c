#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"

#include "tests/kvt/support/PackageFixture.h"
#include "tests/support/PngPixels.h"
#include "tests/support/TestViewer.h"
#include "tests/ui/support/LocaleModule.h"
#include "tests/ui/support/PaneProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

using namespace OvUiFramework;
using namespace KVTPlatform;
using KVTTest::PaneProbe;
using KVTTest::TestViewer;

namespace {

using KVTTest::LocaleModule;

// A null BSTR becomes "(null)" so that expectations can tell it from an empty one; the length
// comes from SysStringLen, so an embedded null would not cut the text short.
std::wstring BstrText(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : L"(null)"; }

// Keeps the states in arrival order, so a test can check which animation message was sent and also
// that a second activation sent none.
struct Animations : NotifyAnimationMessage::Handler {
    KVTApplicationFramework::KVTAppMessage::Response* handle(NotifyAnimationMessage& m) override
    {
        states.push_back(m.state());
        return nullptr;
    }
    std::vector<std::uint32_t> states;
};

// A viewer with the two content mediators, section stand-ins and the
// processor attached; a sheet list pane joined before anything loads.
struct Browser {
    // Mediators, locale and folder are put in place before setViewer, so they are there for
    // anything the processor reads while attaching. The folder is a prefix and must end in a
    // slash. With placeholders false the configDir stays as the viewer made it, and sections
    // without a thumbnail then have nothing to fall back on.
    explicit Browser(bool placeholders = true, const std::wstring& folder = L"" OV_MODULE_FOLDER "/")
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        viewer->mediatorList = {&thumbs, &list};
        viewer->locale = LocaleModule();
        if (placeholders)
            viewer->configDir = folder;
        processor = std::make_unique<ContentBrowserProcessor>();
        processor->setViewer(internal());
        // The handler is registered by address, so it has to come off again before the animations
        // member dies.
        processor->dispatcher().registerMessageHandler(&animations);
        pane.join(internal());
    }
    // The order is fixed by hand because members die in reverse declaration order: animations and
    // pane would go before the processor. The pane leaves first, the handler comes off while the
    // dispatcher still exists, and the processor ends before the viewer reference held here is
    // given up.
    ~Browser()
    {
        pane.leave();
        processor->dispatcher().unregisterMessageHandler(&animations);
        processor.reset();
        viewer->Release();
    }
    IEnsembleViewer* internal() { return static_cast<IEnsembleViewer*>(viewer); }
    template <class S = RecordingSection>
    S* section(const std::string& id, const wchar_t* type, double order, bool thumbnail = true)
    {
        std::unique_ptr<S> made;
        if constexpr (std::is_same_v<S, RecordingLaminaSection>)
            made = std::make_unique<S>(log, id, order);
        else
            made = std::make_unique<S>(log, id, KVTCore::KVTString(type), order);
        made->title = KVTCore::KVTString(("Title " + id).c_str());
        // The default picture is 24 by 18 pixels, a size the tests later look for to tell a
        // section's own thumbnail from a placeholder.
        if (thumbnail) {
            made->held().thumbnailBytes = KVTTest::MakePng(24, 18, 0x336699);
            made->thumbnailInStream = true;
        }
        // Taken before the move empties made. The object itself does not move when the vector
        // grows, only its owning pointer does.
        S* raw = made.get();
        owned.push_back(std::move(made));
        viewer->sections.push_back(raw);
        return raw;
    }
    // Sends the SECTION update that makes the processor look the section up by name. Calling it
    // again for a known id is allowed and tests the duplicate case.
    void announce(const std::string& id) { viewer->updateNamed(L"SECTION", KVTPlatform::WidePath(id).c_str()); }
    // Walks the processor's container in its own order and leaves the key out, so comparing the
    // result checks the sorting as well as the contents.
    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> out;
        for (const auto& [order, item] : processor->items())
            out.push_back(BstrText(item->name));
        return out;
    }
    // Reads the index stored in the entries themselves, which has to be renumbered when an entry
    // lands in the middle; it is checked apart from the container order for that reason.
    std::vector<int> indexes() const
    {
        std::vector<int> out;
        for (const auto& [order, item] : processor->items())
            out.push_back(item->index);
        return out;
    }
    // A linear search that returns null for an unknown name. The pointer must not be kept across a
    // SECTIONS update or an unload, which make or drop entries.
    ContentBrowserItem* entry(const std::wstring& name) const
    {
        for (const auto& [order, item] : processor->items())
            if (BstrText(item->name) == name)
                return item;
        return nullptr;
    }

    // Declared first and so destroyed last, after the sections that were constructed with it.
    OvCallLog log;
    // Holds the reference from Create, given back by the Release at the end of the destructor.
    TestViewer* viewer;
    ContentThumbnailMediator thumbs;
    ContentListMediator list;
    // The viewer's list holds only raw pointers, so a section erased from that list still lives
    // here until the Browser ends.
    std::vector<std::unique_ptr<RecordingSection>> owned;
    std::unique_ptr<ContentBrowserProcessor> processor;
    Animations animations;
    PaneProbe pane{"CSheetListCtrl"};
};

// Compares size and raw pixel bytes, not handles, because an entry holds an OvUiBitmap while the
// placeholder is an HBITMAP. A missing image or a failed conversion counts as different.
bool SamePixels(const OvUiBitmap* image, HBITMAP bitmap)
{
    std::unique_ptr<OvUiBitmap> expected(OvUiBitmap::FromBitmap(bitmap));
    // The sizes are compared before memcmp so that images of unlike size never reach the byte
    // comparison. A 32-bit image of 24 by 18 compares 96 bytes a row times 18 rows, 1728 bytes.
    return image != nullptr && expected && image->header.bmWidth == expected->header.bmWidth &&
           image->header.bmHeight == expected->header.bmHeight &&
           std::memcmp(image->bits, expected->bits,
                       static_cast<std::size_t>(image->header.bmWidthBytes) * image->header.bmHeight) == 0;
}

} // namespace

TEST(ContentBrowser, SectionsFollowTheirPlotOrder)
{
    // The labels checked below are read through this module; without it the test stops here
    // instead of failing on texts.
    ASSERT_NE(LocaleModule(), nullptr);
    Browser b;
    EXPECT_TRUE(b.pane.seen.empty());
    // Keeps the document in its loading state, so the pane is told the list is incomplete until
    // endLoad.
    b.viewer->beginLoad(L"DOCUMENT");
    b.section("s3", KVTToolkit::KVTLaminaSectionType, 3);
    b.section("s1", KVTToolkit::KVTLaminaSectionType, 1);
    b.section("s2", KVTToolkit::KVTLaminaSectionType, 2);
    for (const char* id : {"s3", "s1", "s2"})
        b.announce(id);
    EXPECT_EQ(b.names(), (std::vector<std::wstring>{L"s1", L"s2", L"s3"}));
    EXPECT_EQ(b.indexes(), (std::vector<int>{0, 1, 2}));
    // s3 arrives into an empty list and is appended, which passes the single item along. s1 goes
    // before s3 and s2 between them, so those two arrivals send the whole list again.
    EXPECT_EQ(b.pane.seen, (std::vector<std::string>{"replace+item", "replace", "replace"}));
    EXPECT_FALSE(b.pane.lastComplete) << "loading";
    // Compares addresses: the pane is handed the processor's own container and not a copy.
    EXPECT_EQ(b.pane.lastItems, &b.processor->items());
    EXPECT_EQ(b.processor->itemsByNameCount(), 3u);
    // Not appended twice: the data count follows.
    EXPECT_EQ(b.viewer->drainPosts().size(), 2u);

    // A name already present adds nothing.
    b.announce("s1");
    EXPECT_EQ(b.names().size(), 3u);
    EXPECT_EQ(b.pane.seen.back(), "replace");
    // The queue was drained above, so the one post here belongs to the repeated s1. It carries
    // zeros because all three sections are sheets and no data is counted or active.
    const auto posted = b.viewer->drainPosts();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, L"UPDATEDATACOUNT");
    EXPECT_EQ(posted[0].data, 0);
    EXPECT_EQ(posted[0].state, 0);

    b.viewer->endLoad(L"DOCUMENT");
    EXPECT_EQ(b.pane.seen.back(), "loaded");
    // A pane attached after loading gets the list and the loaded state.
    PaneProbe late("CEditorSheetListCtrl");
    ASSERT_TRUE(late.join(b.internal()));
    EXPECT_EQ(late.seen, (std::vector<std::string>{"replace", "loaded"}));
    EXPECT_EQ(late.rows, (std::vector<std::wstring>{L"s1", L"s2", L"s3"}));
    const ContentBrowserItem* first = b.entry(L"s1");
    EXPECT_EQ(BstrText(first->title), L"Title s1");
    EXPECT_EQ(BstrText(first->label), L"Sheet");
    ASSERT_NE(first->thumbnail, nullptr);
    EXPECT_EQ(first->thumbnail->header.bmWidth, 24);
    // The PNG is expected as a 32-bit bitmap, the format in which the pixel comparisons and
    // CreateBitmap calls of these tests use it.
    EXPECT_EQ(first->thumbnail->header.bmBitsPixel, 32);
    EXPECT_NE(first->labelIcon, nullptr);
}

// A NaN compares false with everything, so a plain less-than gives no consistent order for a
// sorted container. The rule checked is that NaN sorts after all numbers, infinity included, and
// that equal keys, NaN among them, stay in arrival order.
TEST(ContentBrowser, EqualAndNaNOrdersKeepArrivalOrder)
{
    Browser b;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> arrivals[] = {{"n1", nan}, {"a", 1}, {"b", 1}, {"p", inf},
                                                       {"m", -inf}, {"n2", nan}, {"c", 1}};
    for (const auto& [id, order] : arrivals) {
        b.section(id, KVTToolkit::KVTLaminaSectionType, order);
        b.announce(id);
    }
    // Minus infinity leads, then the three entries of order 1 as they came (a, b, c), then plus
    // infinity, then the NaN entries n1 and n2, though n1 arrived first of all.
    EXPECT_EQ(b.names(), (std::vector<std::wstring>{L"m", L"a", L"b", L"c", L"p", L"n1", L"n2"}));
    EXPECT_EQ(b.indexes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Sections without a usable thumbnail take a placeholder by kind: 1 for a model, 3 for an animated
// one, 2 for data and 0 for the rest.
TEST(ContentBrowser, PlaceholdersByKind)
{
    Browser b;
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_NE(b.processor->placeholder(i), nullptr) << i;
    b.section("model", KVTToolkit::KVTCorpusSectionType, 1, false);
    // Same section type as the model above; only the animated flag moves it to placeholder 3 and
    // to the other label.
    b.section("movie", KVTToolkit::KVTCorpusSectionType, 2, false)->animated = true;
    b.section("data", L"COM.ORVANE.KVT.DATA", 3, false);
    b.section("other", L"com.example.unknown", 4, false);
    for (const char* id : {"model", "movie", "data", "other"})
        b.announce(id);
    ASSERT_EQ(b.names().size(), 4u);
    EXPECT_TRUE(SamePixels(b.entry(L"model")->thumbnail, b.processor->placeholder(1)));
    EXPECT_TRUE(SamePixels(b.entry(L"movie")->thumbnail, b.processor->placeholder(3)));
    EXPECT_TRUE(SamePixels(b.entry(L"data")->thumbnail, b.processor->placeholder(2)));
    EXPECT_TRUE(SamePixels(b.entry(L"other")->thumbnail, b.processor->placeholder(0)));
    EXPECT_TRUE(b.entry(L"data")->isData) << "types compare without case";
    EXPECT_FALSE(b.entry(L"model")->isData);
    EXPECT_EQ(BstrText(b.entry(L"model")->label), L"Model");
    EXPECT_EQ(BstrText(b.entry(L"movie")->label), L"Animated Model");
    EXPECT_EQ(BstrText(b.entry(L"data")->label), L"Data");
    EXPECT_EQ(BstrText(b.entry(L"other")->label), L"") << "an unknown kind gets no label";
    EXPECT_EQ(b.entry(L"other")->labelIcon, nullptr);

    // A thumbnail that is not a PNG falls back to the placeholder.
    auto* broken = b.section("broken", KVTToolkit::KVTLaminaSectionType, 5);
    // Replaces the valid PNG before the announcement, which is when the thumbnail is read. The
    // section still claims to have a thumbnail, so it is the decoding that fails.
    broken->held().thumbnailBytes = {'G', 'I', 'F', '8', '9', 'a'};
    b.announce("broken");
    EXPECT_TRUE(SamePixels(b.entry(L"broken")->thumbnail, b.processor->placeholder(0)));
    // Compares the pointers, not the pixels: both entries show placeholder 0 and must use one
    // buffer.
    EXPECT_EQ(b.entry(L"broken")->thumbnail->bits, b.entry(L"other")->thumbnail->bits)
        << "entries showing one placeholder share its pixels";
    EXPECT_NE(b.entry(L"model")->thumbnail->bits, b.entry(L"other")->thumbnail->bits);

    // The thumbnails and placeholders, to look at.
    KVTTest::PictureStrip strip(6 * 132, 100);
    int x = 2;
    auto* shown = b.section("shown", KVTToolkit::KVTLaminaSectionType, 6);
    shown->held().thumbnailBytes = KVTTest::MakePng(64, 48, 0xCC3333);
    b.announce("shown");
    // The pictures start at x = 2 and step by 132, so the five stand at 2, 134, 266, 398 and 530,
    // inside the strip's width of 792.
    for (const wchar_t* name : {L"shown", L"other", L"model", L"data", L"movie"}) {
        const OvUiBitmap* image = b.entry(name)->thumbnail;
        HBITMAP bitmap = CreateBitmap(image->header.bmWidth, image->header.bmHeight, 1, 32, image->bits);
        strip.draw(bitmap, x, 2);
        // CreateBitmap made its own copy of the pixels, so deleting this bitmap leaves the entry's
        // image as it was.
        DeleteObject(bitmap);
        x += 132;
    }
    const std::string path = KVTTest::PictureFolder() + "/content-browser-thumbnails.png";
    ASSERT_TRUE(strip.write(KVTPlatform::WidePath(path)));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_TRUE(png.ok());
    // The first picture covers 64 by 48 pixels from (2, 2), so (10, 10) lies well inside it. The
    // next check reads (136, 4), two pixels into the second picture at x = 134.
    EXPECT_EQ(png.at(10, 10), 0xCC3333u);
    EXPECT_EQ(png.at(132 + 4, 4), 0xE8E8E8u) << "the sheet placeholder's ground";
}

// An entry needs both a title and some picture. When either is missing the section is left out,
// and neither the ordered list nor the name lookup may keep a trace of it.
TEST(ContentBrowser, NoThumbnailAndNoPlaceholderMeansNoEntry)
{
    Browser b(false);
    b.section("s1", KVTToolkit::KVTLaminaSectionType, 1);
    b.section("s3", KVTToolkit::KVTLaminaSectionType, 3);
    // Order 2 would place this entry between the two already listed, so s3 would have to move to
    // index 2 and back to 1 if a failed entry took a place.
    b.section("s2", KVTToolkit::KVTLaminaSectionType, 2, false);
    for (const char* id : {"s1", "s3", "s2"})
        b.announce(id);
    EXPECT_EQ(b.names(), (std::vector<std::wstring>{L"s1", L"s3"}));
    EXPECT_EQ(b.indexes(), (std::vector<int>{0, 1})) << "the gap is closed";
    EXPECT_EQ(b.processor->itemsByNameCount(), 2u);
    b.section("t", KVTToolkit::KVTLaminaSectionType, 4)->fail("getTitle");
    b.announce("t");
    EXPECT_EQ(b.names().size(), 2u) << "no title, no entry";
}

TEST(ContentBrowser, ClassicTitleAndPaperTexts)
{
    Browser b;
    b.viewer->classic = true;
    // Mixes both separators and has two dots: the name starts after the last separator of either
    // sort, giving c.d.kvt, and only the last extension is dropped, giving c.d.
    b.viewer->documentName = L"C:\\a/b\\c.d.kvt";
    b.section("classic", KVTToolkit::KVTCorpusSectionType, 1);
    b.announce("classic");
    EXPECT_EQ(BstrText(b.entry(L"classic")->title), L"c.d");
    b.viewer->classic = false;

    struct Case {
        const char* id;
        LONG units;
        bool failWidth;
        const wchar_t* expected;
    };
    // Units 1 print as in and 2 as mm, while 3 gets no suffix. In the last case the width cannot
    // be read: the entry is still made, but its paper text is empty.
    const Case cases[] = {{"mm", 2, false, L"841.0 x 594.0 mm"},
                          {"in", 1, false, L"841.0 x 594.0 in"},
                          {"none", 3, false, L"841.0 x 594.0"},
                          {"broken", 2, true, L""}};
    // Starts after the classic section's order of 1 and grows with each new sheet, which keeps the
    // orders distinct and also makes the ids below unique.
    double order = 2;
    for (const Case& c : cases) {
        auto* sheet = b.section<RecordingLaminaSection>(c.id, nullptr, order++);
        auto* paper = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
        paper->width = 841;
        paper->height = 594;
        paper->units = c.units;
        sheet->paperObject = static_cast<IOvPaper*>(paper);
        if (c.failWidth) {
            struct FailingPaper : OvPaperStandIn {
                HRESULT get_Width(double*) override { return E_FAIL; }
            };
            // The sheet holds the reference that came with Create, so the first paper is released
            // before the failing one takes its place.
            sheet->paperObject->Release();
            sheet->paperObject = static_cast<IOvPaper*>(KVTComObject<IOvPaper>::Create<FailingPaper>());
        }
        b.announce(c.id);
        ASSERT_NE(b.entry(KVTPlatform::WidePath(c.id)), nullptr) << c.id;
        EXPECT_EQ(BstrText(b.entry(KVTPlatform::WidePath(c.id))->paperText), c.expected) << c.id;
    }
    // One decimal of any size, as "%1.1f" writes it, the halves included.
    for (const double size : {215.9, 279.4, 0.25, 0.05, 0.0, 1e15, 123456789.1, 2.5e-7}) {
        // The id is built before order is increased on the next line. The four cases above used 2
        // to 5, so the first one here is size6.000000.
        const std::string id = "size" + std::to_string(order);
        auto* sheet = b.section<RecordingLaminaSection>(id, nullptr, order++);
        auto* paper = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
        paper->width = size;
        paper->height = size;
        paper->units = 2;
        sheet->paperObject = static_cast<IOvPaper*>(paper);
        b.announce(id);
        // Large enough for the longest case: 1e15 prints as 18 characters, so twice that with the
        // " x " and " mm" makes 42.
        char expected[64];
        std::snprintf(expected, sizeof expected, "%1.1f x %1.1f mm", size, size);
        ASSERT_NE(b.entry(KVTPlatform::WidePath(id)), nullptr) << size;
        EXPECT_EQ(BstrText(b.entry(KVTPlatform::WidePath(id))->paperText), KVTPlatform::WidePath(expected)) << size;
    }
    // Any size is written whole.
    auto* huge = b.section<RecordingLaminaSection>("huge", nullptr, order++);
    auto* paper = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
    paper->width = 1e300;
    paper->units = 2;
    huge->paperObject = static_cast<IOvPaper*>(paper);
    b.announce("huge");
    EXPECT_EQ(SysStringLen(b.entry(L"huge")->paperText), 301u + 2 + 3 + 5 + 3);
}

// With answersClassic set the viewer gives the classic state directly, so the call by name must
// not appear in its recorded calls. The document name is still fetched by name, but only when a
// classic section needs it as its title.
TEST(ContentBrowser, AViewerThatAnswersItselfIsNotAskedByName)
{
    Browser b;
    b.viewer->answersClassic = true;
    for (const char* id : {"s1", "s2", "s3"}) {
        b.section(id, KVTToolkit::KVTLaminaSectionType, 1);
        b.announce(id);
    }
    EXPECT_EQ(BstrText(b.entry(L"s2")->title), L"Title s2");
    b.viewer->classic = true;
    b.viewer->documentName = L"/plans/house.q2d";
    b.section("classic", KVTToolkit::KVTLaminaSectionType, 2);
    b.announce("classic");
    EXPECT_EQ(BstrText(b.entry(L"classic")->title), L"house");
    EXPECT_EQ(std::count(b.viewer->calls.begin(), b.viewer->calls.end(), L"IsClassicKVT"), 0);
    // Four sections were announced and one of them was classic, hence a single call.
    EXPECT_EQ(std::count(b.viewer->calls.begin(), b.viewer->calls.end(), L"DocumentName"), 1)
        << "the name only for the classic one";
}

TEST(ContentBrowser, KindIconsAreSharedAndGoWithTheLastEntry)
{
    // Counted before the Browser exists and compared again after the inner scope has destroyed it,
    // so a bitmap left behind by any step shows up at the end.
    const std::size_t start = LiveGdiObjects();
    {
        // No placeholders: a section without a thumbnail fails its fill
        // after its icon was set.
        Browser b(false);
        // A second baseline, because attaching may itself create GDI objects; the icon counts
        // below are taken relative to it.
        const std::size_t attached = LiveGdiObjects();
        for (const char* id : {"s1", "s2", "s3"}) {
            b.section(id, KVTToolkit::KVTLaminaSectionType, 1);
            b.announce(id);
        }
        b.section("m", KVTToolkit::KVTCorpusSectionType, 2);
        b.announce("m");
        // Takes the shared sheet icon and then fails for want of a picture. Dropping this entry
        // must give up only its own share, as s1, s2 and s3 still show the icon.
        b.section("gone", KVTToolkit::KVTLaminaSectionType, 3, false);
        b.announce("gone");
        ASSERT_EQ(b.names().size(), 4u);
        HBITMAP sheetIcon = b.entry(L"s1")->labelIcon;
        ASSERT_NE(sheetIcon, nullptr);
        EXPECT_EQ(b.entry(L"s2")->labelIcon, sheetIcon);
        EXPECT_EQ(b.entry(L"s3")->labelIcon, sheetIcon);
        ASSERT_NE(b.entry(L"m")->labelIcon, nullptr);
        EXPECT_NE(b.entry(L"m")->labelIcon, sheetIcon);
        EXPECT_EQ(LiveGdiObjects(), attached + 2) << "one icon a kind";
        // GetObjectW returns the size it filled in for a live bitmap and 0 for a deleted handle,
        // so it tells whether the handle still stands.
        BITMAP header{};
        EXPECT_EQ(GetObjectW(sheetIcon, sizeof header, &header), static_cast<int>(sizeof header))
            << "the entry that failed left the icon to the others";

        // Rebuilt: the list's entries and icons are made again.
        b.viewer->updateNamed(L"SECTIONS", L"");
        ASSERT_EQ(b.names().size(), 4u);
        // The count is again two above the baseline: the rebuild made icons for the new entries
        // and let go of those of the old.
        EXPECT_EQ(LiveGdiObjects(), attached + 2);
        EXPECT_EQ(b.entry(L"s3")->labelIcon, b.entry(L"s1")->labelIcon);
        EXPECT_EQ(GetObjectW(b.entry(L"s3")->labelIcon, sizeof header, &header), static_cast<int>(sizeof header));
        b.viewer->unload(L"DOCUMENT");
        EXPECT_TRUE(b.names().empty());
        EXPECT_EQ(LiveGdiObjects(), attached) << "the icons went with the last entry";
        // After the last entry took its icon along, a new one has to be made; a remembered old
        // handle would fail the GetObjectW check below.
        b.section("again", KVTToolkit::KVTLaminaSectionType, 1);
        b.announce("again");
        ASSERT_NE(b.entry(L"again"), nullptr);
        EXPECT_EQ(GetObjectW(b.entry(L"again")->labelIcon, sizeof header, &header), static_cast<int>(sizeof header));
    }
    EXPECT_EQ(LiveGdiObjects(), start);
}

TEST(ContentBrowser, PlaceholdersFollowTheirFiles)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const std::wstring wide = KVTPlatform::WidePath(folder.path()) + L"/";
    const std::string file = folder.file("noThumb.png");
    // The ofstream is a temporary, so the file is flushed and closed when the statement ends,
    // before a Browser reads it.
    const auto write = [&](int side, std::uint32_t colour) {
        const std::vector<std::uint8_t> png = KVTTest::MakePng(side, side, colour);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
    };
    // Attaches a new Browser to the folder and returns the first pixel of placeholder 0, with its
    // width in side. The value for no placeholder has its top byte set, so it cannot equal a
    // colour, which is masked to 24 bits.
    const auto shown = [&](int& side) {
        Browser b(true, wide);
        HBITMAP placeholder = b.processor->placeholder(0);
        EXPECT_EQ(b.processor->placeholder(1), nullptr) << "no such file";
        if (placeholder == nullptr)
            return std::uint32_t{0xDEADBEEF};
        std::unique_ptr<OvUiBitmap> image(OvUiBitmap::FromBitmap(placeholder));
        side = image->header.bmWidth;
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, image->bits, sizeof pixel);
        // Drops the top byte, since the colours in the table are given without alpha.
        return pixel & 0xFFFFFFu;
    };
    struct Step {
        int side;          // 0: the file removed
        std::uint32_t colour;
    };
    // The same file twice, then a new size and colour, then no file, then a new one: a placeholder
    // remembered by path alone would fail at the third, fourth or fifth step.
    const Step steps[] = {{10, 0x336699}, {10, 0x336699}, {12, 0xCC3333}, {0, 0}, {9, 0x22AA44}};
    for (const Step& step : steps) {
        if (step.side == 0)
            std::remove(file.c_str());
        else
            write(step.side, step.colour);
        int side = 0;
        const std::uint32_t pixel = shown(side);
        if (step.side == 0) {
            EXPECT_EQ(pixel, 0xDEADBEEFu) << "a removed file leaves no placeholder";
            continue;
        }
        EXPECT_EQ(side, step.side);
        EXPECT_EQ(pixel, step.colour) << std::hex << step.colour;
    }
}

TEST(ContentBrowser, LabelAndIconFromTheProperties)
{
    Browser b;
    KVTToolkit::KVTSection labelled(KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType), KVTCore::KVTString("l"),
                                    KVTCore::KVTString("L"), nullptr);
    // The kind alone would give the label Sheet, as in the first test, so finding Plan shows that
    // the property wins.
    labelled.addProperty(KVTCore::KVTString("_Label"), KVTCore::KVTString("Plan"), KVTCore::KVTString(),
                         KVTCore::KVTString(), KVTCore::KVTString());
    labelled.addProperty(KVTCore::KVTString("description"), KVTCore::KVTString("Ground floor"),
                         KVTCore::KVTString(), KVTCore::KVTString(), KVTCore::KVTString());
    auto* sheet = b.section("labelled", KVTToolkit::KVTLaminaSectionType, 1);
    sheet->givenToolkitSection = &labelled;
    b.announce("labelled");
    const ContentBrowserItem* item = b.entry(L"labelled");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(BstrText(item->label), L"Plan") << "the property's label stays";
    EXPECT_EQ(BstrText(item->description), L"Ground floor");
    EXPECT_NE(item->labelIcon, nullptr) << "only the icon came from the kind";
}

TEST(ContentBrowser, ActivationNavigatesAndReports)
{
    Browser b;
    // Starting from 1 makes the bit arithmetic visible: activating a sheet gives 1 | 2 = 3, and
    // data later clears that bit again and leaves 1.
    b.viewer->commandStates[L"ACTIVEPANE"] = 1;
    // These characters have a meaning in a query string. Unescaped, section=a&b=c%d would split at
    // the ampersand into two parameters and the name would arrive as a.
    const std::string odd = "a&b=c%d";
    b.section(odd, KVTToolkit::KVTLaminaSectionType, 1);
    b.section("d1", KVTToolkit::KVTDataSectionType, 2);
    b.section("d2", KVTToolkit::KVTDataSectionType, 3);
    b.section("d3", KVTToolkit::KVTDataSectionType, 4);
    for (const std::string& id : {odd, std::string("d1"), std::string("d2"), std::string("d3")})
        b.announce(id);
    // Clears the posts made by the announcements, so the count after the SECTION unload is that of
    // the unload alone.
    b.viewer->drainPosts();

    ContentBrowserItem* sheet = b.entry(KVTPlatform::WidePath(odd));
    ASSERT_TRUE(sheet->activateProcessor->activate(sheet));
    EXPECT_EQ(b.animations.states, (std::vector<std::uint32_t>{0}));
    ASSERT_EQ(b.viewer->navigations.size(), 1u);
    const std::wstring& link = b.viewer->navigations[0];
    ASSERT_EQ(link.substr(0, 1), L"?");
    const OvUrlParameters parsed = OvUrlParameters::Parse(link.substr(1));
    ASSERT_EQ(parsed.entries().size(), 1u) << "the name adds no parameter";
    ASSERT_NE(parsed.find(L"section"), nullptr);
    EXPECT_EQ(*parsed.find(L"section"), KVTPlatform::WidePath(odd));
    EXPECT_EQ(b.viewer->historySaves, 1);
    EXPECT_EQ(b.viewer->commandStates[L"ACTIVEPANE"], 3) << "a sheet sets bit 2";
    ASSERT_EQ(b.viewer->focused.size(), 1u);
    EXPECT_EQ(b.viewer->focused[0], b.viewer->sections[0]);
    EXPECT_EQ(b.pane.activated, sheet);
    EXPECT_EQ(b.processor->activeGraphicIndex(), 0);

    // The current entry again: no animation stop.
    sheet->activateProcessor->activate(sheet);
    EXPECT_EQ(b.animations.states.size(), 1u);

    ContentBrowserItem* data = b.entry(L"d2");
    data->activateProcessor->activate(data);
    EXPECT_EQ(b.viewer->commandStates[L"ACTIVEPANE"], 1) << "data clears bit 2";
    // The active index is 2 for d2 and later 3 for d3, while the sheet stands at 0 in the same
    // list. The post after the unload carries the three data sections as its data and this index
    // as its state.
    EXPECT_EQ(b.processor->activeDataIndex(), 2);
    EXPECT_EQ(BstrText(b.processor->activeDataName()), L"d2");
    b.viewer->unload(L"SECTION");
    const auto posted = b.viewer->drainPosts();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].data, 3);
    EXPECT_EQ(posted[0].state, 2);

    // A section that finished loading is activated unless suppressed.
    b.viewer->state.set(OvViewerSuppressActivation);
    // Cleared so that an activation getting through despite the suppress flag would be seen.
    b.pane.activated = nullptr;
    b.viewer->endLoad(L"SECTION", L"d3");
    EXPECT_EQ(b.pane.activated, nullptr);
    b.viewer->state.clear(OvViewerSuppressActivation);
    b.viewer->endLoad(L"SECTION", L"d3");
    EXPECT_EQ(b.pane.activated, b.entry(L"d3"));
    EXPECT_EQ(b.processor->activeDataIndex(), 3);
}

TEST(ContentBrowser, SectionsAndThumbnailUpdatesKeepTheList)
{
    Browser b;
    auto* s1 = b.section("s1", KVTToolkit::KVTLaminaSectionType, 1);
    auto* s2 = b.section("s2", KVTToolkit::KVTLaminaSectionType, 2);
    b.section("s3", KVTToolkit::KVTLaminaSectionType, 3);
    for (const char* id : {"s1", "s2", "s3"})
        b.announce(id);
    b.entry(L"s2")->activateProcessor->activate(b.entry(L"s2"));
    // s3 is picked twice on purpose. The rebuild below replaces the entries, so the picks have to
    // be carried over by name, and the repeated one comes back once.
    b.processor->contentPickSet() = {b.entry(L"s3"), b.entry(L"s3"), b.entry(L"s1")};

    // Reordered: s2 goes first.
    b.section("s2", KVTToolkit::KVTLaminaSectionType, 0);
    // Takes out the old s2 by its pointer, which leaves the new one of the same name with order 0.
    // Active before at index 1, s2 is then expected at index 0.
    b.viewer->sections.erase(std::find(b.viewer->sections.begin(), b.viewer->sections.end(), s2));
    b.viewer->updateNamed(L"SECTIONS", L"");
    EXPECT_EQ(b.names(), (std::vector<std::wstring>{L"s2", L"s1", L"s3"}));
    EXPECT_EQ(b.processor->activeGraphicIndex(), 0) << "the active index follows its section";
    std::vector<std::wstring> picked;
    for (ContentBrowserItem* item : b.processor->contentPickSet())
        picked.push_back(BstrText(item->name));
    EXPECT_EQ(picked, (std::vector<std::wstring>{L"s3", L"s1"}));
    EXPECT_TRUE(b.pane.lastComplete);

    // A thumbnail update sends the processor's own list: a refresh later
    // hands out a list that still lives.
    s1->held().thumbnailBytes = KVTTest::MakePng(30, 20, 0xFF0000);
    b.viewer->updateNamed(L"THUMBNAIL", L"s1");
    EXPECT_EQ(b.pane.seen.back(), "replace+item");
    EXPECT_EQ(b.pane.lastItem, b.entry(L"s1"));
    EXPECT_EQ(b.entry(L"s1")->thumbnail->header.bmWidth, 30);
    EXPECT_EQ(b.list.items(), &b.processor->items());
    EXPECT_EQ(b.thumbs.items(), &b.processor->items());
    // Both mediators keep a pointer to the list they were last sent, so a refresh after the update
    // works only if that list belongs to the processor and outlives the message.
    b.list.refresh();
    EXPECT_EQ(b.pane.rows, (std::vector<std::wstring>{L"s2", L"s1", L"s3"}));

    // The picked names go to the editor in pick order.
    RecordingDocumentEditor editor(b.log, "editor");
    b.viewer->editor = static_cast<EnsembleEditor*>(&editor);
    b.processor->contentPickSet() = {b.entry(L"s3"), b.entry(L"s1")};
    // Passes the names on to the viewer's editor and empties the pick set; the entries themselves
    // are not checked here.
    EXPECT_TRUE(b.processor->deleteContent());
    EXPECT_EQ(editor.deleted, (std::vector<std::wstring>{L"s3", L"s1"}));
    EXPECT_TRUE(b.processor->contentPickSet().empty());
    EXPECT_TRUE(b.processor->processPicks());
    EXPECT_EQ(b.pane.seen.back(), "selected");
}

TEST(ContentBrowser, UnloadingTheViewerDetaches)
{
    Browser b;
    b.section("s1", KVTToolkit::KVTLaminaSectionType, 1);
    b.announce("s1");
    b.viewer->unload(L"DOCUMENT");
    EXPECT_TRUE(b.names().empty());
    EXPECT_EQ(b.pane.seen.back(), "replace");
    EXPECT_TRUE(b.pane.lastComplete);
    // The section is still in the viewer's list, so this fills the browser again and the VIEWER
    // unload has an entry to drop.
    b.announce("s1");
    b.viewer->unload(L"VIEWER");
    EXPECT_EQ(b.pane.seen.back(), "shutdown");
    EXPECT_TRUE(b.names().empty());
    // No event subscription may remain on the viewer, which is why the next announcement finds no
    // listener.
    EXPECT_EQ(b.viewer->events.size(), 0u) << "unhooked";
    EXPECT_EQ(b.processor->viewer(), nullptr);
    b.announce("s1");
    EXPECT_TRUE(b.names().empty()) << "later events are not heard";
    // Attached again.
    b.processor->setViewer(b.internal());
    b.announce("s1");
    EXPECT_EQ(b.names().size(), 1u);
}
