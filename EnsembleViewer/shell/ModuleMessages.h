/*
 * Defines the classes that parts of the module send one another to announce events, make requests
 * and ask questions. A sender builds a message and hands it to DispatchToHandlers; the dispatcher
 * picks the handlers by the class's key, and they read the payload through its accessors before
 * control returns to the sender. Macros produce classes that differ in little but their name, and
 * payload classes are mixed in as a second base where several messages share fields. Strings held
 * as KVTString or BSTR live as long as the message, while bare pointers depend on an owner
 * elsewhere. Information comes back through the response slot, or through members that change the
 * message, such as takeDetail and setProperties.
 */
#pragma once

// The module's own messages: what documents, loaders, the command map, the
// mediators, processors and panes, and the sibling modules' sections and
// presenters tell each other. A class's key is the FNV-1a 64 hash of its
// bare name, so the sibling modules must spell the names exactly as here.
// Pointer members are never owned by the message unless said; strings,
// BSTRs and VARIANTs are copies; COM pointers are held with a reference.

#include "EnsembleViewer/shell/ContentBrowserItem.h"
#include "EnsembleViewer/shell/Handles.h"
#include "kvtapp/Message.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvtcore/String.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace KVTApplicationFramework {
// The messages use the types declared from here down as pointers only, so declarations are enough.
// Code that looks inside one of these objects has to include its full definition itself.
class KVTAppDocument;
class KVTAppSection;
} // namespace KVTApplicationFramework
namespace KVTToolkit {
class KVTBookmark;
class KVTProperty;
} // namespace KVTToolkit
namespace OvUiFramework {
class OvUiTreeNode;
} // namespace OvUiFramework
class ErrorProcess;
class OvSection;

// Sends a message to the handlers registered on a dispatcher for its key,
// in registration order, on the caller's thread. Without a response slot
// every handler runs and every answer is deleted; with one, the slot holds
// the last handler's answer (null included; an answer it replaces is
// deleted) and an answer of status 1 ends the walk. It is the dispatcher's
// own walk, so nested sends and unregistrations follow its rules. A
// message of a known class goes the walk's typed way.
template <class M>
void DispatchToHandlers(M& message, KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher,
                        KVTApplicationFramework::KVTAppMessage::Response** response = nullptr)
{
    // The branch is chosen at compile time from the static type M, not from the object's dynamic
    // type. The other branch is discarded for that M, so a type without classType() still compiles
    // and goes through walkHandlers. The message travels by non-const reference, so a change made
    // by one handler is seen by the next one and by the sender.
    if constexpr (requires { M::classType(); })
        dispatcher.walkHandlersOf(message, response);
    else
        dispatcher.walkHandlers(message, response);
}

// The detail of an error or warning report: an integer, a double, a bool,
// nothing, or a text.
class ErrorDetail {
public:
    // The type decides which member of the value union is meaningful: Integer, Double and Bool
    // each name one, Text refers to the separate string, and None to neither. A new kind needs a
    // matching case in format().
    enum ValueType : std::int32_t { Integer = 0, Double = 1, Bool = 2, None = 3, Text = 4 };

    // A null text becomes an empty one and the type is still Text, so a detail built from null
    // reports Text and not None. The wchar_t pointer is not kept.
    explicit ErrorDetail(const wchar_t* text) : _type(Text), _text(text != nullptr ? text : L"") {}
    // The named factories keep the three value kinds apart at the call: OfInteger(1), OfDouble(1)
    // and OfBool(1) state a type that a bare 1 would not. They are static because the default
    // constructor they can start from is private.
    static ErrorDetail OfInteger(std::int32_t value) noexcept;
    static ErrorDetail OfDouble(double value) noexcept;
    static ErrorDetail OfBool(bool value) noexcept;
    static ErrorDetail Nothing() noexcept;

    // Ask for this before reading a value, since the accessors below check nothing. After
    // OfDouble(2.5), real() gives 2.5, while integer() would read a union member that was not the
    // one written.
    ValueType valueType() const noexcept { return _type; }
    std::int32_t integer() const noexcept { return _value.integer; }
    double real() const noexcept { return _value.real; }
    bool flag() const noexcept { return _value.flag; }
    const KVTCore::KVTString& text() const noexcept { return _text; }
    // "%d", "%g", 0 or 1, nothing, or the text itself.
    KVTCore::KVTString format() const;

private:
    // Leaves a detail of type None with the integer member at 0. It is private, so code outside
    // the class gets an empty detail through Nothing().
    ErrorDetail() noexcept = default;

    ValueType _type = None;
    // The members share one eight-byte storage, and slot is as wide as the double, so it covers
    // the bytes of each of the others. The empty braces after _value initialize the first member,
    // integer, to 0.
    union Value {
        std::int32_t integer;
        double real;
        bool flag;
        std::uint64_t slot;
    } _value{};
    // Kept outside the union, so it is constructed, copied and destroyed along with the detail and
    // needs no handling that depends on _type.
    KVTCore::KVTString _text;
};

