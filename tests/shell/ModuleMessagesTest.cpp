/*
 * Checks the type keys of the message classes, the walk over registered handlers, and what
 * messages and browser items keep of the data handed to them. A key is the 64-bit FNV-1a hash of
 * the class name, and a message, its handler and its response answer with the same one. The
 * dispatch tests register handlers that log their names and return a scripted status, then compare
 * the log with the expected order. The ownership tests change or release the source after handing
 * it over, and count references or live GDI objects to show who frees what.
 */
#include "EnsembleViewer/shell/ModuleMessages.h"

#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/kvtapp/support/MessageProbe.h"
#include "tests/shell/support/TestObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace KVTApplicationFramework;
using KVTTest::ThrowsKVT;

namespace {

using KVTTest::Fnv1a64;
using KVTTest::Probe;

// Holds the key of one message class as obtained in two ways, from the class itself and from a
// handler object, so that the test can compare them.
struct KeyRow {
    const char* name;
    MessageTypeKey classKey;
    MessageTypeKey handlerKey;
};

// Asks the handler through its base reference, so the virtual answer is what gets compared. The
// probe may die here, since only the name literal and the two keys leave.
template <class M>
KeyRow Row(const char* name)
{
    Probe<M> probe;
    const KVTAppMessage::Handler& handler = probe;
    return {name, M::classType(), handler.type()};
}

// Applies X to each message class name. A class added here also raises the count of 76 that the
// key test expects.
#define OV_ALL_MESSAGES(X)                                                                                    \
    X(DocumentErrorMessage) X(OvSectionUnavailableMessage) X(DocumentDestructionMessage)                      \
    X(ConvertClassicBeginMessage) X(ConvertClassicEndMessage) X(EndDrawMessage) X(DocumentLoadBeginMessage)   \
    X(DocumentLoadEndMessage) X(BookmarksFoundMessage) X(BeginDrawMessage) X(SectionLoadBeginMessage)         \
    X(SectionLoadCompleteMessage) X(SectionProgressMessage) X(SectionPropertiesChangedMessage)                \
    X(PaperChangedMessage) X(ThumbnailChangedMessage) X(PreferenceUpdatedMessage)                             \
    X(ModelViewsAvailableMessage) X(ModelViewsUpdatedMessage) X(LayerChangedMessage)                          \
    X(DisableSectionCacheMessage) X(SetLaminaViewMessage) X(ExecuteCommandMessage)                            \
    X(CommandShowUpdatedMessage) X(CommandEnableUpdatedMessage) X(CommandStateUpdatedMessage)                 \
    X(DocumentWarningMessage) X(ViewerErrorMessage) X(ViewerWarningMessage) X(ErrorProcessMessage)            \
    X(SectionsReorderedMessage) X(SectionsAddedMessage) X(SectionsDeletedMessage)                             \
    X(ContentPresentationDataAvailableMessage) X(UiShowDlgMessage) X(ObjectsPickedMessage)                    \
    X(PrevViewStartMessage) X(PrevViewEndMessage) X(NextViewStartMessage) X(NextViewEndMessage)               \
    X(ContentReplaceMessage) X(ContentActivatedMessage) X(ContentClearMessage) X(ContentColorChangeMessage)   \
    X(ContentLoadedMessage) X(ContentShutdownMessage) X(PropertiesUpdatedMessage) X(AppShutdownMessage)       \
    X(UiTreeReplaceMessage) X(UiTreeEnsureNodeVisibleMessage) X(UiTreeRedrawMessage) X(SectionLoadEndMessage) \
    X(UiTextReplaceMessage) X(ViewsMenuMessage) X(ObjectsSelectionChangedMessage)                             \
    X(ObjectsTransparencyRequestMessage) X(ObjectsTransparencyChangedMessage)                                 \
    X(ObjectsVisibilityRequestMessage) X(ObjectsVisibilityChangedMessage) X(ObjectColorRequestMessage)        \
    X(ObjectColorChangedMessage) X(ObjectMatrixRequestMessage) X(ObjectMatrixChangedMessage)                  \
    X(ObjectTextureMatrixRequestMessage) X(ObjectTextureMatrixChangedMessage)                                 \
    X(ObjectGeometricVariationRequestMessage) X(ObjectGeometricVariationChangedMessage)                       \
    X(ObjectDeletedMessage) X(ViewsReplaceMessage) X(NotifyAnimationMessage) X(MarkupCreatedMessage)          \
    X(MarkupDeletedMessage) X(MarkupModifiedMessage) X(MarkupDeleteRequestMessage)                            \
    X(MarkupPropertyChangeRequestMessage) X(ContentSelectedMessage)

// The name is turned into text from the same token that selects the type, so the hashed spelling
// can't drift from the class. The trailing comma lets the rows follow one another in a braced
// list.
#define OV_ROW(Name) Row<Name>(#Name),

// The seven that carry a command name or a markup identifier.
static_assert(std::is_base_of_v<OvMessage, CommandShowUpdatedMessage> &&
              std::is_base_of_v<OvMessage, CommandEnableUpdatedMessage> &&
              std::is_base_of_v<OvMessage, CommandStateUpdatedMessage> &&
              std::is_base_of_v<OvMessage, PropertiesUpdatedMessage> &&
              std::is_base_of_v<OvMessage, MarkupCreatedMessage> &&
              std::is_base_of_v<OvMessage, MarkupDeleteRequestMessage> &&
              std::is_base_of_v<OvMessage, MarkupPropertyChangeRequestMessage> &&
              !std::is_base_of_v<OvMessage, MarkupDeletedMessage>);
// Handles carry addresses.
static_assert(sizeof(ObjectFramework::ObjectHandle) == sizeof(void*) &&
              sizeof(ObjectFramework::ViewHandle) == sizeof(void*) && sizeof(OvSectionKey) == sizeof(void*));

} // namespace

