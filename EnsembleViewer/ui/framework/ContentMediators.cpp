#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "kvtcore/Exception.h"

#include <utility>

static const wchar_t* const kvtSourceUnit = L"EnsembleViewer/ui/framework/ContentMediators";

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

bool ContentListMediator::accepts(OvUiControl* pane) { return _named(pane, {"CSheetListCtrl", "CEditorSheetListCtrl"}); }

void ContentListMediator::refresh()
{
    if (_items == nullptr)
        return;
    ContentReplaceMessage replace(_items, false, nullptr);
    _send(replace);
    if (_loaded) {
        ContentLoadedMessage loaded;
        _send(loaded);
    }
}

KVTAppMessage::Response* ContentListMediator::handle(ContentClearMessage& message)
{
    _loaded = false;
    return _relay(message);
}
KVTAppMessage::Response* ContentListMediator::handle(ContentColorChangeMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentListMediator::handle(ContentReplaceMessage& message)
{
    _items = message.items();
    return _relay(message);
}
KVTAppMessage::Response* ContentListMediator::handle(ContentLoadedMessage& message)
{
    _loaded = true;
    return _relay(message);
}
KVTAppMessage::Response* ContentListMediator::handle(ContentActivatedMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentListMediator::handle(ContentShutdownMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentListMediator::handle(ContentSelectedMessage& message) { return _relay(message); }

std::vector<KVTAppMessage::Handler*> ContentListMediator::_handlers()
{
    return {static_cast<ContentClearMessage::Handler*>(this),   static_cast<ContentColorChangeMessage::Handler*>(this),
            static_cast<ContentReplaceMessage::Handler*>(this), static_cast<ContentLoadedMessage::Handler*>(this),
            static_cast<ContentActivatedMessage::Handler*>(this), static_cast<ContentShutdownMessage::Handler*>(this),
            static_cast<ContentSelectedMessage::Handler*>(this)};
}

bool ContentThumbnailMediator::accepts(OvUiControl* pane)
{
    return _named(pane, {"CThumbnailCtrl", "CEditorThumbnailCtrl"});
}

void ContentThumbnailMediator::refresh()
{
    if (_items == nullptr)
        return;
    ContentReplaceMessage replace(_items, false, nullptr);
    _send(replace);
}

KVTAppMessage::Response* ContentThumbnailMediator::handle(ContentClearMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentThumbnailMediator::handle(ContentColorChangeMessage& message)
{
    return _relay(message);
}
KVTAppMessage::Response* ContentThumbnailMediator::handle(ContentReplaceMessage& message)
{
    _items = message.items();
    return _relay(message);
}
KVTAppMessage::Response* ContentThumbnailMediator::handle(ContentActivatedMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentThumbnailMediator::handle(ContentShutdownMessage& message) { return _relay(message); }
KVTAppMessage::Response* ContentThumbnailMediator::handle(ContentSelectedMessage& message) { return _relay(message); }

std::vector<KVTAppMessage::Handler*> ContentThumbnailMediator::_handlers()
{
    return {static_cast<ContentClearMessage::Handler*>(this),     static_cast<ContentColorChangeMessage::Handler*>(this),
            static_cast<ContentReplaceMessage::Handler*>(this),   static_cast<ContentActivatedMessage::Handler*>(this),
            static_cast<ContentShutdownMessage::Handler*>(this), static_cast<ContentSelectedMessage::Handler*>(this)};
}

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
        if (from == held)
            return true;
        out = from != nullptr ? SysAllocStringLen(from, SysStringLen(from)) : nullptr;
        return from == nullptr || out != nullptr;
    };
    BSTR text = nullptr, title = nullptr;
    if (!copy(message.text(), _text, text) || !copy(message.title(), _title, title)) {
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