// Base of the messages that carry a command name or a markup identifier.
class OvMessage : public KVTApplicationFramework::KVTAppMessage {};

// A message without payload.
#define OV_PLAIN_MESSAGE(Name)                                                                   \
    class Name : public KVTApplicationFramework::KVTAppMessage {                                 \
        KVT_APP_MESSAGE(Name)                                                                    \
    };

// A message whose only payload is one value.
#define OV_VALUE_MESSAGE(Name, Type, accessor)                                                   \
    class Name : public KVTApplicationFramework::KVTAppMessage {                                 \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        explicit Name(Type value) noexcept : _value(value) {}                                    \
        Type accessor() const noexcept { return _value; }                                        \
                                                                                                 \
    private:                                                                                     \
        Type _value;                                                                             \
    };

// The four fields of an error or warning report. The detail passes to the
// receiver that keeps the report (takeDetail); the message never deletes it.
class OvReportPayload {
public:
    // Stores the pointer without copying the detail, and null is accepted. The class has no
    // virtual destructor, so a message must not be deleted through a pointer to this payload.
    OvReportPayload(std::uint32_t kind, std::uint32_t category, std::uint32_t code, ErrorDetail* detail) noexcept
        : _kind(kind), _category(category), _code(code), _detail(detail)
    {
    }
    std::uint32_t kind() const noexcept { return _kind; }
    std::uint32_t category() const noexcept { return _category; }
    std::uint32_t code() const noexcept { return _code; }
    // Only a look: ownership does not move. A receiver that calls this must not keep the pointer,
    // because whoever takes the detail may delete it. The result is null once takeDetail has run,
    // so a handler later in the walk has to expect null even if the sender supplied a detail.
    ErrorDetail* detail() const noexcept { return _detail; }
    // The receiver that keeps the report takes the detail; the sender
    // deletes one that nobody took.
    ErrorDetail* takeDetail() noexcept { return std::exchange(_detail, nullptr); }

private:
    std::uint32_t _kind;
    std::uint32_t _category;
    std::uint32_t _code;
    // Emptied by takeDetail, which makes the handover happen once: the first call returns the
    // pointer and a second returns null. A sender can therefore call takeDetail after the dispatch
    // and delete the result without asking whether a handler kept the report, as deleting null
    // does nothing.
    ErrorDetail* _detail;
};

// The using line inherits the payload's four-argument constructor, while the KVTAppMessage base is
// default-constructed. Handlers need a non-const message to call takeDetail.
#define OV_REPORT_MESSAGE(Name)                                                                  \
    class Name : public KVTApplicationFramework::KVTAppMessage, public OvReportPayload {         \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        using OvReportPayload::OvReportPayload;                                                  \
    };

// These four classes carry the same fields and differ only in their key, so a handler registered
// for one does not receive the others. A receiver that collects both errors and warnings has to
// register for both.
OV_REPORT_MESSAGE(DocumentErrorMessage)
OV_REPORT_MESSAGE(DocumentWarningMessage)
OV_REPORT_MESSAGE(ViewerErrorMessage)
OV_REPORT_MESSAGE(ViewerWarningMessage)

OV_VALUE_MESSAGE(OvSectionUnavailableMessage, KVTApplicationFramework::KVTAppSection*, section)

class DocumentDestructionMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(DocumentDestructionMessage)

public:
    explicit DocumentDestructionMessage(KVTApplicationFramework::KVTAppDocument* document) noexcept
        : _document(document)
    {
    }
    KVTApplicationFramework::KVTAppDocument* document() const noexcept { return _document; }
    std::uint32_t word() const noexcept { return _word; }

private:
    KVTApplicationFramework::KVTAppDocument* _document;
    // Neither the constructor nor an accessor changes this word, so word() answers 0.
    std::uint32_t _word = 0;
};

// The path is copied into the message, so the caller's string may change or go away while the
// message lives. The constructor is not noexcept because copying a string can fail.
#define OV_PATH_MESSAGE(Name)                                                                    \
    class Name : public KVTApplicationFramework::KVTAppMessage {                                 \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        explicit Name(const KVTCore::KVTString& path) : _path(path) {}                           \
        const KVTCore::KVTString& path() const noexcept { return _path; }                        \
                                                                                                 \
    private:                                                                                     \
        KVTCore::KVTString _path;                                                                \
    };

// Begin and end carry the path and nothing else. A receiver can match the two by path, but cannot
// learn from the end message whether the conversion succeeded.
OV_PATH_MESSAGE(ConvertClassicBeginMessage)
OV_PATH_MESSAGE(ConvertClassicEndMessage)

