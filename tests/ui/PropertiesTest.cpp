// The property panes' mediators and the host's property collection and
// rows they carry.

#include "EnsembleViewer/shell/HostPropertyList.h"
#include "EnsembleViewer/ui/properties/PropertyMediators.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "kvt/package/Property.h"
#include "platform/com/ClassRegistry.h"

#include "tests/support/TestViewer.h"
#include "tests/ui/support/MediatorViewer.h"
#include "tests/ui/support/PaneProbe.h"
#include "tests/ui/support/PropertyFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace OvUiFramework;
using KVTTest::PaneProbe;
using KVTTest::TestViewer;

namespace {

using Viewer = KVTTest::MediatorViewer;

// Creates a COM object of the given class and returns it in a smart pointer, which is empty if
// creation failed. The class registration is repeated on each call and has to succeed each time.
template <class I>
KVTComPtr<I> Make(REFCLSID clsid)
{
    // The tests run on one thread; its apartment lasts the run.
    static const HRESULT apartment = CoInitialize(nullptr);
    // The static exists once per interface type, so CoInitialize runs once for rows and again for
    // collections. The second call answers S_FALSE, which still counts as success.
    EXPECT_TRUE(SUCCEEDED(apartment));
    EXPECT_TRUE(SUCCEEDED(OvRegisterPropertyListStandIns()));
    I* made = nullptr;
    EXPECT_TRUE(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::InterfaceId,
                                           reinterpret_cast<void**>(&made))));
    // The smart pointer takes a reference of its own, after which the one from creation is given
    // back. Releasing first would destroy the object.
    KVTComPtr<I> held(made);
    if (made != nullptr)
        made->Release();
    return held;
}

using KVTTest::Take;

// The string passed in remains the caller's, as usual for COM input arguments, so it is freed here
// once the row has been named.
KVTComPtr<IOvPropertyRow> RowNamed(const wchar_t* name)
{
    auto row = Make<IOvPropertyRow>(CLSID_OvPropertyRow);
    BSTR text = SysAllocString(name);
    EXPECT_TRUE(SUCCEEDED(row->put_Name(text)));
    SysFreeString(text);
    return row;
}

// Tells two failures apart: "(none)" means there is no object at that position, "(no row)" means
// the object there does not offer the row interface.
std::wstring NameAt(IOvPropertyCollection* list, LONG at)
{
    VARIANT item;
    VariantInit(&item);
    if (FAILED(OvUiFramework::OvItemAt(list, at, &item)) || item.vt != VT_DISPATCH)
        return L"(none)";
    IOvPropertyRow* row = nullptr;
    std::wstring name = L"(no row)";
    if (SUCCEEDED(item.pdispVal->QueryInterface(IID_IOvPropertyRow, reinterpret_cast<void**>(&row)))) {
        BSTR text = nullptr;
        row->get_Name(&text);
        name = Take(text);
        row->Release();
    }
    // Gives up the reference the item came with; the row reference from QueryInterface is released
    // separately above.
    VariantClear(&item);
    return name;
}

HRESULT Add(IOvPropertyCollection* list, IOvPropertyRow* row, const wchar_t* key)
{
    BSTR text = SysAllocString(key);
    // The result is kept so that the key can be freed whether or not the row was accepted.
    const HRESULT hr = list->Add(row, text);
    SysFreeString(text);
    return hr;
}

} // namespace

