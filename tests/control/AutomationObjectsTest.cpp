/*
 * Exercises the viewer's COM automation objects through their interfaces: event objects, the menu
 * item, the bookmark object, and the bookmark tree a control builds from found-bookmarks messages.
 * Make creates the objects by class id. Bookmark tests build a toolkit tree with Toolkit, hand its
 * address over in a VARIANT or a message, and read the result back with CountOf, ChildOf and
 * NameOf. Two tests compare the module's lock count before and after to see that objects are
 * released.
 */
#include "support/ControlFixture.h"

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/control/automation/Bookmark.h"
#include "EnsembleViewer/control/automation/ViewerEvents.h"
#include "EnsembleViewer/shell/errors/ErrorProcess.h"
#include "kvt/package/Bookmark.h"

#include <string>
#include <vector>

namespace {

// Creates the object and reports a failure without stopping the test; the caller goes on with
// whatever pointer came back.
template <class I>
KVTComPtr<I> Make(const CLSID& clsid)
{
    KVTComPtr<I> out;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::InterfaceId, out.outVoid()), S_OK);
    return out;
}

struct AutomationObjectsTest : ::testing::Test {
    ControlEnvironment environment;
};

// ---- viewer-event objects ----

TEST_F(AutomationObjectsTest, NewItemEventsAreEmpty)
{
    auto update = Make<IOvViewerEvent_UpdateUiItem>(CLSID_COvViewerEvent_UpdateUiItem);
    KVTBstr text;
    EXPECT_EQ(update->get_EventType(text.out()), S_OK);
    EXPECT_EQ(TextOf(text.get()), L"UPDATEUIITEM");
    EXPECT_EQ(update->get_ItemName(text.out()), S_OK);
    EXPECT_EQ(text.get(), nullptr);
    KVTVariant state;
    // Preset to another type, so that VT_EMPTY afterwards proves get_State wrote the answer.
    state.vt = VT_I4;
    EXPECT_EQ(update->get_State(&state), S_OK);
    EXPECT_EQ(state.vt, VT_EMPTY);
    KVTComPtr<IOvViewerEvent_Base> base;
    EXPECT_EQ(update->QueryInterface(IID_IOvViewerEvent_Base, base.outVoid()), S_OK);
    EXPECT_EQ(update->Invoke(1, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
              E_NOTIMPL);

    auto show = Make<IOvViewerEvent_ShowUiItem>(CLSID_COvViewerEvent_ShowUiItem);
    EXPECT_EQ(show->get_EventType(text.out()), S_OK);
    EXPECT_EQ(TextOf(text.get()), L"SHOWUIITEM");
    KVTComPtr<IUnknown> handled;
    EXPECT_EQ(show->get_Handled(handled.out()), S_OK);
    EXPECT_FALSE(handled);
    KVTComPtr<IOvViewerEvent_UpdateUiItem> asUpdate;
    EXPECT_EQ(show->QueryInterface(IID_IOvViewerEvent_UpdateUiItem, asUpdate.outVoid()), S_OK);
}

TEST_F(AutomationObjectsTest, ValuesAreCopiedAndObjectsHeld)
{
    auto show = Make<IOvViewerEvent_ShowUiItem>(CLSID_COvViewerEvent_ShowUiItem);
    VARIANT three{};
    three.vt = VT_I4;
    three.lVal = 3;
    EXPECT_EQ(show->put_State(three), S_OK);
    KVTVariant back;
    show->get_State(&back);
    EXPECT_EQ(back.vt, VT_I4);
    EXPECT_EQ(back.lVal, 3);

    auto* args = KVTComObject<IUnknown>::Create<OvEventArgsStandIn>();
    VARIANT object{};
    object.vt = VT_UNKNOWN;
    object.punkVal = args;
    EXPECT_EQ(show->put_Data(object), S_OK);
    EXPECT_EQ(show->put_Handled(args), S_OK);
    // AddRef returns the count after adding, so three holders and this probe make 4; the Release
    // below takes the probe's reference back.
    EXPECT_EQ(args->AddRef(), 4u); // ours, the data's and the handled one
    args->Release();
    // Overwriting both properties must drop their references, which leaves ours and the next
    // probe's: 2.
    EXPECT_EQ(show->put_Data(three), S_OK);
    EXPECT_EQ(show->put_Handled(nullptr), S_OK);
    EXPECT_EQ(args->AddRef(), 2u);
    args->Release();

    // A bare by-reference value cannot be copied: it is kept as the failure.
    VARIANT bare{};
    bare.vt = VT_BYREF;
    bare.byref = &bare;
    EXPECT_EQ(show->put_Data(bare), S_OK);
    KVTVariant data;
    show->get_Data(&data);
    EXPECT_EQ(data.vt, VT_ERROR);
    EXPECT_EQ(data.scode, DISP_E_BADVARTYPE);

    const wchar_t raw[] = {L'a', 0, L'b'};
    KVTBstr embedded;
    // The length is given as 3 because of the zero in the middle; code that measured up to the
    // first zero would keep just "a".
    embedded.attach(SysAllocStringLen(raw, 3));
    EXPECT_EQ(show->put_ItemName(embedded.get()), S_OK);
    KVTBstr name;
    show->get_ItemName(name.out());
    EXPECT_EQ(name.length(), 3u);
    EXPECT_EQ(TextOf(name.get()), std::wstring(raw, 3));
    EXPECT_EQ(show->put_ItemName(nullptr), S_OK);
    show->get_ItemName(name.out());
    EXPECT_EQ(name.get(), nullptr);
    args->Release();
}

TEST_F(AutomationObjectsTest, MenuItemValuesAreSetTogether)
{
    auto item = Make<ICreateUIMenuItem>(CLSID_CreateUIMenuItem);
    KVTBstr a(L"id"), b(L"CMD"), c(L"img"), d(L"Text"), e(L"T"), f(L"Ctrl+T"), g(L"id2");
    EXPECT_EQ(item->CreateMenuItem(a, b, c, nullptr, e, f, 7, 1), S_OK);
    KVTBstr text;
    item->get_Text(text.out());
    EXPECT_EQ(text.get(), nullptr);
    item->get_Shortcut(text.out());
    EXPECT_EQ(TextOf(text.get()), L"Ctrl+T");
    LONG value = 0;
    item->get_Rollover(&value);
    EXPECT_EQ(value, 7);
    // The second call passes null for values the first had set. They must be cleared rather than
    // kept, so Command goes from "CMD" to null, while Rollover goes from 7 to -1.
    EXPECT_EQ(item->CreateMenuItem(g, nullptr, nullptr, d, nullptr, nullptr, -1, 0), S_OK);
    item->get_Id(text.out());
    EXPECT_EQ(TextOf(text.get()), L"id2");
    item->get_Command(text.out());
    EXPECT_EQ(text.get(), nullptr);
    item->get_Text(text.out());
    EXPECT_EQ(TextOf(text.get()), L"Text");
    item->get_Enabled(&value);
    EXPECT_EQ(value, 0);
    item->get_Rollover(&value);
    EXPECT_EQ(value, -1);
    item->get_EventType(text.out());
    EXPECT_EQ(TextOf(text.get()), L"CREATEUIMENUITEM");
}

TEST_F(AutomationObjectsTest, ModuleLockFollowsLiveObjects)
{
    // Only the difference matters: objects alive outside the inner block may already be counted
    // here.
    const std::int32_t before = OvModuleLockCount();
    {
        auto item = Make<ICreateUIMenuItem>(CLSID_CreateUIMenuItem);
        auto bookmark = Make<IOvBookmark>(CLSID_COvBookmark);
        EXPECT_EQ(OvModuleLockCount(), before + 2);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(OvModuleLockCount(), before);
}

// ---- bookmarks ----

std::unique_ptr<KVTToolkit::KVTBookmark> Toolkit(const char* name, const char* href = nullptr)
{
    auto bookmark = std::make_unique<KVTToolkit::KVTBookmark>();
    // Names and values alternate up to a null. Without an href the third entry is already null, so
    // the list ends after the name; without a name nothing is parsed, href included.
    const char* attributes[] = {"name", name, href != nullptr ? "href" : nullptr, href, nullptr};
    if (name != nullptr)
        bookmark->parseAttributeList(attributes);
    return bookmark;
}

// Packs a raw toolkit pointer as VT_BYREF with no type bits, the form _SetKvtBookmark accepts. The
// variant owns nothing, so the bookmark must outlive its use.
VARIANT Address(void* bookmark)
{
    VARIANT v{};
    v.vt = VT_BYREF;
    v.byref = bookmark;
    return v;
}

LONG CountOf(IOvBookmark* node)
{
    KVTComPtr<IUnknown> children;
    EXPECT_EQ(node->get_Children(children.out()), S_OK);
    KVTComPtr<IOvCollection> list;
    EXPECT_EQ(children->QueryInterface(IID_IOvCollection, list.outVoid()), S_OK);
    LONG count = -1;
    list->get_Count(&count);
    return count;
}

// Fetches one child through the collection, with positions starting at 1. A failed Item, or an
// item that is no dispatch object, gives an empty pointer, which NameOf and CountOf must not be
// handed.
KVTComPtr<IOvBookmark> ChildOf(IOvBookmark* node, LONG position)
{
    KVTComPtr<IUnknown> children;
    node->get_Children(children.out());
    KVTComPtr<IOvCollection> list;
    children->QueryInterface(IID_IOvCollection, list.outVoid());
    VARIANT at{};
    at.vt = VT_I4;
    at.lVal = position;
    KVTVariant item;
    KVTComPtr<IOvBookmark> out;
    if (SUCCEEDED(list->Item(at, &item)) && item.vt == VT_DISPATCH)
        item.pdispVal->QueryInterface(IID_IOvBookmark, out.outVoid());
    return out;
}

std::wstring NameOf(IOvBookmark* node)
{
    KVTBstr name;
    node->get_Name(name.out());
    // A null name reads "<null>", so a test can tell it from an empty one.
    return name.get() == nullptr ? L"<null>" : TextOf(name.get());
}

TEST_F(AutomationObjectsTest, BookmarkNamesFromItsOwnTable)
{
    auto node = Make<IOvBookmark>(CLSID_COvBookmark);
    // Lookup ignores case and knows accessor names as well as property names; parameter names such
    // as pVal resolve to 0.
    const std::pair<const wchar_t*, DISPID> names[] = {{L"children", 1}, {L"CHILDREN", 1}, {L"Get_Children", 1},
                                                       {L"pVal", 0},     {L"_arg1", 0},    {L"put__name", 0x33},
                                                       {L"_SetKvtBookmark", 0x65}};
    for (const auto& [name, id] : names) {
        LPOLESTR one = const_cast<LPOLESTR>(name);
        // No name in the table has the id -7, so it shows up if nothing was written.
        DISPID got = -7;
        EXPECT_EQ(node->GetIDsOfNames(IID_IUnknown, &one, 1, 0, &got), S_OK) << name;
        EXPECT_EQ(got, id) << name;
    }
    LPOLESTR two[] = {const_cast<LPOLESTR>(L"Href"), const_cast<LPOLESTR>(L"Parent")};
    DISPID ids[2] = {-7, -7};
    // One unknown name fails the whole call, yet the id of the known one is still filled in.
    EXPECT_EQ(node->GetIDsOfNames(IID_IUnknown, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(node->GetIDsOfNames(IID_IUnknown, nullptr, 0, 0, nullptr), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(node->Invoke(0, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    UINT count = 9;
    EXPECT_EQ(node->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(AutomationObjectsTest, BookmarkInvoke)
{
    auto node = Make<IOvBookmark>(CLSID_COvBookmark);
    VARIANT five{};
    five.vt = VT_I4;
    five.lVal = 5;
    DISPPARAMS one{&five, nullptr, 1, 0};
    EXPECT_EQ(node->Invoke(2, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &one, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(node->Invoke(0x33, IID_IUnknown, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(NameOf(node.get()), L"5");
    EXPECT_EQ(five.vt, VT_BSTR); // converted in the caller's array
    // The callee left a BSTR in five, a plain VARIANT without a destructor, so the test has to
    // free it.
    VariantClear(&five);

    KVTBstr text(L"target");
    VARIANT inner{};
    inner.vt = VT_BSTR;
    // Borrowed from text, which frees it; inner must not be cleared.
    inner.bstrVal = text.get();
    VARIANT reference{};
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &inner;
    one.rgvarg = &reference;
    // The callee looks through the reference to the inner string. Member 0x32 sets the href, which
    // member 2 then reads.
    EXPECT_EQ(node->Invoke(0x32, IID_IUnknown, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr), S_OK);
    KVTVariant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(node->Invoke(2, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(TextOf(result.bstrVal), L"target");

    LONG number = 3;
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &number;
    one.rgvarg = &byRef;
    // Preset to 9, so the 0 checked below must have been written: it is the index of the offending
    // argument.
    UINT argumentError = 9;
    EXPECT_EQ(node->Invoke(0x33, IID_IUnknown, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, 0u);

    // A script's address is no toolkit bookmark.
    auto toolkit = Toolkit("taken");
    VARIANT address = Address(toolkit.get());
    one.rgvarg = &address;
    // The same kind of VARIANT is accepted when _SetKvtBookmark is called directly; through Invoke
    // it fails and the name stays "5".
    EXPECT_EQ(node->Invoke(0x65, IID_IUnknown, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(NameOf(node.get()), L"5");
    // An empty argument list and no list at all are told apart: a bad count here, a parameter not
    // found below.
    EXPECT_EQ(node->Invoke(0x65, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(node->Invoke(1, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    VariantClear(&result); // an answer is written over, not freed, by the callee
    EXPECT_EQ(node->Invoke(1, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_NE(result.punkVal, nullptr);
}

TEST_F(AutomationObjectsTest, BookmarkFromToolkitTree)
{
    auto node = Make<IOvBookmark>(CLSID_COvBookmark);
    EXPECT_EQ(CountOf(node.get()), 0);
    VARIANT wrong{};
    wrong.vt = VT_DISPATCH;
    EXPECT_EQ(node->_SetKvtBookmark(wrong), E_FAIL);
    EXPECT_EQ(NameOf(node.get()), L"<null>");

    auto root = Toolkit("root", "#r");
    auto first = Toolkit("first");
    // release() gives each child up as it joins its parent, so root ends as the one unique_ptr
    // holding the tree.
    first->addChildBookmark(Toolkit("inner").release());
    root->addChildBookmark(first.release());
    root->addChildBookmark(Toolkit("second", "#2").release());
    ASSERT_EQ(node->_SetKvtBookmark(Address(root.get())), S_OK);
    EXPECT_EQ(NameOf(node.get()), L"root");
    ASSERT_EQ(CountOf(node.get()), 2);
    auto one = ChildOf(node.get(), 1);
    auto two = ChildOf(node.get(), 2);
    EXPECT_EQ(NameOf(one.get()), L"first");
    EXPECT_EQ(CountOf(one.get()), 1);
    EXPECT_EQ(NameOf(ChildOf(one.get(), 1).get()), L"inner");
    EXPECT_EQ(NameOf(two.get()), L"second");
    EXPECT_EQ(CountOf(two.get()), 0);
    KVTBstr href;
    two->get_Href(href.out());
    EXPECT_EQ(TextOf(href.get()), L"#2");
    EXPECT_EQ(two->put__Href(nullptr), S_OK);
    two->get_Href(href.out());
    EXPECT_EQ(href.get(), nullptr);

    // Anything that is no bookmark is refused.
    auto* args = KVTComObject<IDispatch>::Create<OvCollectionStandIn>();
    // A collection object is a valid IDispatch but no bookmark, so it is refused and the count
    // stays 2.
    EXPECT_EQ(node->put__Child(args), E_FAIL);
    EXPECT_EQ(CountOf(node.get()), 2);
    args->Release();
}

TEST_F(AutomationObjectsTest, DeepChainIsCopiedAndReleased)
{
    // Deep enough that copying or releasing with nested calls for each level would be likely to
    // exhaust the stack.
    constexpr int Levels = 100000;
    auto root = Toolkit("0");
    KVTToolkit::KVTBookmark* at = root.get();
    for (int level = 1; level < Levels; ++level) {
        auto next = Toolkit("x");
        KVTToolkit::KVTBookmark* raw = next.get();
        at->addChildBookmark(next.release());
        at = raw;
    }
    auto node = Make<IOvBookmark>(CLSID_COvBookmark);
    const std::int32_t before = OvModuleLockCount();
    ASSERT_EQ(node->_SetKvtBookmark(Address(root.get())), S_OK);
    // The earlier count already includes node, which stands for the root itself, so 100000 levels
    // add 99999 objects.
    EXPECT_EQ(OvModuleLockCount(), before + Levels - 1);
    node = KVTComPtr<IOvBookmark>();
    // One less than before: node itself is gone along with every copy below it.
    EXPECT_EQ(OvModuleLockCount(), before - 1);
}

// ---- the control's bookmark tree ----

struct BookmarkTree : AutomationObjectsTest {
    // Made after the base class's environment and released before it goes, since the base is built
    // first and destroyed last.
    COvEnsembleViewer* control = MakeControl();
    ErrorProcess collector;
    std::vector<std::unique_ptr<KVTToolkit::KVTBookmark>> trees;
    BookmarkTree() { control->m_liveErrors = &collector; }
    ~BookmarkTree() override
    {
        // The collector is a member and is destroyed after this body, so the control must not keep
        // its address beyond it.
        control->m_liveErrors = nullptr;
        control->Release();
    }
    // A toolkit root of that name (null: unnamed) with children of the names given.
    void found(const char* root, std::vector<const char*> children)
    {
        // The toolkit tree stays in trees until the fixture ends, so the address in the message
        // remains valid throughout the test.
        trees.push_back(Toolkit(root));
        for (const char* child : children)
            trees.back()->addChildBookmark(Toolkit(child).release());
        BookmarksFoundMessage message(trees.back().get());
        EXPECT_EQ(control->handle(message), nullptr);
    }
    // Empty until the control has a bookmark root; get_Bookmarks is to answer S_OK either way.
    KVTComPtr<IOvBookmark> root()
    {
        KVTComPtr<IDispatch> out;
        EXPECT_EQ(control->get_Bookmarks(out.out()), S_OK);
        KVTComPtr<IOvBookmark> node;
        if (out)
            out->QueryInterface(IID_IOvBookmark, node.outVoid());
        return node;
    }
    std::vector<std::wstring> topLevel()
    {
        std::vector<std::wstring> names;
        auto node = root();
        for (LONG at = 1; node && at <= CountOf(node.get()); ++at)
            names.push_back(NameOf(ChildOf(node.get(), at).get()));
        return names;
    }
};

TEST_F(BookmarkTree, UnnamedRootsMergeIntoOne)
{
    EXPECT_FALSE(root());
    found(nullptr, {"a", "b"});
    auto first = root();
    ASSERT_TRUE(first);
    EXPECT_EQ(NameOf(first.get()), L"<null>");
    found(nullptr, {"c"});
    found(nullptr, {}); // nothing to give
    // The same object, not an equal one: a pointer taken before the merge still refers to the
    // control's root.
    EXPECT_EQ(root().get(), first.get());
    EXPECT_EQ(topLevel(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    // A named root is not merged: it becomes a child itself and keeps x below it.
    found("named", {"x"});
    EXPECT_EQ(topLevel(), (std::vector<std::wstring>{L"a", L"b", L"c", L"named"}));
    EXPECT_EQ(collector.errorCount(), 0u);
}

TEST_F(BookmarkTree, NamedRootFirstGetsANamelessRoot)
{
    // With no unnamed root yet, the control makes one and hangs the named root under it, both
    // children intact.
    found("named", {"x", "y"});
    auto made = root();
    ASSERT_TRUE(made);
    EXPECT_EQ(NameOf(made.get()), L"<null>");
    EXPECT_EQ(topLevel(), std::vector<std::wstring>{L"named"});
    EXPECT_EQ(CountOf(ChildOf(made.get(), 1).get()), 2);
}

TEST_F(BookmarkTree, FailedCreationIsReported)
{
    KVTUnregisterClass(CLSID_COvBookmark);
    found(nullptr, {"a"});
    EXPECT_FALSE(root());
    EXPECT_EQ(collector.errorCount(), 1u);
    // Registered again so that later tests can create bookmarks. The checks above are EXPECTs,
    // which go on after a failure; an ASSERT would return and skip this.
    OvRegisterBookmarkClass();
}

} // namespace