OV_VALUE_MESSAGE(EndDrawMessage, std::uint32_t, reason)

class DocumentLoadBeginMessage : public KVTApplicationFramework::KVTAppMessage {
    // The document and the error collector are bare pointers, stored as given without a null
    // check. DocumentLoadEndMessage carries the same two and adds the outcome.
    KVT_APP_MESSAGE(DocumentLoadBeginMessage)

public:
    DocumentLoadBeginMessage(KVTApplicationFramework::KVTAppDocument* document, ErrorProcess* errors) noexcept
        : _document(document), _errors(errors)
    {
    }
    KVTApplicationFramework::KVTAppDocument* document() const noexcept { return _document; }
    ErrorProcess* errors() const noexcept { return _errors; }

private:
    KVTApplicationFramework::KVTAppDocument* _document;
    ErrorProcess* _errors;
};

class DocumentLoadEndMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(DocumentLoadEndMessage)

public:
    DocumentLoadEndMessage(KVTApplicationFramework::KVTAppDocument* document, ErrorProcess* errors,
                           HRESULT result) noexcept
        : _document(document), _errors(errors), _result(result)
    {
    }
    KVTApplicationFramework::KVTAppDocument* document() const noexcept { return _document; }
    ErrorProcess* errors() const noexcept { return _errors; }
    // Test this with SUCCEEDED or FAILED and not by comparing it with 0. S_FALSE has the value 1
    // and is a success, while a failure such as E_FAIL (0x80004005) has the top bit set and is
    // negative.
    HRESULT result() const noexcept { return _result; }

private:
    KVTApplicationFramework::KVTAppDocument* _document;
    ErrorProcess* _errors;
    HRESULT _result;
};

// The bare pointer is kept as passed, null included, so a handler tests it before use. The
// bookmarks are not copied, and one that needs them after the dispatch has to arrange for their
// lifetime itself.
OV_VALUE_MESSAGE(BookmarksFoundMessage, KVTToolkit::KVTBookmark*, bookmarks)

class BeginDrawMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(BeginDrawMessage)

public:
    // The coordinates are stored exactly as passed, with no sorting into a lower and an upper
    // corner. Built with (reason, 5, 0, 2, 3), the message answers x1() 5 and x2() 2, so a
    // receiver that needs x1 <= x2 has to order them itself.
    BeginDrawMessage(std::uint32_t reason, double x1, double y1, double x2, double y2) noexcept
        : _reason(reason), _x1(x1), _y1(y1), _x2(x2), _y2(y2)
    {
    }
    // A word the module does not read.
    std::uint32_t unread() const noexcept { return _unread; }
    std::uint32_t reason() const noexcept { return _reason; }
    double x1() const noexcept { return _x1; }
    double y1() const noexcept { return _y1; }
    double x2() const noexcept { return _x2; }
    double y2() const noexcept { return _y2; }

private:
    std::uint32_t _unread = 0;
    std::uint32_t _reason;
    double _x1, _y1, _x2, _y2;
};

// These two say that loading begins or ends but not for which section, so a handler that needs the
// section must know it already. SectionLoadCompleteMessage is the one that names it.
OV_PLAIN_MESSAGE(SectionLoadBeginMessage)
OV_PLAIN_MESSAGE(SectionLoadEndMessage)

class SectionLoadCompleteMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(SectionLoadCompleteMessage)

public:
    // `announcedOnly` nonzero: the completion is only announced.
    SectionLoadCompleteMessage(OvSectionKey section, ErrorProcess* errors, std::uint32_t announcedOnly) noexcept
        : _section(section), _errors(errors), _announcedOnly(announcedOnly)
    {
    }
    OvSectionKey section() const noexcept { return _section; }
    ErrorProcess* errors() const noexcept { return _errors; }
    // Compare this with 0 and not with 1, because it is a 32-bit word and not a bool: a sender
    // passing 2 means the same as one passing 1. A handler that does work on completion should
    // look here before it starts.
    std::uint32_t announcedOnly() const noexcept { return _announcedOnly; }

private:
    OvSectionKey _section;
    ErrorProcess* _errors;
    std::uint32_t _announcedOnly;
};

class SectionProgressMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(SectionProgressMessage)

public:
    // The percentage is neither clamped nor checked, and its type is signed, so -1 or 120 would
    // arrive unchanged. A receiver that passes it to a control with a fixed range limits it first.
    SectionProgressMessage(std::int32_t percent, OvSectionKey section) noexcept : _percent(percent), _section(section) {}
    std::int32_t percent() const noexcept { return _percent; }
    OvSectionKey section() const noexcept { return _section; }

private:
    std::int32_t _percent;
    OvSectionKey _section;
};