TEST(ModuleMessages, EveryKeyIsTheHashOfTheClassNameAndTheHandlersToo)
{
    const std::vector<KeyRow> rows = {OV_ALL_MESSAGES(OV_ROW)};
    ASSERT_EQ(rows.size(), 76u);
    // A set drops duplicates, so an equal size at the end proves that no two classes share a key;
    // messages with the same key could not be told apart by it.
    std::set<MessageTypeKey> distinct;
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.classKey, Fnv1a64(row.name));
        EXPECT_EQ(row.handlerKey, row.classKey);
        distinct.insert(row.classKey);
    }
    EXPECT_EQ(distinct.size(), rows.size());
    EXPECT_EQ(Fnv1a64("DocumentErrorMessage"), DocumentErrorMessage::classType());

    // Through the base: messages and responses answer their class's key.
    const DocumentErrorMessage error(1, 2, 3, nullptr);
    EXPECT_EQ(static_cast<const KVTAppMessage&>(error).type(), Fnv1a64("DocumentErrorMessage"));
    const SectionsAddedMessage::Response added;
    const SectionsDeletedMessage::Response deleted;
    const UiShowDlgMessage::Response shown(L"OK");
    EXPECT_EQ(static_cast<const KVTAppMessage::Response&>(added).type(), SectionsAddedMessage::classType());
    EXPECT_EQ(static_cast<const KVTAppMessage::Response&>(deleted).type(), SectionsDeletedMessage::classType());
    EXPECT_EQ(static_cast<const KVTAppMessage::Response&>(shown).type(), UiShowDlgMessage::classType());
    // Nothing set this status: a new response of this class starts at 2.
    EXPECT_EQ(added.status(), 2);
    EXPECT_EQ(std::wstring(shown.result()), L"OK");
    EXPECT_EQ(ObjectFramework::SelectedObjectAttribute::classType(), Fnv1a64("SelectedObjectAttribute"));
}

