#include "tests/support/PngPixels.h"
#include "support/OpenedPackage.h"

#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/ui/support/ObserverProbe.h"

#include <memory>
#include <string>
#include <vector>

using namespace KVTTest;
using ObjectFramework::ObjectHandleSet;
using ObjectFramework::OvObjectHandle;

namespace {

using KVTPlatform::WidePath;

// A control in a frame that opens a package of two sheets and a model
// through the stand-in presenters, with a probe on its observer's
// dispatcher and objects to pick: two that are not graphics, two that are.
struct Observing : WindowFixture {
    PackageScratch::ScratchFolder folder;
    std::wstring package;
    std::unique_ptr<ObserverProbe> probe;
    ObjectFramework::ObservableContentElement element{nullptr, nullptr}, otherElement{nullptr, nullptr};
    ObjectFramework::ObservableGraphics graphics{KVTCore::KVTString(L"g1")}, otherGraphics{KVTCore::KVTString(L"g2")};
    ObjectFramework::ObjectHandle e = OvObjectHandle(&element), e2 = OvObjectHandle(&otherElement);
    ObjectFramework::ObjectHandle g = OvObjectHandle(&graphics), g2 = OvObjectHandle(&otherGraphics);

    Observing()
    {
        package = WidePath(folder.file("three.kvt"));
        PackageBuilder().section("S1", LaminaType).section("S2", LaminaType).section("M1", CorpusType).write(folder.file("three.kvt"));
        KVTVariant name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(L"three");
        host->viewer->PutProperty(13, &name);
        EXPECT_NE(create(), nullptr);
        Pump();
        probe = std::make_unique<ObserverProbe>(control->m_objectObserver.dispatcher());
    }
    ~Observing() override { probe.reset(); }

    ObjectFramework::ObjectObserver& observer() { return control->m_objectObserver; }
    // Opens the package and waits until its first sheet is shown and
    // everything its load posted was delivered.
    void open()
    {
        LoadListener(*this);
        KVTBstr path(package.c_str());
        ASSERT_EQ(control->put_SourcePath(path), S_OK);
        SettleOpen(*this);
        ASSERT_NE(control->m_currentSection, nullptr);
    }
    // Taken by parameters(): the settle after it waits for the switch's begin.
    std::optional<std::size_t> switched;
    void settle()
    {
        SettleSectionLoad(*this, switched);
        switched.reset();
    }
    // What a processor would send: a pick on a dispatcher of its own where
    // the observer's handlers are registered.
    void pick(const ObjectHandleSet& objects)
    {
        KVTApplicationFramework::KVTAppMessageDispatcher processor;
        observer().registerHandlers(processor);
        ObjectsPickedMessage message(objects, ObjectFramework::AnyView, true);
        DispatchToHandlers(message, processor);
        observer().unregisterHandlers(processor);
    }
    ObjectHandleSet selection()
    {
        const ObjectFramework::SelectedObjectAttribute selected;
        return observer().getObjects(&selected, ObjectFramework::AnyView);
    }
    HRESULT parameters(const wchar_t* text)
    {
        KVTBstr value(text);
        switched = SwitchMark(*this);
        return control->put__ViewerParams(value);
    }
    RecordingSection& section(const wchar_t* id)
    {
        auto* found = dynamic_cast<RecordingSection*>(control->FindSection(id));
        EXPECT_NE(found, nullptr);
        return *found;
    }
    std::string currentId()
    {
        KVTCore::KVTString id;
        if (control->m_currentSection != nullptr)
            control->m_currentSection->getId(id);
        const std::wstring text = static_cast<const wchar_t*>(id);
        return std::string(text.begin(), text.end());
    }
};

// A selection message as the probe writes it down (view 0, flag true).
ObserverChange Selection(bool selected, const ObjectHandleSet& selection, const ObjectHandleSet& objects)
{
    return ObserverChange::Selection(selected, selection, objects, ObjectFramework::AnyView, true);
}

std::vector<std::string> Texts(const std::vector<ObserverChange>& changes)
{
    std::vector<std::string> out;
    for (const ObserverChange& change : changes)
        out.push_back(change.text());
    return out;
}

} // namespace