// Of these five messages the first four carry a section key, while ThumbnailChangedMessage carries
// a pointer to the section object. A handler shared between them has to translate one into the
// other.
OV_VALUE_MESSAGE(SectionPropertiesChangedMessage, OvSectionKey, section)
OV_VALUE_MESSAGE(PaperChangedMessage, OvSectionKey, section)
OV_VALUE_MESSAGE(DisableSectionCacheMessage, OvSectionKey, section)
OV_VALUE_MESSAGE(ContentPresentationDataAvailableMessage, OvSectionKey, section)
OV_VALUE_MESSAGE(ThumbnailChangedMessage, OvSection*, section)

class PreferenceUpdatedMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(PreferenceUpdatedMessage)

public:
    // The text is copied, so a handler may read it even if the preference's own string is
    // rewritten during the dispatch. It must copy the text again to keep it longer than the
    // message.
    PreferenceUpdatedMessage(std::uint32_t number, const KVTCore::KVTString& text) : _number(number), _text(text) {}
    std::uint32_t number() const noexcept { return _number; }
    const KVTCore::KVTString& text() const noexcept { return _text; }

private:
    std::uint32_t _number;
    KVTCore::KVTString _text;
};

// The root of a model's views, held with a reference.
class OvViewsRootPayload {
public:
    // The smart pointer's reference lasts as long as the message, so the root stays alive through
    // the dispatch even if the sender's own reference is released meanwhile. Null is allowed.
    explicit OvViewsRootPayload(IUnknown* root) noexcept : _root(root) {}

protected:
    // The root with a reference for the caller (null stays null); a null
    // `out` throws KVTNullPointerException "Invalid argument".
    void _copyRoot(IUnknown** out, const char* function) const;

private:
    // Private, so the messages derived from this class reach the root through _copyRoot and hand
    // out a counted reference, never the bare pointer.
    KVTComPtr<IUnknown> _root;
};

