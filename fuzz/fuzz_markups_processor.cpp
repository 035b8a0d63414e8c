// Bytes drive the markups processor: markups whose creation and
// modification times (valid, offset, invalid, empty) and labels come from
// the bytes, created, modified and deleted in sections of random plot
// orders (handle 0 and the empty href among them), section renames and
// deletions, selections, picks, delete requests the sheets answer, whole
// builds and unloads. After every step each section's rows are in order,
// only last children carry the last-child flag, both maps equal the tree
// and the pane's root is the processor's.

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "EnsembleViewer/ui/framework/MarkupsProcessor.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "platform/com/ClassRegistry.h"

#include "tests/support/TestViewer.h"

#include "FuzzBytes.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace OvUiFramework;
using ObjectFramework::ObjectHandle;

namespace {

// Uses one byte per call, taken modulo the number of choices, so the list must not be empty. With
// three choices, byte 11 gives index 2. The result is a copy, so it outlives the list.
std::string Pick(FuzzBytes& in, std::initializer_list<const char*> choices)
{
    const unsigned at = in.next() % static_cast<unsigned>(choices.size());
    return *(choices.begin() + at);
}

std::string Time(FuzzBytes& in)
{
    // The choices mix equal instants with unequal ones: 10:00 at +05:30 is 04:30Z, so those two
    // texts differ but tie in time. Month 13 looks like a date and is out of range, while
    // "yesterday" has no date form at all.
    return Pick(in, {"2006-11-09T10:00:00.000", "2006-11-09T09:00:00.000", "2006-11-09T10:00:00.000Z",
                     "2006-11-09T10:00:00.000+05:30", "2006-11-09T04:30:00.000Z", "yesterday", "",
                     "1969-12-31T23:59:59.000", "2006-13-09T10:00:00.000"});
}

std::string Label(FuzzBytes& in)
{
    std::string label;
    // Zero to two pieces. The line breaks are written as character references because an XML
    // reader turns a raw line break in an attribute into a space, and the label would then lose
    // it.
    for (unsigned count = in.next() % 3; count > 0; --count)
        label += Pick(in, {"a", "b", "&#10;", "&#13;", " ", "\xc3\xa9"});
    return label;
}

// One object definition whose instances are the markups.
struct Markups {
    explicit Markups(FuzzBytes& in)
    {
        // One to six markups. Each statement below reads its bytes in a fixed order, so the same
        // input builds the same document.
        const unsigned count = 1 + in.next() % 6;
        std::string document = "<ObjectDefinition><Instances>";
        for (unsigned i = 0; i < count; ++i) {
            document += "<Instance id=\"m" + std::to_string(i) + "\" nodes=\"" + std::to_string(in.next() % 3) +
                        "\"><Properties>";
            document += "<Property name=\"Created\" value=\"" + Time(in) + "\" category=\"\"/>";
            document += "<Property name=\"Modified\" value=\"" + Time(in) + "\" category=\"\"/>";
            document += "<Property name=\"Label\" value=\"" + Label(in) + "\" category=\"\"/>";
            document += "<Property name=\"Status\" value=\"" + Pick(in, {"Done", "Question", "x"}) +
                        "\" category=\"\"/>";
            document += "<Property name=\"_view\" value=\"V\" category=\"hidden\"/>";
            document += "</Properties></Instance>";
        }
        document += "</Instances></ObjectDefinition>";
        KVTCore::KVTBufferInputStream stream(document.data(), document.size());
        KVTToolkit::KVTXMLParseLoop::parse(definition, stream);
        // Looks the instances up again by the ids just written, m0 upwards. An id the definition
        // does not hold is skipped, so there may be fewer observables than count, or none.
        for (unsigned i = 0; i < count; ++i)
            if (KVTToolkit::KVTDefinedObjectInstance* instance =
                    definition.findInstance(KVTCore::KVTString(("m" + std::to_string(i)).c_str())))
                observables.push_back(
                    std::make_unique<ObjectFramework::ObservableLegacyInstance>(instance, KVTCore::KVTString(L"R")));
    }
    // 0 now and then.
    ObjectHandle handle(unsigned b) const
    {
        // The empty test must come first, since the modulo below would divide by zero. With six
        // observables, b = 8 gives 0 and b = 9 gives the handle of index 3.
        if (observables.empty() || b % 8 == 0)
            return 0;
        return ObjectFramework::OvObjectHandle(observables[b % observables.size()].get());
    }
    // Declared before the observables so that it is destroyed after them: they are built on
    // instances found in it.
    KVTToolkit::KVTObjectDefinition definition{nullptr};
    std::vector<std::unique_ptr<ObjectFramework::ObservableLegacyInstance>> observables;
};

// One byte value in five gives NaN, which compares false with everything; the rest give 0, 1 or 2,
// so three sections often tie. Byte 5 is NaN, 6 is 0 and 7 is 1.
double Order(unsigned b)
{
    return b % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(b % 3);
}

// Run after every step. A pane without a root is accepted at any time, but a root other than the
// processor's is not.
void Check(MarkupsProcessorImpl& processor, MarkupsMediator& mediator)
{
    FuzzCheck(processor.consistent());
    FuzzCheck(mediator.root() == processor.root() || mediator.root() == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so COM is initialized on this thread once and not again for each input.
    static const HRESULT apartment = CoInitialize(nullptr);
    (void)apartment;
    FuzzBytes in(data, size);
    // Takes its bytes before the sections and steps do, and outlives the processor, which is
    // handed handles made from these observables.
    Markups markups(in);
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    auto* viewer = KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>();
    MarkupsMediator mediator;
    ObjectFramework::ObjectObserverImpl observer;
    RecordingPresenter sheets(log, "sheets");
    // The viewer gets plain addresses of locals. They stay valid because the viewer is released at
    // the end of the function, before those locals go.
    viewer->mediatorList.push_back(&mediator);
    viewer->observer = &observer;
    viewer->presenters[L"com.orvane.kvt.lamina"] = &sheets;
    for (int i = 0; i < 3; ++i) {
        sections.push_back(std::make_unique<RecordingSection>(log, "S" + std::to_string(i + 1),
                                                              KVTCore::KVTString(L"com.orvane.kvt.lamina"),
                                                              Order(in.next())));
        sections.back()->title = KVTCore::KVTString(i == 1 ? L"two\nlines" : L"");
        viewer->sections.push_back(sections.back().get());
    }
    viewer->sectionObject = sections[0]->script();
    // Gives the empty href or S1 to S4, though the sections end at S3, so one name matches no
    // section. For example, b = 7 is empty, b = 3 is S4 and b = 4 is S1.
    const auto href = [&](unsigned b) {
        return b % 7 == 0 ? KVTCore::KVTString() : KVTCore::KVTString(("S" + std::to_string(1 + b % 4)).c_str());
    };
    {
        // Held by pointer so that it can be destroyed while the viewer and the pane still exist,
        // which the last check needs.
        auto processor = std::make_unique<MarkupsProcessorImpl>();
        processor->setViewer(static_cast<IEnsembleViewer*>(viewer));
        while (!in.empty()) {
            const unsigned op = in.next() % 13;
            // Read for every operation, even those that ignore them, so each step takes three
            // bytes and the steps after it stay aligned.
            const unsigned a = in.next(), b = in.next();
            switch (op) {
            case 0:
            case 1:
                sheets.reportMarkup(RecordingPresenter::MarkupReport::Created, markups.handle(a), href(b));
                break;
            case 2:
                sheets.reportMarkup(RecordingPresenter::MarkupReport::Modified, markups.handle(a), href(b));
                break;
            case 3:
                sheets.reportMarkup(RecordingPresenter::MarkupReport::Deleted, markups.handle(a), href(b));
                break;
            case 4:
                // The section stays in the vector here after a DELETE, so later steps can still
                // load into it, rename it or delete it again.
                viewer->sectionUpdate(b % 2 == 0 ? L"RENAME" : L"DELETE", sections[a % 3]->script());
                break;
            case 5: {
                // Handle 0 is filtered out of both sets below, so either can be empty: b = 8 sends
                // a selection message that is switched on but has nothing picked.
                const ObjectFramework::ObjectHandleSet changed{markups.handle(a)}, selection{markups.handle(b)};
                ObjectFramework::ObjectHandleSet objects, picked;
                for (ObjectHandle handle : changed)
                    if (handle != 0)
                        objects.insert(handle);
                for (ObjectHandle handle : selection)
                    if (handle != 0)
                        picked.insert(handle);
                ObjectsSelectionChangedMessage message(b % 2 == 0, &objects, &picked, 0, false);
                DispatchToHandlers(message, observer.dispatcher());
                break;
            }
            case 6:
            case 7: {
                // Picks of rows the pane shows: the pick set is refilled
                // from the live tree, as the pane does under the lock.
                processor->pickSet().clear();
                // The exclusive or with a makes different steps pick different rows from the same
                // tree.
                for (const auto& [handle, row] : processor->markupRows())
                    if ((handle ^ a) % 3 == 0)
                        processor->pickSet().push_back(row);
                for (const auto& [name, row] : processor->sectionRows())
                    if (b % 2 == 0)
                        processor->pickSet().push_back(row);
                // Both operations start from the same pick set. The delete names its first row, so
                // it is left out when nothing was picked.
                if (op == 6)
                    processor->processPicks();
                else if (!processor->pickSet().empty())
                    processor->deleteMarkups(processor->pickSet().front());
                break;
            }
            case 8:
                // The held list grows from step to step and is never emptied here, so a later
                // build can meet the same handle twice, or 0.
                sections[a % 3]->hasMarkupList = true;
                sections[a % 3]->held().markups.push_back(markups.handle(b));
                viewer->endLoad(L"DOCUMENT");
                break;
            case 9:
                viewer->unload(L"DOCUMENT");
                break;
            case 10:
                // The state lasts until another step of this kind clears it, so any operation may
                // run while the viewer is aborting.
                if (a % 2 == 0)
                    viewer->state.set(OvViewerAborting);
                else
                    viewer->state.clear(OvViewerAborting);
                break;
            case 11:
                viewer->sectionObject = b % 4 == 0 ? nullptr : sections[a % 3]->script();
                break;
            default:
                // Processes a pick set with no rows in it.
                processor->pickSet().clear();
                processor->processPicks();
                break;
            }
            Check(*processor, mediator);
        }
        // Destroyed without an unload: the pane lets go of the tree.
        processor.reset();
        FuzzCheck(mediator.root() == nullptr);
    }
    // Comes after the processor is gone, since the processor was given this viewer.
    viewer->Release();
    return 0;
}
