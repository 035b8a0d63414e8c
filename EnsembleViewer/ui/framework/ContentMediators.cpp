/*
 * Keeps the latest content or text that passes through a mediator, so that refresh can send it
 * again later. Each handle overload first records what refresh will need, if anything, and then
 * relays the message. The list mediator also remembers whether loading has finished, while the
 * thumbnail mediator uses the shared base behaviour alone. The handler lists tell which messages a
 * mediator takes, and accepts matches panes by control name.
 */
#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "kvtcore/Exception.h"

#include <utility>

#define KVT_SOURCE_UNIT L"EnsembleViewer/ui/framework/ContentMediators"

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

void ContentMediatorBase::refresh()
{
    // Before the first replace message, or after one carrying null, there is nothing to replay.
    if (_items == nullptr)
        return;
    ContentReplaceMessage replace(_items, false, nullptr);
    _send(replace);
}

KVTAppMessage::Response* ContentMediatorBase::handle(ContentClearMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentMediatorBase::handle(ContentColorChangeMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentMediatorBase::handle(ContentReplaceMessage& message)
{
    // Only the pointer is kept, so the container must outlive its use here; a later replace with
    // null drops it.
    _items = message.items();
    return _relay(message);
}
KVTAppMessage::Response* ContentMediatorBase::handle(ContentActivatedMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentMediatorBase::handle(ContentShutdownMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentMediatorBase::handle(ContentSelectedMessage& message) { return _relay(message); }

std::vector<KVTAppMessage::Handler*> ContentMediatorBase::_contentHandlers(KVTAppMessage::Handler* loaded)
{
    // Each cast selects the handler base for one message type; a message left out of this list is
    // not offered for handling here.
    std::vector<KVTAppMessage::Handler*> out{static_cast<ContentClearMessage::Handler*>(this),
                                             static_cast<ContentColorChangeMessage::Handler*>(this),
                                             static_cast<ContentReplaceMessage::Handler*>(this)};
    // Null means the mediator has no loaded handler: the thumbnail mediator then yields six
    // entries, the list mediator seven.
    if (loaded != nullptr)
        out.push_back(loaded);
    out.insert(out.end(), {static_cast<ContentActivatedMessage::Handler*>(this),
                           static_cast<ContentShutdownMessage::Handler*>(this),
                           static_cast<ContentSelectedMessage::Handler*>(this)});
    return out;
}

bool ContentListMediator::accepts(OvUiControl* pane) { return _named(pane, {"CSheetListCtrl", "CEditorSheetListCtrl"}); }

void ContentListMediator::refresh()
{
    if (items() == nullptr)
        return;
    // The entries go out before the loaded message, the order in which a pane needs them.
    ContentMediatorBase::refresh();
    if (_loaded) {
        ContentLoadedMessage loaded;
        _send(loaded);
    }
}

KVTAppMessage::Response* ContentListMediator::handle(ContentClearMessage& message)
{
    // A clear starts a new cycle: a refresh before the next loaded message resends the entries
    // without reporting them as loaded.
    _loaded = false;
    return ContentMediatorBase::handle(message);
}

KVTAppMessage::Response* ContentListMediator::handle(ContentLoadedMessage& message)
{
    _loaded = true;
    return _relay(message);
}

std::vector<KVTAppMessage::Handler*> ContentListMediator::_handlers()
{
    return _contentHandlers(static_cast<ContentLoadedMessage::Handler*>(this));
}

bool ContentThumbnailMediator::accepts(OvUiControl* pane)
{
    return _named(pane, {"CThumbnailCtrl", "CEditorThumbnailCtrl"});
}

std::vector<KVTAppMessage::Handler*> ContentThumbnailMediator::_handlers() { return _contentHandlers(nullptr); }

TextPaneRTMediator::~TextPaneRTMediator()
{
    SysFreeString(_text);
    SysFreeString(_title);
}

bool TextPaneRTMediator::accepts(OvUiControl* pane) { return _named(pane, {"CTextFrameRTCtrl"}); }

void TextPaneRTMediator::refresh()
{
    UiTextReplaceMessage replace(_text, _title);
    _send(replace);
}

KVTAppMessage::Response* TextPaneRTMediator::handle(AppShutdownMessage& message) { return _relay(message); }

KVTAppMessage::Response* TextPaneRTMediator::handle(UiTextReplaceMessage& message)
{
    // Copies made before either is replaced: a failure keeps both old ones.
    const auto copy = [](BSTR from, BSTR held, BSTR& out) {
        out = held;
        // The same pointer, or null for both, is kept without a copy, so a message carrying the
        // held string does not get it freed below.
        if (from == held)
            return true;
        // Copying by stored length preserves embedded null characters.
        out = from != nullptr ? SysAllocStringLen(from, SysStringLen(from)) : nullptr;
        return from == nullptr || out != nullptr;
    };
    BSTR text = nullptr, title = nullptr;
    if (!copy(message.text(), _text, text) || !copy(message.title(), _title, title)) {
        // Frees only a fresh text copy when the title's copy failed; a reused pointer still
        // belongs to the member.
        if (text != _text)
            SysFreeString(text);
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "TextPaneRTMediator::handle");
    }
    if (text != _text)
        SysFreeString(std::exchange(_text, text));
    if (title != _title)
        SysFreeString(std::exchange(_title, title));
    return _relay(message);
}

std::vector<KVTAppMessage::Handler*> TextPaneRTMediator::_handlers()
{
    return {static_cast<AppShutdownMessage::Handler*>(this), static_cast<UiTextReplaceMessage::Handler*>(this)};
}

} // namespace OvUiFramework