// The caller of root() owns the reference it receives, so two calls need two Release calls. #Name
// turns the class name into a string and the compiler joins it with the literal beside it:
// ModelViewsUpdatedMessage passes "ModelViewsUpdatedMessage::root", which tells _copyRoot the
// function it acts for.
#define OV_VIEWS_ROOT_MESSAGE(Name)                                                              \
    class Name : public KVTApplicationFramework::KVTAppMessage, public OvViewsRootPayload {      \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        using OvViewsRootPayload::OvViewsRootPayload;                                            \
        void root(IUnknown** out) const { _copyRoot(out, #Name "::root"); }                      \
    };

// The two messages have the same content but separate keys, so a receiver that wants both the
// first views and later changes registers for both.
OV_VIEWS_ROOT_MESSAGE(ModelViewsAvailableMessage)
OV_VIEWS_ROOT_MESSAGE(ModelViewsUpdatedMessage)

class LayerChangedMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(LayerChangedMessage)

public:
    // Carries the layer as a copied string and its section as a key, so no layer object has to
    // outlive the sender's call.
    LayerChangedMessage(const KVTCore::KVTString& layer, OvSectionKey section) : _layer(layer), _section(section) {}
    const KVTCore::KVTString& layer() const noexcept { return _layer; }
    OvSectionKey section() const noexcept { return _section; }

private:
    KVTCore::KVTString _layer;
    OvSectionKey _section;
};

// These two hold the character pointer itself and not a copy, because the macro stores a value of
// exactly the type given. The characters must stay valid for as long as the message is used: a
// pointer into a temporary string is good only until the end of the full expression that made it.
// A handler that acts later first copies the text into a string of its own.
OV_VALUE_MESSAGE(SetLaminaViewMessage, const wchar_t*, view)
OV_VALUE_MESSAGE(ExecuteCommandMessage, const wchar_t*, command)

#define OV_COMMAND_MESSAGE(Name, Type, accessor)                                                 \
    class Name : public OvMessage {                                                              \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        Name(const KVTCore::KVTString& command, Type value) : _command(command), _value(value) {} \
        const KVTCore::KVTString& command() const noexcept { return _command; }                  \
        Type accessor() const noexcept { return _value; }                                        \
                                                                                                 \
    private:                                                                                     \
        KVTCore::KVTString _command;                                                             \
        Type _value;                                                                             \
    };

OV_COMMAND_MESSAGE(CommandShowUpdatedMessage, bool, visible)
OV_COMMAND_MESSAGE(CommandEnableUpdatedMessage, bool, enabled)
OV_COMMAND_MESSAGE(CommandStateUpdatedMessage, std::uint32_t, state)

// The receiver takes the collector over.
OV_VALUE_MESSAGE(ErrorProcessMessage, ErrorProcess*, errors)

// Section identifiers, copied.
class OvSectionListPayload {
public:
    // The list is taken by value and then moved into place. A caller that passes a named vector
    // pays for one copy and keeps its own; one that passes a temporary or uses std::move pays for
    // none.
    explicit OvSectionListPayload(std::vector<KVTCore::KVTString> sections) : _sections(std::move(sections)) {}
    const std::vector<KVTCore::KVTString>& sections() const noexcept { return _sections; }
    std::size_t count() const noexcept { return _sections.size(); }

private:
    std::vector<KVTCore::KVTString> _sections;
};

// Each class made here has its own nested Response, which hides the base's type of the same name.
// Inside the class, or written as SectionsAddedMessage::Response, the name means the nested one;
// the response slot of DispatchToHandlers is declared with the base type, so a sender converts the
// pointer before using anything specific to the nested class.
#define OV_SECTION_LIST_MESSAGE(Name)                                                            \
    class Name : public KVTApplicationFramework::KVTAppMessage, public OvSectionListPayload {    \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        using OvSectionListPayload::OvSectionListPayload;                                        \
        class Response : public KVTApplicationFramework::KVTAppMessage::Response {               \
            KVT_APP_RESPONSE(Name)                                                               \
        };                                                                                       \
    };

// Both carry a snapshot of identifiers taken when the message was built. A handler may add or
// remove sections while it goes through sections() without disturbing the list it is reading.
OV_SECTION_LIST_MESSAGE(SectionsAddedMessage)
OV_SECTION_LIST_MESSAGE(SectionsDeletedMessage)

class SectionsReorderedMessage : public KVTApplicationFramework::KVTAppMessage, public OvSectionListPayload {
    // Written out because it has no answer class of its own; the name Response here still means
    // the one of KVTAppMessage.
    KVT_APP_MESSAGE(SectionsReorderedMessage)

public:
    using OvSectionListPayload::OvSectionListPayload;
};

// A dialog the sibling modules want shown; the answer carries its result.
class UiShowDlgMessage : public KVTApplicationFramework::KVTAppMessage {
    // The sender needs a response slot to get the dialog's result, because without one the
    // dispatcher deletes the answers. A handler answers with a Response, which the sender reads
    // and then deletes. The slot can be null after the dispatch, so it is tested before result()
    // is called.
    KVT_APP_MESSAGE(UiShowDlgMessage)

public:
    class Response : public KVTApplicationFramework::KVTAppMessage::Response {
        KVT_APP_RESPONSE(UiShowDlgMessage)

    public:
        // The text is copied; memory running out throws KVTMemoryException.
        explicit Response(const OLECHAR* result);
        // Runs also when the answer is deleted through a pointer to the base Response, as the
        // override shows the base destructor to be virtual. SysFreeString accepts null.
        ~Response() override { SysFreeString(_result); }
        // The string still belongs to the answer and is freed with it. A sender that needs the
        // text longer copies it before deleting the answer, and must not free this pointer.
        BSTR result() const noexcept { return _result; }

    private:
        BSTR _result;
    };

    // Copies all three; memory running out throws KVTMemoryException.
    UiShowDlgMessage(const OLECHAR* dialog, const VARIANT& state, const VARIANT& data);
    // Copying is ruled out because the message owns a BSTR and two VARIANTs. A member-by-member
    // copy would leave two messages holding the same string, and the second destructor would free
    // it again.
    UiShowDlgMessage(const UiShowDlgMessage&) = delete;
    UiShowDlgMessage& operator=(const UiShowDlgMessage&) = delete;
    ~UiShowDlgMessage() override;
    BSTR dialog() const noexcept { return _dialog; }
    // Returned by reference to the message's own copy. A handler must not call VariantClear on it
    // or take over what it contains; to keep the value it uses VariantCopy into a VARIANT of its
    // own.
    const VARIANT& state() const noexcept { return _state; }
    const VARIANT& data() const noexcept { return _data; }

private:
    // A constructor that throws never reaches the destructor of its own class. What has been
    // copied into these three members when memory runs out must therefore be released within the
    // constructor.
    BSTR _dialog = nullptr;
    // VARIANT is a plain C structure without a constructor, so this and _data hold undefined
    // content until the constructor body sets them. VariantCopy clears its destination before
    // writing, so VariantInit has to come first.
    VARIANT _state;
    VARIANT _data;
};

class ObjectsPickedMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(ObjectsPickedMessage)

public:
    // The picked set is copied, unlike the one in ObjectsSelectionChangedMessage. The sender may
    // change or clear its own set during the dispatch, and this constructor is not noexcept
    // because the copy can fail.
    ObjectsPickedMessage(const ObjectFramework::ObjectHandleSet& objects, ObjectFramework::ViewHandle view, bool flag)
        : _objects(objects), _view(view), _flag(flag)
    {
    }
    // Points at the message's own set, so it is never null, though the set may be empty; the
    // pointer ends with the message. This and the two accessors below are virtual, so changing
    // their order or signatures changes the table through which separately built modules call
    // them.
    virtual const ObjectFramework::ObjectHandleSet* objects() const noexcept { return &_objects; }
    virtual ObjectFramework::ViewHandle view() const noexcept { return _view; }
    virtual bool flag() const noexcept { return _flag; }

private:
    ObjectFramework::ObjectHandleSet _objects;
    ObjectFramework::ViewHandle _view;
    bool _flag;
};

