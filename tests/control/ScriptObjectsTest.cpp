/*
 * Drives the objects the control gives to scripts: proxies for a command, a document and a page,
 * and the collections that look them up by position or name. A proxy is created on its target,
 * queried for its typed interface and called, and the test then checks the target's own fields or
 * the returned code. Much of the checking concerns lifetimes: a script may keep a proxy after its
 * target, its parent or the control's cache has let go, and it must then answer with a set code
 * instead of reaching the old target. Tests of sections fill the control's maps through a local
 * fixture, which has to end before the control is released.
 */
#include "support/ControlFixture.h"
#include "tests/control/support/Variants.h"

#include "EnsembleViewer/control/automation/ApiSuppliers.h"
#include "EnsembleViewer/control/automation/Proxies.h"
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/shell/commands/Commands.h"
#include "platform/registry/Registry.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The result of QueryInterface is not looked at: an unsupported interface and a null object both
// come back as a null pointer, so callers test the pointer before using it.
template <class I>
KVTComPtr<I> As(IUnknown* object)
{
    KVTComPtr<I> out;
    if (object != nullptr)
        object->QueryInterface(I::InterfaceId, out.outVoid());
    return out;
}

using KVTTest::Text;

// Collections count from 1, so Position(1) asks for the first item, while the suppliers behind
// them count from 0.
VARIANT Position(LONG at)
{
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = at;
    return v;
}

// The item of a collection as an object, or null.
KVTComPtr<IDispatch> ItemOf(IOvCollection* list, const VARIANT& index)
{
    KVTVariant value;
    // A failed lookup and a value that is no object both end as null, so an EXPECT_FALSE on the
    // result accepts either.
    if (FAILED(list->Item(index, &value)) || value.vt != VT_DISPATCH)
        return KVTComPtr<IDispatch>();
    return KVTComPtr<IDispatch>(value.pdispVal);
}

KVTComPtr<IDispatch> ItemNamed(IOvCollection* list, const wchar_t* name)
{
    // Held in a local so that the string lives until ItemOf has returned.
    KVTBstr key(name);
    return ItemOf(list, Text(key.get()));
}

// Uses EXPECT because an ASSERT macro can't be used in a function that returns a value. Callers
// check the returned pointer themselves.
KVTComPtr<IOvCommand> CommandProxyOn(MasterCommandMapEntry* entry)
{
    KVTComPtr<IDispatch> made;
    EXPECT_EQ(CreateCommandProxy(entry, made.out()), S_OK);
    return As<IOvCommand>(made.get());
}

// A control with its presenters (sheets, models, grid data) and sections.
struct Sections {
    // Gives the control one presenter for each of three kinds. They go into the control's own map,
    // and the destructor below does not take them out again.
    explicit Sections(COvEnsembleViewer* control) : control(control)
    {
        for (const wchar_t* kind : {L"com.orvane.kvt.lamina", L"com.orvane.kvt.corpus", L"com.orvane.kvt.Data"}) {
            auto* presenter = new RecordingPresenter(log, std::string(kind, kind + wcslen(kind)));
            presenter->kind = KVTCore::KVTString(kind);
            control->m_presenters.emplace(KVTCore::KVTString(kind), presenter);
        }
    }
    // Enters a section in four places: the owning vector, the map by name, the map by order and
    // the list of its presenter. The order value, not the order of the calls, decides the
    // position: S2 added with 2 and then S1 with 1 gives S1 first. The returned pointer is valid
    // as long as the fixture.
    RecordingSection* add(const char* id, const wchar_t* kind, double order, const wchar_t* title = L"")
    {
        // Each section has its own allocation, so the raw pointers in the maps stay good when the
        // vector grows.
        sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(kind), order));
        RecordingSection* section = sections.back().get();
        section->title = KVTCore::KVTString(title);
        {
            // Each map is filled under its own lock, and the braces release the first before the
            // second is taken.
            OvSectionMapLock<SectionMap> hold(control->m_sectionsByName);
            control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(id, id + strlen(id)).c_str()), section);
        }
        {
            OvSectionMapLock<OrderedSectionMap> hold(control->m_sectionsInOrder);
            control->m_sectionsInOrder.emplace(order, section);
        }
        // The kind must be one of the three from the constructor, since the presenter found here
        // is used without a check.
        static_cast<RecordingPresenter*>(control->m_presenters[KVTCore::KVTString(kind)])->sections.push_back(section);
        return section;
    }
    // The body runs before the members are destroyed, so the sections still exist while factories
    // and maps drop their pointers to them. The control must still be alive here, which is why
    // tests put the fixture in an inner block that closes before Release.
    ~Sections()
    {
        // The factories let go of the sections' script objects first.
        control->m_sectionFactory.clear();
        control->m_pageFactory.clear();
        control->m_pageSupplier.detach();
        OvSectionMapLock<SectionMap> names(control->m_sectionsByName);
        OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
    }
    // Borrowed: the fixture takes no reference.
    COvEnsembleViewer* control;
    OvCallLog log;
    // Declared after the log, so the sections, which were built with it, are destroyed before it.
    std::vector<std::unique_ptr<RecordingSection>> sections;
};

} // namespace