TEST_F(Observing, TheControlHandsOutTheObserverItIsBuiltWith)
{
    KVTComPtr<IEnsembleViewer> inner;
    ASSERT_EQ(control->QueryInterface(IID_IEnsembleViewer, inner.outVoid()), S_OK);
    EXPECT_EQ(inner->objectObserver(), &control->m_objectObserver);
    EXPECT_EQ(control->m_objectObserver.kindCount(), 0u);
    EXPECT_TRUE(control->m_objectObserver.objectStates().empty());
}

TEST_F(Observing, ACompletedLoadPicksTheSelectionAgainWithoutItsGraphics)
{
    open();
    // Nothing selected: the first sheet's completion sent nothing.
    EXPECT_EQ(Texts(probe->changes), std::vector<std::string>{});
    pick({e, g});
    probe->clear();
    ASSERT_EQ(parameters(L"section=S2"), S_OK);
    settle();
    EXPECT_EQ(currentId(), "S2");
    EXPECT_EQ(Texts(probe->changes), Texts({Selection(false, {e}, {g})}));
    EXPECT_EQ(selection(), (ObjectHandleSet{e}));
    // Unchanged: the listeners hear the selection once more for the section.
    probe->clear();
    ASSERT_EQ(parameters(L"section=M1"), S_OK);
    settle();
    EXPECT_EQ(currentId(), "M1");
    EXPECT_EQ(Texts(probe->changes), Texts({Selection(true, {e}, {e})}));
    EXPECT_FALSE(log.lines().empty());
    // The model's view was put back before the selection.
    bool restored = false;
    for (const std::string& line : log.lines())
        restored = restored || line == "M1.restoreView";
    EXPECT_TRUE(restored);
}

TEST_F(Observing, TheSelectParameterAddsWhatTheSectionResolvesInOnePick)
{
    open();
    pick({e});
    section(L"S2").held().selectable[L"o1"] = {e2, g2};
    probe->clear();
    ASSERT_EQ(parameters(L"section=S2&select=o1"), S_OK);
    settle();
    EXPECT_EQ(Texts(probe->changes), Texts({Selection(true, {e, e2, g2}, {e2, g2})}));
    EXPECT_EQ(control->m_parameterStrings[0], nullptr);

    // A text the section does not resolve: the graphics of the section left
    // are still dropped.
    probe->clear();
    ASSERT_EQ(parameters(L"section=S1&select=none"), S_OK);
    settle();
    EXPECT_EQ(Texts(probe->changes), Texts({Selection(false, {e, e2}, {g2})}));

    // Nothing dropped, nothing resolved: sent again.
    probe->clear();
    ASSERT_EQ(parameters(L"section=S2&select=none"), S_OK);
    settle();
    EXPECT_EQ(Texts(probe->changes), Texts({Selection(true, {e, e2}, {e, e2})}));
    std::vector<std::string> asked;
    for (const std::string& line : log.lines())
        if (line.find(".findObjects ") != std::string::npos)
            asked.push_back(line);
    EXPECT_EQ(asked, (std::vector<std::string>{"S2.findObjects o1", "S1.findObjects none", "S2.findObjects none"}));
}

TEST_F(Observing, AListenerThatThrowsDoesNotStopTheControl)
{
    open();
    pick({e, g});
    probe->onChange = [](const ObserverChange&) {
        throw KVTCore::KVTUnexpectedException(L"listener", "Observing::listener", L"ControlObserverTest", __LINE__);
    };
    ASSERT_EQ(parameters(L"section=S2"), S_OK);
    settle();
    probe->onChange = nullptr;
    EXPECT_EQ(currentId(), "S2");
    // The record stays as far as it got: the graphics object was dropped.
    EXPECT_EQ(selection(), (ObjectHandleSet{e}));
    probe->clear();
    ASSERT_EQ(parameters(L"section=S1"), S_OK);
    settle();
    EXPECT_EQ(Texts(probe->changes), Texts({Selection(true, {e}, {e})}));
}

TEST_F(Observing, AnotherDocumentStartsWithNothingRecorded)
{
    open();
    pick({e, e2});
    const ObjectFramework::TransparentObjectAttribute transparent;
    EXPECT_FALSE(control->m_objectObserver.objectStates().empty());
    probe->clear();
    open();
    EXPECT_TRUE(selection().empty());
    EXPECT_TRUE(control->m_objectObserver.objectStates().empty());
    EXPECT_TRUE(observer().getObjects(&transparent, 5).empty());
    // Forgetting is silent, and the new sheet's completion had nothing to pick.
    EXPECT_EQ(Texts(probe->changes), std::vector<std::string>{});
}