// The presenter's view-history position around a step.
OV_VALUE_MESSAGE(PrevViewStartMessage, std::int32_t, position)
OV_VALUE_MESSAGE(PrevViewEndMessage, std::int32_t, position)
OV_VALUE_MESSAGE(NextViewStartMessage, std::int32_t, position)
OV_VALUE_MESSAGE(NextViewEndMessage, std::int32_t, position)

// Plot orders with every NaN after every number and equal to another NaN,
// so the order stays strict and ties keep arrival order.
struct OvPlotOrderLess {
    // With keys arriving as 2, NaN, 1, NaN the map holds 1, 2, then the two NaNs in the order they
    // came. A plain a < b would not do: it calls NaN equivalent to both 1 and 2 although 1 is less
    // than 2, which breaks the strict weak ordering that std::multimap requires and makes its
    // behavior undefined.
    bool operator()(double a, double b) const noexcept
    {
        // This test has to come first. If b were tested before it, two NaNs would each count as
        // less than the other.
        if (std::isnan(a))
            return false;
        // Here a is a number, so it comes before any NaN, even when a is positive infinity. Two
        // numbers compare as usual, and equal ones give false both ways, which makes them ties.
        return std::isnan(b) || a < b;
    }
};

// The content browser's entries in plot order; the sender keeps them.
using ContentBrowserItems = std::multimap<double, ContentBrowserItem*, OvPlotOrderLess>;

// Tells a content browser to refresh, either as a whole or by one entry. A receiver looks at
// item() first: null means that it rebuilds from items(), otherwise it can add the one entry and
// leave the rest alone. The map and the entries are the sender's, so iterators into the map must
// not be kept after the dispatch.
class ContentReplaceMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(ContentReplaceMessage)

public:
    // `item` set: only that entry was appended.
    ContentReplaceMessage(const ContentBrowserItems* items, bool complete, ContentBrowserItem* item) noexcept
        : _item(item), _items(items), _complete(complete)
    {
    }
    ContentBrowserItem* item() const noexcept { return _item; }
    const ContentBrowserItems* items() const noexcept { return _items; }
    bool complete() const noexcept { return _complete; }

private:
    ContentBrowserItem* _item;
    const ContentBrowserItems* _items;
    bool _complete;
};

// Only ContentActivatedMessage in this group says which entry it concerns. ContentSelectedMessage
// has no payload, so its receiver has to find the selection by other means.
OV_VALUE_MESSAGE(ContentActivatedMessage, ContentBrowserItem*, item)
OV_PLAIN_MESSAGE(ContentClearMessage)
OV_PLAIN_MESSAGE(ContentColorChangeMessage)
OV_PLAIN_MESSAGE(ContentLoadedMessage)
OV_PLAIN_MESSAGE(ContentShutdownMessage)
OV_PLAIN_MESSAGE(ContentSelectedMessage)
OV_PLAIN_MESSAGE(AppShutdownMessage)

// The property list a pane shows, held with a reference (null allowed).
class PropertiesUpdatedMessage : public OvMessage {
    KVT_APP_MESSAGE(PropertiesUpdatedMessage)

public:
    explicit PropertiesUpdatedMessage(IUnknown* properties) noexcept : _properties(properties) {}
    // Returned without an added reference, so the pointer is good only while the message lives and
    // setProperties has not replaced it. A pane that keeps the list calls AddRef or stores it in a
    // smart pointer. As handlers run in registration order, one that calls setProperties changes
    // what the later ones see here.
    IUnknown* properties() const noexcept { return _properties.get(); }
    // Takes a reference to the new list and drops the old one.
    void setProperties(IUnknown* properties) noexcept { _properties = properties; }

private:
    KVTComPtr<IUnknown> _properties;
};

// Root and node are bare pointers: the message neither copies the tree nor keeps it alive. A pane
// that goes on showing the tree after the dispatch depends on the nodes' owner to keep them.
OV_VALUE_MESSAGE(UiTreeReplaceMessage, OvUiFramework::OvUiTreeNode*, root)
OV_VALUE_MESSAGE(UiTreeEnsureNodeVisibleMessage, OvUiFramework::OvUiTreeNode*, node)
OV_PLAIN_MESSAGE(UiTreeRedrawMessage)

class UiTextReplaceMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(UiTextReplaceMessage)