TEST(ModuleMessages, HashKernelValues)
{
    // With no characters the offset basis itself comes back, and null counts as an empty name. The
    // value for a is the basis XOR 0x61, times the FNV prime, modulo 2^64; multiplying before the
    // XOR would be plain FNV-1 and give another result.
    const KVTCore::tKVTFNV1A64HashKernel<> kernel;
    EXPECT_EQ(kernel.hash(""), 0xCBF29CE484222325ULL);
    EXPECT_EQ(kernel.hash("a"), 0xAF63DC4C8601EC8CULL);
    EXPECT_EQ(kernel.hash(nullptr), 0xCBF29CE484222325ULL);
}

namespace {

// A handler that logs its name, then runs its optional action, then answers with the scripted
// status. Logging comes first so that a send nested in the action appears after this handler's own
// entry. The log is held by reference and must outlive the handler.
class Answering : public DocumentErrorMessage::Handler {
public:
    Answering(std::string name, std::vector<std::string>& log, int status) : name(std::move(name)), status(status), _log(log) {}
    KVTAppMessage::Response* handle(DocumentErrorMessage& message) override
    {
        _log.push_back(name);
        if (action)
            action(message);
        if (status < 0)
            return nullptr;
        // The response belongs to another message class; the tests here look at nothing but its
        // status. It is allocated with new because whoever receives it through the slot has to
        // delete it.
        auto* answer = new SectionsAddedMessage::Response;
        answer->setStatus(status);
        return answer;
    }

    std::string name;
    int status; // -1: no answer
    std::function<void(DocumentErrorMessage&)> action;

private:
    std::vector<std::string>& _log;
};

// Each entry of statuses makes one handler, registered in that order and named h0, h1 and so on.
// expectSlot is the status of the response left in the slot after the walk.
struct SendCase {
    const char* what;
    std::vector<int> statuses;
    bool slot;
    std::vector<std::string> expectCalled;
    int expectSlot; // -1: null
};

} // namespace

TEST(ModuleMessages, DispatchToHandlersWalks)
{
    // The slot ends with the last answer: {0, 2, 3} leaves 3, while in {2, 0, -1} the final null
    // replaces the answer with status 0. With {2, 1, 2} the 1 stops the walk, so h2 is not called.
    const SendCase cases[] = {
        {"status 1 ends a walk with a slot", {2, 1, 2}, true, {"h0", "h1"}, 1},
        {"without a slot every handler runs", {2, 1, 2}, false, {"h0", "h1", "h2"}, -1},
        {"a later null clears the slot", {2, 0, -1}, true, {"h0", "h1", "h2"}, -1},
        {"other statuses go on", {0, 2, 3}, true, {"h0", "h1", "h2"}, 3},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        KVTAppMessageDispatcher dispatcher;
        // The dispatcher is given raw pointers, so each handler is allocated separately; handlers
        // stored by value would move when the vector grows.
        std::vector<std::unique_ptr<Answering>> handlers;
        for (int status : c.statuses) {
            handlers.push_back(std::make_unique<Answering>("h" + std::to_string(handlers.size()), log, status));
            dispatcher.registerMessageHandler(handlers.back().get());
        }
        DocumentErrorMessage message(0, 0, 0, nullptr);
        KVTAppMessage::Response* slot = nullptr;
        DispatchToHandlers(message, dispatcher, c.slot ? &slot : nullptr);
        EXPECT_EQ(log, c.expectCalled);
        EXPECT_EQ(slot == nullptr ? -1 : slot->status(), c.expectSlot);
        // The caller owns what is left in the slot, and deleting null does nothing.
        delete slot;
    }
}

