// Bytes drive the test viewer's events over section stand-ins whose plot
// orders (NaN, infinities, equal ones), titles, type case, paper, label
// properties and thumbnail bytes come from the bytes: "SECTION" with
// colliding names, "SECTIONS", "THUMBNAIL", document begin and end,
// activation, picks, deletion and unloads, with panes attaching and
// refreshing at random. After every step each index equals its position,
// both containers agree and every list a mediator holds is the
// processor's own (a pane reads all its entries on every replace).

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "platform/kernel/Library.h"

#include "tests/support/TestViewer.h"
#include "tests/ui/support/PaneProbe.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace OvUiFramework;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Past the end next() gives 0, so a step whose bytes run out finishes with zeros instead of
// reading beyond the input.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    unsigned next() { return at < size ? data[at++] : 0; }
    bool empty() const { return at >= size; }
};

// Three of eight values are NaN and the infinities; the others are 0 to 3, so equal orders are
// frequent. For example 3, 7 and 11 all give 3. NaN matters because it compares false with
// everything, itself included, which a sorted container has to cope with.
double Order(unsigned b)
{
    switch (b % 8) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return std::numeric_limits<double>::infinity();
    case 2:
        return -std::numeric_limits<double>::infinity();
    default:
        return static_cast<double>(b % 4);
    }
}

// Pairs of types that differ only in case, and one unknown type. The count must match the `% 6`.
const wchar_t* Type(unsigned b)
{
    static const wchar_t* const types[] = {KVTToolkit::KVTLaminaSectionType, L"COM.ORVANE.KVT.LAMINA",
                                           KVTToolkit::KVTCorpusSectionType, KVTToolkit::KVTDataSectionType,
                                           L"com.orvane.kvt.data", L"x.unknown"};
    return types[b % 6];
}