public:
    // Both copied; memory running out throws KVTMemoryException.
    UiTextReplaceMessage(const OLECHAR* text, const OLECHAR* title);
    // Not copyable, for the same reason as UiShowDlgMessage: each BSTR must have exactly one owner
    // to free it.
    UiTextReplaceMessage(const UiTextReplaceMessage&) = delete;
    UiTextReplaceMessage& operator=(const UiTextReplaceMessage&) = delete;
    ~UiTextReplaceMessage() override;
    // Both strings stay the message's property, so a handler copies what it wants to keep. By COM
    // convention a null BSTR means an empty string, so null should be read as no text.
    BSTR text() const noexcept { return _text; }
    BSTR title() const noexcept { return _title; }

private:
    // Both start as null, so if the second copy fails while the first has succeeded, passing both
    // to SysFreeString is still valid.
    BSTR _text = nullptr;
    BSTR _title = nullptr;
};

class ViewsMenuMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(ViewsMenuMessage)

public:
    ViewsMenuMessage(std::uint32_t first, std::uint32_t second, std::uint32_t third) noexcept
        : _values{first, second, third}
    {
    }
    // The index is not checked and must be 0, 1 or 2, in the order of the constructor's arguments:
    // built with (7, 8, 9), value(0) is 7 and value(2) is 9.
    std::uint32_t value(int index) const noexcept { return _values[index]; }

private:
    std::uint32_t _values[3];
};

class ViewsReplaceMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(ViewsReplaceMessage)

public:
    // Sends a section key along with the top node, which UiTreeReplaceMessage does not, so a
    // receiver can tell trees of different sections apart.
    ViewsReplaceMessage(OvUiFramework::OvUiTreeNode* top, OvSectionKey key) noexcept : _top(top), _key(key) {}
    OvUiFramework::OvUiTreeNode* top() const noexcept { return _top; }
    OvSectionKey key() const noexcept { return _key; }

private:
    OvUiFramework::OvUiTreeNode* _top;
    OvSectionKey _key;
};

// The sets belong to the sender and live for the dispatch only.
class ObjectsSelectionChangedMessage : public KVTApplicationFramework::KVTAppMessage {
    KVT_APP_MESSAGE(ObjectsSelectionChangedMessage)

public:
    // The two sets have the same type, so swapping them compiles without complaint: objects comes
    // first here, though selection is declared first among the members. Only the pointers are
    // stored, which is why this constructor can be noexcept where that of ObjectsPickedMessage is
    // not.
    ObjectsSelectionChangedMessage(bool selected, const ObjectFramework::ObjectHandleSet* objects,
                                   const ObjectFramework::ObjectHandleSet* selection, ObjectFramework::ViewHandle view,
                                   bool flag) noexcept
        : _selected(selected), _selection(selection), _objects(objects), _view(view), _flag(flag)
    {
    }
    bool selected() const noexcept { return _selected; }
    const ObjectFramework::ObjectHandleSet* selection() const noexcept { return _selection; }
    const ObjectFramework::ObjectHandleSet* objects() const noexcept { return _objects; }
    ObjectFramework::ViewHandle view() const noexcept { return _view; }
    bool flag() const noexcept { return _flag; }

private:
    bool _selected;
    // A handler that needs either set after it returns copies the set itself and not the pointer,
    // and it tests for null first, as the constructor does not.
    const ObjectFramework::ObjectHandleSet* _selection;
    const ObjectFramework::ObjectHandleSet* _objects;
    ObjectFramework::ViewHandle _view;
    bool _flag;
};

// A state switched on or off for a set of objects in one view.
#define OV_OBJECT_SET_MESSAGE(Name, accessor)                                                    \
    class Name : public KVTApplicationFramework::KVTAppMessage {                                 \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        Name(bool on, const ObjectFramework::ObjectHandleSet* objects, ObjectFramework::ViewHandle view) noexcept \
            : _on(on), _objects(objects), _view(view)                                            \
        {                                                                                        \
        }                                                                                        \
        bool accessor() const noexcept { return _on; }                                           \
        const ObjectFramework::ObjectHandleSet* objects() const noexcept { return _objects; }    \
        ObjectFramework::ViewHandle view() const noexcept { return _view; }                      \
                                                                                                 \
    private:                                                                                     \
        bool _on;                                                                                \
        const ObjectFramework::ObjectHandleSet* _objects;                                        \
        ObjectFramework::ViewHandle _view;                                                       \
    };

// Requests and changes are separate classes, so a pane that sends a request and listens for the
// change is not called back by its own request. One bool covers the whole set:
// ObjectsVisibilityChangedMessage(false, &set, view) says that all objects in the set are hidden
// in that view, and a mix of shown and hidden objects takes two messages.
OV_OBJECT_SET_MESSAGE(ObjectsTransparencyRequestMessage, transparent)
OV_OBJECT_SET_MESSAGE(ObjectsTransparencyChangedMessage, transparent)
OV_OBJECT_SET_MESSAGE(ObjectsVisibilityRequestMessage, visible)
OV_OBJECT_SET_MESSAGE(ObjectsVisibilityChangedMessage, visible)