TEST(PropertyMediators, PanesPairAndListsAreHeldAndRelayed)
{
    Viewer v;
    auto* object = v.add<ObjectPropertiesMediator>();
    auto* markup = v.add<MarkupPropertiesMediator>();
    auto* section = v.add<SectionPropertiesMediator>();
    // Panes are matched to mediators by class name. Markup serves both its plain and its editor
    // pane, the object mediator has no editor pane, and a name in lower case does not match.
    const std::pair<const char*, OvUiMediator*> cases[] = {
        {"CObjectPropertiesCtrl", object},         {"CMarkupPropertiesCtrl", markup},
        {"CEditorMarkupPropertiesCtrl", markup},   {"CSectionPropertiesCtrl", section},
        {"CEditorObjectPropertiesCtrl", nullptr},  {"cobjectpropertiesctrl", nullptr},
    };
    for (const auto& [name, expected] : cases) {
        PaneProbe pane(name);
        EXPECT_EQ(pane.join(v.internal()), expected != nullptr) << name;
        EXPECT_EQ(pane.mediator(), expected) << name;
    }

    // Joining asks for what is held: nothing yet, so null.
    PaneProbe pane("CSectionPropertiesCtrl");
    ASSERT_TRUE(pane.join(v.internal()));
    ASSERT_EQ(pane.seen, std::vector<std::string>{"properties(null)"});
    KVTApplicationFramework::KVTAppMessageDispatcher processor;
    // Has to come before the dispatch below, which reaches the mediator through this dispatcher.
    section->registerHandlers(processor);
    auto list = Make<IOvPropertyCollection>(CLSID_OvPropertyCollection);
    {
        PropertiesUpdatedMessage update(list.get());
        DispatchToHandlers(update, processor);
    }
    // The mediator's reference keeps the list after the message went.
    EXPECT_EQ(section->properties(), list.get());
    EXPECT_EQ(pane.properties, list.get());
    IUnknown* raw = list.get();
    raw->AddRef();
    // AddRef is there just to read the count: it rises to 3 and Release reports 2, one for the
    // local list and one for the mediator. The pane sees the same pointer but holds no reference.
    EXPECT_EQ(raw->Release(), 2u);
    pane.mediator()->refresh();
    EXPECT_EQ(pane.seen.back(), "properties");

    AppShutdownMessage shutdown;
    DispatchToHandlers(shutdown, processor);
    EXPECT_EQ(pane.seen.back(), "app-shutdown");
    EXPECT_EQ(section->properties(), nullptr);
    raw->AddRef();
    // Shutdown made the mediator let go, so the local list holds the last reference.
    EXPECT_EQ(raw->Release(), 1u);
    pane.mediator()->refresh();
    EXPECT_EQ(pane.seen.back(), "properties(null)");
    // The dispatcher is destroyed before the viewer that was declared ahead of it, so the handlers
    // are taken out while both still exist.
    section->unregisterHandlers(processor);

    // The markup mediator carries the ids of what it shows.
    markup->markupID() = KVTCore::KVTString(L"R12");
    markup->sectionID() = KVTCore::KVTString(L"S2");
    // Written through the mediator and read back through the provider interface, which shows that
    // both give the same ids.
    MarkupIDProvider& ids = *markup;
    EXPECT_EQ(ids.markupID(), KVTCore::KVTString(L"R12"));
    EXPECT_EQ(ids.sectionID(), KVTCore::KVTString(L"S2"));
    EXPECT_EQ(markup->changeProcessor(), nullptr);
}