TEST(ModuleMessages, UnregistrationDuringSendsLeavesNoEmptyEntry)
{
    std::vector<std::string> log;
    KVTAppMessageDispatcher dispatcher;
    Answering a("a", log, -1), b("b", log, -1), c("c", log, -1), late("late", log, -1);
    Probe<DocumentWarningMessage> other;
    int depth = 0;
    // a sends again; inside, a drops b, and after the inner walk it drops
    // itself and registers late, which the outer walk still reaches.
    a.action = [&](DocumentErrorMessage& m) {
        // True for the outer call and false for the nested one, because depth has been raised
        // before the inner walk starts.
        if (depth++ == 0) {
            DispatchToHandlers(m, dispatcher);
            dispatcher.unregisterMessageHandler(&a);
            dispatcher.registerMessageHandler(&late);
        } else {
            dispatcher.unregisterMessageHandler(&b);
        }
    };
    bool otherGone = false;
    c.action = [&](DocumentErrorMessage&) {
        // The handler runs in both walks but must drop other once. That one listens to a different
        // message, so its entry vanishes while the walk is busy with another key.
        if (!otherGone) {
            dispatcher.unregisterMessageHandler(&other);
            otherGone = true;
        }
    };
    for (Answering* h : {&a, &b, &c})
        dispatcher.registerMessageHandler(h);
    dispatcher.registerMessageHandler(&other);
    DocumentErrorMessage message(0, 0, 0, nullptr);
    DispatchToHandlers(message, dispatcher);
    // The outer walk logs a, the inner one a and c, since b has been dropped by then. Back
    // outside, b is still gone and c and late follow; the inner walk ended before late was
    // registered.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "c", "c", "late"}));
    // Five handlers were registered in all, and a, b and other have left, which makes two.
    EXPECT_EQ(dispatcher.entryCount(), 2u) << "c and late stay, nothing empty";
    log.clear();
    // A second send shows that the changes made during the first one last after the walks are
    // over.
    DispatchToHandlers(message, dispatcher);
    EXPECT_EQ(log, (std::vector<std::string>{"c", "late"}));
}

TEST(ModuleMessages, ModelViewsRoot)
{
    auto* root = KVTComObject<IDispatch>::Create<OvTest::ScriptObject>();
    {
        const ModelViewsAvailableMessage available(root);
        const ModelViewsUpdatedMessage updated(nullptr);
        EXPECT_EQ(root->references(), 2u) << "the message holds a reference";
        EXPECT_TRUE(ThrowsKVT<KVTCore::KVTNullPointerException>([&] { available.root(nullptr); }, L"Invalid argument"));
        EXPECT_TRUE(ThrowsKVT<KVTCore::KVTNullPointerException>([&] { updated.root(nullptr); }, L"Invalid argument"));
        IUnknown* out = nullptr;
        available.root(&out);
        EXPECT_EQ(out, static_cast<IUnknown*>(root));
        EXPECT_EQ(root->references(), 3u);
        out->Release();
        // Preset to a non-null pointer, so that the check below proves the message writes null and
        // doesn't just leave the argument alone. This plain copy takes no reference, so none is
        // released.
        out = root;
        updated.root(&out);
        EXPECT_EQ(out, nullptr);
        try {
            available.root(nullptr);
        } catch (const KVTCore::KVTException& e) {
            EXPECT_STREQ(e.function(), "ModelViewsAvailableMessage::root");
        }
    }
    // Leaving the block destroyed the message, which gave back its reference; the one from
    // creation remains and is released next.
    EXPECT_EQ(root->references(), 1u);
    root->Release();
    EXPECT_EQ(OvTest::ScriptObject::alive, 0);
}