// The entry's address alone is not enough to plug the proxy. The same pointer typed as VT_BYREF |
// VT_I4 is accepted with S_OK, yet it leaves the proxy unplugged, and the calls after it give
// E_FAIL.
TEST(CommandProxy, PlugsOnlyOntoAnEntryByReference)
{
    ControlEnvironment environment;
    MasterCommandMapEntry entry;
    entry.enabled = 1;
    KVTComPtr<IOvCommand> proxy = CommandProxyOn(&entry);
    ASSERT_TRUE(proxy);
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(proxy->get_Enabled(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    KVTComPtr<IOvComProxy> plug = As<IOvComProxy>(proxy.get());
    VARIANT typed{};
    typed.vt = VT_BYREF | VT_I4;
    typed.byref = &entry;
    EXPECT_EQ(plug->put_Parent(typed), S_OK);
    EXPECT_EQ(proxy->get_Enabled(nullptr), E_INVALIDARG); // checked first
    EXPECT_EQ(proxy->get_Enabled(&on), E_FAIL);
    EXPECT_EQ(proxy->put_Visible(VARIANT_TRUE), E_FAIL);
}

// VARIANT_TRUE is -1, so putting 1 counts as false and clears the visible flag. A put of the
// toggled state overwrites the whole value: 6 becomes 2, where merging bits would have left 6, and
// so TriState reads false afterwards.
TEST(CommandProxy, PutsCountOnlyVariantTrueAndReplaceTheState)
{
    ControlEnvironment environment;
    MasterCommandMapEntry entry;
    entry.visible = 1;
    entry.state = 6;
    KVTComPtr<IOvCommand> proxy = CommandProxyOn(&entry);
    EXPECT_EQ(proxy->put_Visible(1), S_OK);
    EXPECT_EQ(entry.visible, 0);
    EXPECT_EQ(proxy->put_Toggled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(entry.state, 2u);
    VARIANT_BOOL on = VARIANT_TRUE;
    EXPECT_EQ(proxy->get_TriState(&on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    EXPECT_EQ(proxy->get_Toggled(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    entry.locked = 1;
    entry.enabled = 0;
    EXPECT_EQ(proxy->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(entry.enabled, 0); // a locked entry keeps its enabled flag
}

// Three stages of a document proxy: made without a document, plugged onto one, and left behind
// after that document is deleted. Having no document gives S_FALSE, while a nested proxy whose
// parent is gone gives E_FAIL.
TEST(DocumentProxy, WithoutADocumentAndAfterItsEnd)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    KVTComPtr<IDispatch> made;
    ASSERT_EQ(control->DocumentProxy(made.out()), S_OK);
    KVTComPtr<IOvDocument> empty = As<IOvDocument>(made.get());
    // A non-null marker, so that the null found afterwards proves the getter wrote to the out
    // pointer.
    IDispatch* pages = reinterpret_cast<IDispatch*>(0x1);
    EXPECT_EQ(empty->get_Pages(&pages), S_FALSE);
    EXPECT_EQ(pages, nullptr);
    KVTBstr path(L"/nowhere/package.kvt");
    EXPECT_EQ(empty->put_SourcePath(path.get()), S_FALSE);
    EXPECT_EQ(empty->get_Pages(nullptr), E_INVALIDARG);

    OvDocument* document = DocumentFactory::build(static_cast<IDocumentProgressCallback*>(nullptr), false);
    ASSERT_NE(document, nullptr);
    // Drops this reference to the first proxy, which is still held by empty, before out() receives
    // the second.
    made = KVTComPtr<IDispatch>();
    ASSERT_EQ(COvDocumentProxy::CreateDocumentProxy(document, control, made.out()), S_OK);
    KVTComPtr<IOvDocument> proxy = As<IOvDocument>(made.get());
    BSTR local = nullptr;
    EXPECT_EQ(proxy->get_SourcePath(&local), S_OK); // forwarded to the viewer
    SysFreeString(local);
    KVTBstr password(L"secret");
    EXPECT_EQ(proxy->put_Password(password.get()), S_OK);
    // The password put on the proxy ends up in the control's own parameter strings, at index 4.
    EXPECT_EQ(TextOf(control->m_parameterStrings[4]), L"secret");
    delete document; // its destruction unplugs the proxy
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED does not notice that
    // nothing was done. Getters also null their out value.
    EXPECT_EQ(proxy->put_SourcePath(path.get()), S_FALSE);
    EXPECT_EQ(proxy->put_Password(password.get()), S_FALSE);
    BSTR text = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(proxy->get_SourcePath(&text), S_FALSE);
    EXPECT_EQ(text, nullptr);
    IDispatch* properties = reinterpret_cast<IDispatch*>(0x1);
    EXPECT_EQ(proxy->get_Properties(&properties), S_FALSE);
    EXPECT_EQ(properties, nullptr);
    EXPECT_EQ(proxy->Load(), E_NOTIMPL);
    // The nested form passes on to the parent, and goes unplugged with it.
    KVTComPtr<IOvLaminaDocument> nested = As<IOvLaminaDocument>(proxy.get());
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->get_Pages(&pages), S_FALSE);
    EXPECT_EQ(nested->get_LocalFilePath(&text), E_NOTIMPL);
    // Both proxy and made hold the parent, so both must go before it ends. The nested object has
    // its own lifetime and does not keep the parent alive.
    proxy = KVTComPtr<IOvDocument>();
    made = KVTComPtr<IDispatch>();
    EXPECT_EQ(nested->get_Pages(&pages), E_FAIL);
    nested = KVTComPtr<IOvLaminaDocument>();
    empty = KVTComPtr<IOvDocument>();
    control->Release();
}

// The typed page interface and the nested one must agree on the same sheet: Order and PlotOrder
// both give the 4.5 it was built with. Later steps make single parts fail to see which answers
// survive.
TEST(PageProxy, ForwardsToASheetAndItsPrivateInterfaces)
{
    ControlEnvironment environment;
    OvCallLog log;
    RecordingSection sheet(log, "S1", KVTCore::KVTString(L"com.orvane.kvt.lamina"), 4.5);
    sheet.title = KVTCore::KVTString(L"Ground floor");
    KVTComPtr<IDispatch> made;
    ASSERT_EQ(COvPageProxy::CreatePageProxy(sheet.script(), made.out()), S_OK);
    KVTComPtr<IOvPage> page = As<IOvPage>(made.get());
    BSTR name = nullptr;
    EXPECT_EQ(page->get_Name(&name), S_OK);
    EXPECT_EQ(TextOf(name), L"Ground floor");
    SysFreeString(name);
    double order = 0;
    EXPECT_EQ(page->get_Order(&order), S_OK);
    KVTComPtr<IOvLaminaPage> nested = As<IOvLaminaPage>(page.get());
    ASSERT_TRUE(nested);
    double plotOrder = 0;
    EXPECT_EQ(nested->get_PlotOrder(&plotOrder), S_OK);
    EXPECT_EQ(plotOrder, order);
    EXPECT_EQ(plotOrder, 4.5);
    BSTR guid = nullptr;
    EXPECT_EQ(nested->get_Guid(&guid), E_NOTIMPL);

    // Without layers: the other three collections, under their keys.
    sheet.script()->fail("get_Layers");
    KVTComPtr<IDispatch> collections;
    ASSERT_EQ(page->get_Collections(collections.out()), S_OK);
    // The pointer returned by As is a temporary that ends with this statement. The raw list stays
    // valid because collections still holds the object.
    auto* list = static_cast<OvCollectionStandIn*>(As<IOvCollection>(collections.get()).get());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->keyAt(0), L"LINKS");
    EXPECT_EQ(list->keyAt(1), L"VIEWS");
    EXPECT_EQ(list->keyAt(2), L"OBJECTNODES");
    // One entry means the collection was reset once, with VARIANT_TRUE.
    EXPECT_EQ(list->resets, std::vector<VARIANT_BOOL>{VARIANT_TRUE});

    KVTComPtr<IDispatch> paper;
    ASSERT_EQ(page->get_Paper(paper.out()), S_OK);
    KVTComPtr<IOvPaper> sized = As<IOvPaper>(paper.get());
    double width = 0;
    EXPECT_EQ(sized->get_Width(&width), S_OK);
    EXPECT_EQ(width, 210);
    // The paper proxy class missing: its creation failure, the out untouched.
    KVTUnregisterClass(CLSID_OvPaperProxy);
    IDispatch* untouched = reinterpret_cast<IDispatch*>(0x1);
    EXPECT_EQ(page->get_Paper(&untouched), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(untouched, reinterpret_cast<IDispatch*>(0x1));

    // Without the private interfaces the call fails with the query's own code, and the 77 shows
    // that the caller's variable was not written.
    sheet.script()->privateInterfaces = false;
    int height = 77;
    EXPECT_EQ(page->get_ThumbnailHeight(&height), E_NOINTERFACE);
    EXPECT_EQ(height, 77);
    nested = KVTComPtr<IOvLaminaPage>();
    page = KVTComPtr<IOvPage>();
}

// Creation succeeds for a section of another kind as well, so S_OK does not mean the proxy is
// plugged. The first real call reveals it with E_FAIL, and a null out pointer is still refused
// before that, with E_INVALIDARG.
TEST(PageProxy, SomethingElseThanASheetLeavesItUnplugged)
{
    ControlEnvironment environment;
    OvCallLog log;
    RecordingSection model(log, "M1", KVTCore::KVTString(L"com.orvane.kvt.corpus"), 1);
    KVTComPtr<IDispatch> made;
    ASSERT_EQ(COvPageProxy::CreatePageProxy(model.script(), made.out()), S_OK);
    KVTComPtr<IOvPage> page = As<IOvPage>(made.get());
    BSTR name = nullptr;
    EXPECT_EQ(page->get_Name(&name), E_FAIL);
    EXPECT_EQ(page->get_Name(nullptr), E_INVALIDARG);
    // A nested proxy kept after its parent went answers as unplugged.
    KVTComPtr<IOvLaminaPage> nested = As<IOvLaminaPage>(page.get());
    page = KVTComPtr<IOvPage>();
    made = KVTComPtr<IDispatch>();
    double order = 0;
    EXPECT_EQ(nested->get_PlotOrder(&order), E_FAIL);
}

// Comparing pointers, not just names, shows that all three spellings reach one cached proxy. The
// count of 87 has to follow whenever the registered commands change.
TEST(ScriptCollections, CommandsByPositionAndByNameInAnyCase)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    ASSERT_EQ(control->RegisterCommands(), S_OK);
    KVTComPtr<IDispatch> made;
    ASSERT_EQ(control->get_Commands(made.out()), S_OK);
    KVTComPtr<IOvCollection> commands = As<IOvCollection>(made.get());
    LONG count = 0;
    EXPECT_EQ(commands->get_Count(&count), S_OK);
    EXPECT_EQ(count, 87);
    KVTComPtr<IDispatch> lower = ItemNamed(commands.get(), L"open");
    KVTComPtr<IDispatch> upper = ItemNamed(commands.get(), L"OPEN");
    KVTComPtr<IDispatch> mixed = ItemNamed(commands.get(), L"Open");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower.get(), upper.get());
    EXPECT_EQ(lower.get(), mixed.get());
    EXPECT_FALSE(ItemNamed(commands.get(), L"NOSUCHCOMMAND"));
    // Position 0 (1 for the collection) is the first in the map's order.
    BSTR first = nullptr;
    EXPECT_EQ(commands->ItemName(1, &first), S_OK);
    BSTR expected = nullptr;
    control->m_commandMap.itemName(0, &expected);
    EXPECT_EQ(TextOf(first), TextOf(expected));
    SysFreeString(first);
    SysFreeString(expected);
    // The supplier counts from 0, so 87 commands take positions 0 to 86 and 87 is the first one
    // past the end.
    EXPECT_EQ(control->m_commandSupplier.GetItemName(87, &first), E_FAIL);
    EXPECT_EQ(control->m_commandSupplier.GetItemName(0, nullptr), E_INVALIDARG);
    // Puts change the entry.
    KVTComPtr<IOvCommand> open = As<IOvCommand>(lower.get());
    // Found in the control's map directly, so the checks below see the entry itself and not what
    // the proxy reports.
    MasterCommandMapEntry* entry = control->m_commandMap.find(L"OPEN");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(open->put_Visible(VARIANT_FALSE), S_OK);
    EXPECT_EQ(entry->visible, 0);
    EXPECT_EQ(open->put_Toggled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(entry->state, 2u);
    // A proxy a script keeps answers as unplugged once the cache let it go.
    control->m_commandFactory.clear();
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(open->get_Visible(&on), E_FAIL);
    control->Release();
    // The script's collection outlives the control. It still answers S_OK, and the count falls
    // from 87 to 0.
    EXPECT_EQ(commands->get_Count(&count), S_OK); // the collection was unbound
    EXPECT_EQ(count, 0);
}

// The data section has the lowest order, 0, and would come first if it were not left out. A
// section is found by its key, by the key between backslashes, or by its exact title.
TEST(ScriptCollections, SectionsLeaveDataSectionsOut)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    {
        Sections fixture(control);
        fixture.add("DATA", L"com.orvane.kvt.Data", 0);
        fixture.add("S2", L"com.orvane.kvt.lamina", 2, L"Upper floor");
        fixture.add("S1", L"com.orvane.kvt.lamina", 1, L"Ground floor");
        KVTComPtr<IDispatch> made;
        ASSERT_EQ(control->get_Sections(made.out()), S_OK);
        KVTComPtr<IOvCollection> sections = As<IOvCollection>(made.get());
        LONG count = 0;
        EXPECT_EQ(sections->get_Count(&count), S_OK);
        EXPECT_EQ(count, 2);
        BSTR href = nullptr;
        EXPECT_EQ(sections->ItemName(1, &href), S_OK);
        EXPECT_EQ(TextOf(href), L"S1"); // display order, the data section skipped
        SysFreeString(href);
        EXPECT_FALSE(ItemOf(sections.get(), Position(3)));
        KVTComPtr<IDispatch> byKey = ItemNamed(sections.get(), L"S2");
        ASSERT_TRUE(byKey);
        EXPECT_EQ(ItemNamed(sections.get(), L"\\S2\\").get(), byKey.get());
        EXPECT_EQ(ItemNamed(sections.get(), L"Upper floor").get(), byKey.get());
        EXPECT_FALSE(ItemNamed(sections.get(), L"upper floor")); // titles exactly
        EXPECT_FALSE(ItemNamed(sections.get(), L"\\S3\\"));
        // The start of a key is not enough: S1 and S2 exist, but S finds nothing.
        EXPECT_FALSE(ItemNamed(sections.get(), L"S"));
    }
    control->Release();
}

// A section type is found by its full kind or by the last part of it in any case, so LAMINA and
// com.orvane.kvt.lamina give the same object. Pages are the sections of the sheet type, wrapped in
// page proxies.
TEST(ScriptCollections, SectionTypesAndPages)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    {
        Sections fixture(control);
        fixture.add("S1", L"com.orvane.kvt.lamina", 1, L"Ground floor");
        fixture.add("S2", L"com.orvane.kvt.lamina", 2, L"Upper floor");
        KVTComPtr<IDispatch> made;
        ASSERT_EQ(control->get_SectionTypes(made.out()), S_OK);
        KVTComPtr<IOvCollection> types = As<IOvCollection>(made.get());
        LONG count = 0;
        EXPECT_EQ(types->get_Count(&count), S_OK);
        // The fixture sets up three kinds, whether or not they have sections. Corpus has none here
        // and still counts.
        EXPECT_EQ(count, 2); // kinds minus the data kind
        KVTComPtr<IDispatch> sheets = ItemNamed(types.get(), L"com.orvane.kvt.lamina");
        ASSERT_TRUE(sheets);
        EXPECT_EQ(ItemNamed(types.get(), L"LAMINA").get(), sheets.get());
        EXPECT_EQ(ItemNamed(types.get(), L"lAmInA").get(), sheets.get());
        EXPECT_TRUE(ItemNamed(types.get(), L"Corpus"));
        EXPECT_TRUE(ItemNamed(types.get(), L"com.orvane.kvt.Data")); // found, not counted
        EXPECT_FALSE(ItemNamed(types.get(), L"grid"));

        // Pages: position 0 is the sheet type's Sections item 1.
        KVTComPtr<IDispatch> pagesMade;
        ASSERT_EQ(control->PagesCollection(pagesMade.out()), S_OK);
        KVTComPtr<IOvCollection> pages = As<IOvCollection>(pagesMade.get());
        EXPECT_EQ(pages->get_Count(&count), S_OK);
        EXPECT_EQ(count, 2);
        KVTComPtr<IDispatch> firstPage = ItemOf(pages.get(), Position(1));
        ASSERT_TRUE(firstPage);
        BSTR name = nullptr;
        EXPECT_EQ(As<IOvPage>(firstPage.get())->get_Name(&name), S_OK);
        EXPECT_EQ(TextOf(name), L"Ground floor");
        SysFreeString(name);
        EXPECT_EQ(pages->ItemName(2, &name), S_OK);
        // ItemName gives the section's key, while get_Name on the page gives its title: S2 here,
        // against Ground floor for the first page above.
        EXPECT_EQ(TextOf(name), L"S2");
        SysFreeString(name);
        EXPECT_EQ(ItemNamed(pages.get(), L"S1").get(), firstPage.get());
        // After the cache let go, the page a script keeps is unplugged.
        KVTComPtr<IOvPage> kept = As<IOvPage>(firstPage.get());
        control->m_pageFactory.clear();
        EXPECT_EQ(kept->get_Name(&name), E_FAIL);
    }
    control->Release();
}

// The last argument chooses the form: true gives the registered file with its path, false gives
// its folder without a closing slash. An unregistered class fails in both forms.
TEST(ScriptCollections, ServerPathOfAClass)
{
    ControlEnvironment environment;
    const CLSID clsid{0x7A3E9001, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x09, 0x01}};
    BSTR path = nullptr;
    EXPECT_EQ(GetClsidServerPath(clsid, &path, true), E_FAIL);
    // Room enough: a GUID in braces takes 38 characters and a terminator.
    wchar_t text[64];
    StringFromGUID2(clsid, text, 64);
    const std::wstring keyName = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = L"/opt/orvane/viewer/lib/EnsembleViewer.so";
    // The null name sets the key's default value. The size is in bytes and includes the
    // terminator: 40 characters plus one, times the size of wchar_t.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(GetClsidServerPath(clsid, &path, true), S_OK);
    EXPECT_EQ(TextOf(path), value);
    SysFreeString(path);
    EXPECT_EQ(GetClsidServerPath(clsid, &path, false), S_OK);
    EXPECT_EQ(TextOf(path), L"/opt/orvane/viewer/lib");
    SysFreeString(path);
    // With the key gone the lookup fails again, so the answer comes from the registry at each
    // call. The first check of this test also relies on the key being absent.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, keyName.c_str());
    EXPECT_EQ(GetClsidServerPath(clsid, &path, false), E_FAIL);
}

TEST(ScriptCollections, TheElementNameTable)
{
    std::size_t rows = 0;
    const OvElementNameRow* table = OvElementNameTable(rows);
    // Stops the test on a wrong size, since the rows up to index 7 are read below.
    ASSERT_EQ(rows, 13u);
    EXPECT_EQ(std::wstring(table[0].sheetViewerName), L"COPY");
    EXPECT_EQ(std::wstring(table[0].commandName), L"COPYTOCLIPBOARD");
    EXPECT_EQ(std::wstring(table[7].commandName), L"OPTIONS");
}