TEST(HostPropertyList, RowsByIndexAndKeyAndAppended)
{
    auto list = Make<IOvPropertyCollection>(CLSID_OvPropertyCollection);
    ASSERT_TRUE(SUCCEEDED(list->Initialize(-1)));
    // The temporary row pointer ends with this statement, so the collection must keep its own
    // reference for the later reads to work.
    ASSERT_TRUE(SUCCEEDED(Add(list.get(), RowNamed(L"Author").get(), L"General")));
    ASSERT_TRUE(SUCCEEDED(Add(list.get(), RowNamed(L"Notes").get(), L"General")));
    ASSERT_TRUE(SUCCEEDED(Add(list.get(), RowNamed(L"Paper").get(), L"Paper")));
    LONG count = 0;
    ASSERT_TRUE(SUCCEEDED(list->get_Count(&count)));
    EXPECT_EQ(count, 3);
    // Positions count from one: with three rows, 1 and 3 are valid, while 0 and 4 yield nothing.
    EXPECT_EQ(NameAt(list.get(), 1), L"Author");
    EXPECT_EQ(NameAt(list.get(), 3), L"Paper");
    EXPECT_EQ(NameAt(list.get(), 0), L"(none)");
    EXPECT_EQ(NameAt(list.get(), 4), L"(none)");
    BSTR key = nullptr;
    ASSERT_TRUE(SUCCEEDED(list->Key(2, &key)));
    EXPECT_EQ(Take(key), L"General");
    // A key shared by two rows finds the first.
    IDispatch* found = nullptr;
    BSTR general = SysAllocString(L"General");
    ASSERT_TRUE(SUCCEEDED(list->ItemByKey(general, &found)));
    SysFreeString(general);
    IOvPropertyRow* row = nullptr;
    ASSERT_TRUE(SUCCEEDED(found->QueryInterface(IID_IOvPropertyRow, reinterpret_cast<void**>(&row))));
    BSTR name = nullptr;
    row->get_Name(&name);
    EXPECT_EQ(Take(name), L"Author");
    row->Release();
    found->Release();

    auto front = Make<IOvPropertyCollection>(CLSID_OvPropertyCollection);
    ASSERT_TRUE(SUCCEEDED(Add(front.get(), RowNamed(L"Title").get(), L"Title")));
    // The appended rows follow the existing one, so Title, Author, Notes and Paper make four, and
    // the rows bring their keys along.
    ASSERT_TRUE(SUCCEEDED(front->Append(list.get())));
    ASSERT_TRUE(SUCCEEDED(front->get_Count(&count)));
    ASSERT_EQ(count, 4);
    EXPECT_EQ(NameAt(front.get(), 1), L"Title");
    EXPECT_EQ(NameAt(front.get(), 4), L"Paper");
    ASSERT_TRUE(SUCCEEDED(front->Key(4, &key)));
    EXPECT_EQ(Take(key), L"Paper");
}

TEST(HostPropertyList, RowsFromRecordsAndFailuresOnRequest)
{
    KVTToolkit::KVTProperty record(KVTCore::KVTString(L"Status"), KVTCore::KVTString(L"Question"),
                                   KVTCore::KVTString(L""), KVTCore::KVTString(L"string"),
                                   KVTCore::KVTString(L"mm"));
    auto row = Make<IOvPropertyRow>(CLSID_OvPropertyRow);
    VARIANT byRef;
    VariantInit(&byRef);
    // The variant carries the bare address of the record, which therefore has to be alive while
    // Initialize runs.
    byRef.vt = VT_BYREF;
    byRef.byref = &record;
    ASSERT_TRUE(SUCCEEDED(row->Initialize(byRef)));
    BSTR text = nullptr;
    row->get_Value(&text);
    EXPECT_EQ(Take(text), L"Question");
    row->get_Units(&text);
    EXPECT_EQ(Take(text), L"mm");
    row->get_Category(&text);
    EXPECT_EQ(Take(text), L"");
    VARIANT other;
    VariantInit(&other);
    // An empty variant refers to no record and is refused with an error instead of producing a
    // blank row.
    EXPECT_EQ(row->Initialize(other), E_INVALIDARG);
    // A text never set reads as null.
    auto fresh = Make<IOvPropertyRow>(CLSID_OvPropertyRow);
    fresh->get_Value(&text);
    EXPECT_EQ(text, nullptr);

    // The second call from now fails, the others answer.
    OvFailPropertyListCall(2);
    EXPECT_TRUE(SUCCEEDED(row->get_Name(&text)));
    SysFreeString(text);
    EXPECT_EQ(row->get_Name(&text), E_FAIL);
    EXPECT_TRUE(SUCCEEDED(row->get_Name(&text)));
    SysFreeString(text);
    // Creation counts as a call.
    OvFailPropertyListCall(1);
    IOvPropertyCollection* made = nullptr;
    // Called directly because Make expects creation to succeed. The out pointer must stay null on
    // failure.
    EXPECT_EQ(CoCreateInstance(CLSID_OvPropertyCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyCollection,
                               reinterpret_cast<void**>(&made)),
              E_FAIL);
    EXPECT_EQ(made, nullptr);
    // Leaves no failure pending for the tests that run afterwards.
    OvFailPropertyListCall(0);
}