// Walks the items in their container's order and counts along, so a gap, a repeat or a stale index
// after a removal aborts. The mediators are compared by address: each holds either nothing or the
// processor's own container, never a copy or one left from before.
void Invariants(ContentBrowserProcessor& processor, ContentListMediator& list, ContentThumbnailMediator& thumbs)
{
    std::int32_t position = 0;
    // A thumbnail update that fails leaves its entry without one.
    for (const auto& [order, item] : processor.items())
        check(item != nullptr && item->index == position++);
    check(processor.itemsByNameCount() == processor.items().size());
    check(list.items() == nullptr || list.items() == &processor.items());
    check(thumbs.items() == nullptr || thumbs.items() == &processor.items());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes in{data, size};
    // Loaded once for the whole process; the inputs share the handle.
    static HMODULE locale = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    OvCallLog log;
    auto* viewer = KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>();
    // The viewer keeps plain pointers to both mediators. As locals they last until the function
    // returns, which is after the viewer's Release.
    ContentThumbnailMediator thumbs;
    ContentListMediator list;
    viewer->mediatorList = {&thumbs, &list};
    viewer->locale = locale;
    if (in.next() % 2 == 0)
        viewer->configDir = L"" OV_MODULE_FOLDER "/";
    viewer->classic = in.next() % 4 == 0;
    viewer->documentName = L"C:\\a/b.c.kvt";
    std::vector<std::unique_ptr<RecordingSection>> sections;
    std::vector<std::unique_ptr<KVTToolkit::KVTSection>> toolkit;
    RecordingDocumentEditor editor(log, "editor");
    viewer->editor = static_cast<EnsembleEditor*>(&editor);
    {
        // The inner scope ends the processor while the viewer, the mediators and the sections
        // still exist, so its teardown can still reach them.
        auto processor = std::make_unique<ContentBrowserProcessor>();
        processor->setViewer(static_cast<IEnsembleViewer*>(viewer));
        std::vector<std::unique_ptr<KVTTest::PaneProbe>> panes;
        for (int step = 0; step < 64 && !in.empty(); ++step) {
            // Two bytes are taken for each step, whether or not the operation uses the name. Only
            // the six names s0 to s5 occur, so collisions come quickly.
            const unsigned op = in.next();
            const std::wstring name = L"s" + std::to_wstring(in.next() % 6);
            switch (op % 12) {
            case 0:
            case 1: { // a new stand-in (names collide) and its announcement
                const unsigned shape = in.next();
                const wchar_t* type = Type(shape);
                std::unique_ptr<RecordingSection> made;
                // The names are plain ASCII, so narrowing each unit loses nothing.
                const std::string id(name.begin(), name.end());
                if (shape % 3 == 0) {
                    auto sheet = std::make_unique<RecordingLaminaSection>(log, id, Order(in.next()));
                    auto* paper = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
                    // The width is NaN, infinite, or between 0 and 3e10, which strains whatever
                    // computes a size or a ratio from it.
                    paper->width = Order(in.next()) * 1e10;
                    paper->units = static_cast<LONG>(in.next() % 4);
                    sheet->paperObject = static_cast<IOvPaper*>(paper);
                    made = std::move(sheet);
                } else {
                    made = std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(type), Order(in.next()));
                    made->animated = shape % 2 == 0;
                }
                // Zero to four ampersands, the character that Windows controls take as a mnemonic
                // prefix.
                made->title = KVTCore::KVTString(std::wstring(in.next() % 5, L'&').c_str());
                // A third of the values give a real PNG, a third raw bytes and a third no
                // thumbnail.
                const unsigned thumb = in.next();
                if (thumb % 3 == 0) {
                    const int side = 1 + static_cast<int>(in.next() % 5);
                    // Both dimensions are at least 1. The multiplication repeats the byte three
                    // times: 0x12 gives 0x121212.
                    made->held().thumbnailBytes = KVTTest::MakePng(1 + static_cast<int>(thumb % 7), side, thumb * 0x10101u);
                    made->thumbnailInStream = true;
                } else if (thumb % 3 == 1) {
                    // The count, 0 to 15, is read before the bytes. The stream is marked present
                    // even when the count is 0, so an empty thumbnail is covered as well.
                    for (unsigned i = in.next() % 16; i > 0; --i)
                        made->held().thumbnailBytes.push_back(static_cast<std::uint8_t>(in.next()));
                    made->thumbnailInStream = true;
                }
                if (shape % 5 == 0) {
                    auto section = std::make_unique<KVTToolkit::KVTSection>(
                        KVTCore::KVTString(type), KVTCore::KVTString(name.c_str()), KVTCore::KVTString("t"), nullptr);
                    section->addProperty(KVTCore::KVTString("_Label"), KVTCore::KVTString(in.next() % 2 ? "L" : ""),
                                         KVTCore::KVTString(), KVTCore::KVTString(), KVTCore::KVTString());
                    section->addProperty(KVTCore::KVTString("_LabelIconResourceID"), KVTCore::KVTString("none"),
                                         KVTCore::KVTString(), KVTCore::KVTString(), KVTCore::KVTString());
                    made->givenToolkitSection = section.get();
                    toolkit.push_back(std::move(section));
                }
                // Set before the section is announced, so that the failure is in place when the
                // announcement is handled.
                if (in.next() % 7 == 0)
                    made->fail("getOrder");
                // The plain pointer must be taken before the move below empties `made`, and the
                // section must be in the viewer's list before the update names it.
                viewer->sections.push_back(made.get());
                sections.push_back(std::move(made));
                viewer->updateNamed(L"SECTION", name.c_str());
                break;
            }
            case 2:
                // The name may belong to no section, to one already listed, or to several.
                viewer->updateNamed(L"SECTION", name.c_str());
                break;
            case 3:
                viewer->updateNamed(L"SECTIONS", L"");
                break;
            case 4:
                viewer->updateNamed(L"THUMBNAIL", name.c_str());
                break;
            case 5:
                viewer->beginLoad(L"DOCUMENT");
                break;
            case 6:
                // Nothing pairs this with a beginLoad, so ends without a begin occur too.
                viewer->endLoad(in.next() % 2 ? L"DOCUMENT" : L"SECTION", name.c_str());
                break;
            case 7: { // a pane attaches (and refreshes), or one leaves
                static const char* const classes[] = {"CSheetListCtrl", "CThumbnailCtrl", "CEditorSheetListCtrl"};
                // With no pane to remove, the step adds one instead.
                if (in.next() % 3 == 0 && !panes.empty())
                    panes.pop_back();
                else {
                    panes.push_back(std::make_unique<KVTTest::PaneProbe>(classes[in.next() % 3]));
                    panes.back()->join(static_cast<IEnsembleViewer*>(viewer));
                }
                break;
            }
            case 8:
                list.refresh();
                thumbs.refresh();
                break;
            case 9: { // activate or pick what is there
                std::vector<ContentBrowserItem*> all;
                // The pointers are copied out so that one can be chosen by number.
                for (const auto& [order, item] : processor->items())
                    all.push_back(item);
                if (all.empty())
                    break;
                ContentBrowserItem* item = all[in.next() % all.size()];
                // A pick is only queued here; a later step deletes or processes what has gathered.
                if (in.next() % 2 == 0)
                    processor->activate(item);
                else
                    processor->contentPickSet().push_back(item);
                break;
            }
            case 10:
                if (in.next() % 2 == 0)
                    processor->deleteContent();
                else
                    processor->processPicks();
                break;
            case 11:
                viewer->unload(in.next() % 3 == 0 ? L"VIEWER" : L"DOCUMENT");
                // If the unload left the processor without a viewer, half the time it gets it
                // back; otherwise the following steps run against a detached processor.
                if (processor->viewer() == nullptr && in.next() % 2 == 0)
                    processor->setViewer(static_cast<IEnsembleViewer*>(viewer));
                break;
            }
            // Checked before the posted work runs, so the containers must agree as soon as the
            // event returns, not only once the queue is empty.
            Invariants(*processor, list, thumbs);
            for (const auto& pane : panes)
                check(pane->lastItems == nullptr || pane->lastItems == &processor->items());
            viewer->drainPosts();
        }
        // The panes leave while the processor whose items they were shown still exists.
        panes.clear();
    }
    viewer->Release();
    return 0;
}