// An attribute (the sender's) of one object in one view.
#define OV_OBJECT_ATTRIBUTE_MESSAGE(Name)                                                        \
    class Name : public KVTApplicationFramework::KVTAppMessage {                                 \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        Name(ObjectFramework::OvObjectStateAttribute* attribute, ObjectFramework::ObjectHandle object, \
             ObjectFramework::ViewHandle view) noexcept                                          \
            : _attribute(attribute), _object(object), _view(view)                                \
        {                                                                                        \
        }                                                                                        \
        ObjectFramework::OvObjectStateAttribute* attribute() const noexcept { return _attribute; } \
        ObjectFramework::ObjectHandle object() const noexcept { return _object; }                \
        ObjectFramework::ViewHandle view() const noexcept { return _view; }                      \
                                                                                                 \
    private:                                                                                     \
        ObjectFramework::OvObjectStateAttribute* _attribute;                                     \
        ObjectFramework::ObjectHandle _object;                                                   \
        ObjectFramework::ViewHandle _view;                                                       \
    };

OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectColorRequestMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectColorChangedMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectMatrixRequestMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectMatrixChangedMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectTextureMatrixRequestMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectTextureMatrixChangedMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectGeometricVariationRequestMessage)
OV_OBJECT_ATTRIBUTE_MESSAGE(ObjectGeometricVariationChangedMessage)

OV_VALUE_MESSAGE(ObjectDeletedMessage, ObjectFramework::ObjectHandle, object)
OV_VALUE_MESSAGE(NotifyAnimationMessage, std::uint32_t, state)

// A markup's object handle and the name of its section (a copy).
class OvMarkupPayload {
public:
    // The section is named by a copied string here, not by the OvSectionKey that other messages
    // use, so a receiver working with keys has to look it up.
    OvMarkupPayload(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section)
        : _markup(markup), _section(section)
    {
    }
    ObjectFramework::ObjectHandle markup() const noexcept { return _markup; }
    const KVTCore::KVTString& section() const noexcept { return _section; }

private:
    ObjectFramework::ObjectHandle _markup;
    KVTCore::KVTString _section;
};

// Base decides whether the message is also an OvMessage, which matters to code that handles
// messages by that type. The payload is the second base and so does not share the message's
// address: a handler holding a KVTAppMessage pointer casts to the concrete class first and lets
// the compiler convert to OvMarkupPayload from there. A reinterpret_cast straight to the payload
// would read the wrong bytes.
#define OV_MARKUP_MESSAGE(Name, Base)                                                            \
    class Name : public Base, public OvMarkupPayload {                                           \
        KVT_APP_MESSAGE(Name)                                                                    \
                                                                                                 \
    public:                                                                                      \
        using OvMarkupPayload::OvMarkupPayload;                                                  \
    };

// The created message and the delete request are OvMessages, while the deleted and modified ones
// derive directly from KVTAppMessage. A handler taking an OvMessage reference therefore does not
// accept all four.
OV_MARKUP_MESSAGE(MarkupCreatedMessage, OvMessage)
OV_MARKUP_MESSAGE(MarkupDeletedMessage, KVTApplicationFramework::KVTAppMessage)
OV_MARKUP_MESSAGE(MarkupModifiedMessage, KVTApplicationFramework::KVTAppMessage)
OV_MARKUP_MESSAGE(MarkupDeleteRequestMessage, OvMessage)

class MarkupPropertyChangeRequestMessage : public OvMessage, public OvMarkupPayload {
    // Written out instead of using OV_MARKUP_MESSAGE because it has a third field, which the
    // inherited payload constructor could not set.
    KVT_APP_MESSAGE(MarkupPropertyChangeRequestMessage)

public:
    // The property stays the sender's.
    MarkupPropertyChangeRequestMessage(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section,
                                       KVTToolkit::KVTProperty* property)
        : OvMarkupPayload(markup, section), _property(property)
    {
    }
    // A bare pointer, valid as long as the sender keeps the property. A handler applies or copies
    // the value before it returns and does not delete the property.
    KVTToolkit::KVTProperty* property() const noexcept { return _property; }

private:
    KVTToolkit::KVTProperty* _property;
};

#undef OV_PLAIN_MESSAGE
#undef OV_VALUE_MESSAGE
#undef OV_REPORT_MESSAGE
#undef OV_PATH_MESSAGE
#undef OV_VIEWS_ROOT_MESSAGE
#undef OV_COMMAND_MESSAGE
#undef OV_SECTION_LIST_MESSAGE
#undef OV_OBJECT_SET_MESSAGE
#undef OV_OBJECT_ATTRIBUTE_MESSAGE
#undef OV_MARKUP_MESSAGE