TEST(ModuleMessages, CopiedAndCountedPayloads)
{
    auto* list = KVTComObject<IDispatch>::Create<OvTest::ScriptObject>();
    auto* other = KVTComObject<IDispatch>::Create<OvTest::ScriptObject>();
    {
        PropertiesUpdatedMessage properties(list);
        EXPECT_EQ(list->references(), 2u);
        // Replacing the list releases the old object and takes a reference on the new one: list
        // goes from 2 to 1, other from 1 to 2.
        properties.setProperties(other);
        EXPECT_EQ(list->references(), 1u);
        EXPECT_EQ(other->references(), 2u);
    }
    EXPECT_EQ(other->references(), 1u);
    list->Release();
    other->Release();

    std::wstring text = L"body", title = L"head";
    VARIANT state, data;
    VariantInit(&state);
    VariantInit(&data);
    state.vt = VT_BSTR;
    state.bstrVal = SysAllocString(L"s");
    data.vt = VT_I4;
    data.lVal = 7;
    UiShowDlgMessage dialog(L"PRINT", state, data);
    UiTextReplaceMessage replace(text.c_str(), title.c_str());
    // Frees the caller's string, and the next line overwrites the caller's text. The values read
    // afterwards can therefore come only from copies that the messages made.
    VariantClear(&state);
    text = L"changed";
    EXPECT_EQ(std::wstring(dialog.dialog()), L"PRINT");
    EXPECT_EQ(std::wstring(dialog.state().bstrVal), L"s");
    EXPECT_EQ(dialog.data().lVal, 7);
    EXPECT_EQ(std::wstring(replace.text()), L"body");
    EXPECT_EQ(std::wstring(replace.title()), L"head");
    const UiTextReplaceMessage empty(nullptr, nullptr);
    EXPECT_EQ(SysStringLen(empty.text()), 0u);

    ObjectFramework::ObjectHandleSet picked = {3, 1};
    const ObjectsPickedMessage pick(picked, 0, true);
    // The set is copied at construction, so 9 doesn't reach the message.
    picked.insert(9);
    EXPECT_EQ(*pick.objects(), (ObjectFramework::ObjectHandleSet{1, 3}));
    EXPECT_TRUE(pick.flag());

    ObjectFramework::ObjectHandleSet changed = {1}, selection = {1, 2};
    // Unlike the picked set above, these sets are kept by address, so they have to live as long as
    // the message does.
    const ObjectsSelectionChangedMessage selected(true, &changed, &selection, 5, false);
    EXPECT_EQ(selected.objects(), &changed);
    EXPECT_EQ(selected.selection(), &selection);
    EXPECT_EQ(selected.view(), 5u);
}

TEST(ModuleMessages, ErrorDetailText)
{
    // Doubles are printed briefly, with an exponent for large values, so 1e20 becomes 1e+20. A
    // null text keeps the type Text while Nothing has the type None, though both format as empty.
    struct Case {
        ErrorDetail detail;
        ErrorDetail::ValueType type;
        const wchar_t* text;
    } cases[] = {
        {ErrorDetail::OfInteger(-42), ErrorDetail::Integer, L"-42"},
        {ErrorDetail::OfDouble(2.5), ErrorDetail::Double, L"2.5"},
        {ErrorDetail::OfDouble(1e20), ErrorDetail::Double, L"1e+20"},
        {ErrorDetail::OfBool(true), ErrorDetail::Bool, L"1"},
        {ErrorDetail::Nothing(), ErrorDetail::None, L""},
        {ErrorDetail(L"Category : 12"), ErrorDetail::Text, L"Category : 12"},
        {ErrorDetail(nullptr), ErrorDetail::Text, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.detail.valueType(), c.type);
        const KVTCore::KVTString text = c.detail.format();
        EXPECT_TRUE(text == KVTCore::KVTString(c.text)) << KVTTest::Narrow(text);
    }
}

TEST(ModuleMessages, ContentBrowserItemOwnsItsTextsIconAndThumbnail)
{
    // Taken before the bitmap is created, so the count matches again only if the item deletes that
    // bitmap too.
    const std::size_t before = KVTPlatform::LiveGdiObjects();
    const BYTE pixels[4] = {1, 2, 3, 4};
    // Two pixels of 8 bits make a row of 2 bytes, so the four bytes fill two rows and bits[3] is
    // the last pixel of the second.
    HBITMAP source = CreateBitmap(2, 2, 1, 8, pixels);
    ASSERT_NE(source, nullptr);
    {
        ContentBrowserItem item(nullptr, nullptr, nullptr);
        EXPECT_EQ(item.index, -1);
        EXPECT_FALSE(item.isData);
        for (BSTR text : {item.name, item.title, item.paperText, item.description, item.label}) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(SysStringLen(text), 0u);
        }
        EXPECT_EQ(*item.thumbnailSlot(), nullptr);
        *item.thumbnailSlot() = OvUiFramework::OvUiBitmap::FromBitmap(source);
        ASSERT_NE(item.thumbnail, nullptr);
        EXPECT_EQ(item.thumbnail->header.bmWidth, 2);
        EXPECT_EQ(item.thumbnail->header.bmWidthBytes, 2);
        EXPECT_EQ(item.thumbnail->bits[3], 4);
        // Hands the bitmap over to the item, whose destructor deletes it; a DeleteObject here as
        // well would delete it twice.
        item.labelIcon = source;
    }
    EXPECT_EQ(KVTPlatform::LiveGdiObjects(), before) << "the icon went with the entry";
    {
        // A name and title given: those two as given, with an inner zero
        // unit kept; the rest empty.
        const wchar_t title[] = L"Sheet\0one";
        // The 9 counts five letters, the zero unit and three more letters. With a bare pointer the
        // length would be measured up to the zero and give 5.
        ContentBrowserItem item(nullptr, nullptr, nullptr, L"sheet00001", std::wstring_view(title, 9));
        EXPECT_EQ(std::wstring_view(item.name, SysStringLen(item.name)), L"sheet00001");
        EXPECT_EQ(std::wstring_view(item.title, SysStringLen(item.title)), std::wstring_view(title, 9));
        for (BSTR text : {item.paperText, item.description, item.label}) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(SysStringLen(text), 0u);
        }
    }
    EXPECT_EQ(OvUiFramework::OvUiBitmap::FromBitmap(source), nullptr) << "a deleted bitmap";

    // Pixels someone else keeps stay.
    BYTE kept[2] = {7, 8};
    // The pixels lie on the stack, so the destructor must not free them; setting notOwned is what
    // holds it back.
    auto* borrowed = new OvUiFramework::OvUiBitmap;
    borrowed->bits = kept;
    borrowed->notOwned = 1;
    delete borrowed;
    EXPECT_EQ(kept[1], 8);

    // Shared pixels outlive the record they came from.
    BYTE four[4] = {1, 2, 3, 4};
    HBITMAP again = CreateBitmap(2, 2, 1, 8, four);
    std::shared_ptr<const OvUiFramework::OvUiBitmap> shown(OvUiFramework::OvUiBitmap::FromBitmap(again));
    // The record has its own copy of the pixels, so the bitmap can go before they are read.
    DeleteObject(again);
    ASSERT_NE(shown, nullptr);
    // Each sharer is a separate record with its own header but the same pixel address, and it
    // keeps the pixels alive. Dropping the source and then the first sharer therefore leaves the
    // second one readable.
    std::unique_ptr<OvUiFramework::OvUiBitmap> first(OvUiFramework::OvUiBitmap::Sharing(shown));
    std::unique_ptr<OvUiFramework::OvUiBitmap> second(OvUiFramework::OvUiBitmap::Sharing(shown));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->bits, shown->bits);
    EXPECT_EQ(second->bits, shown->bits);
    EXPECT_EQ(first->header.bmWidthBytes, 2);
    shown.reset();
    first.reset();
    EXPECT_EQ(second->bits[3], 4) << "the last sharer keeps them";
    EXPECT_EQ(OvUiFramework::OvUiBitmap::Sharing(nullptr), nullptr);
}
