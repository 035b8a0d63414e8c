#pragma once

// The mediators of the sheet list, the thumbnails pane and the rich-text
// pane. The content mediators keep the content browser's entry list they
// last saw (the processor's own list, never a temporary one) and relay
// its messages; the text mediator keeps copies of the last text and title.

#include "EnsembleViewer/ui/framework/UiFramework.h"

namespace OvUiFramework {

// What both content mediators do: keep the list of the last replace and
// relay the content messages. Not a mediator of its own: the processor
// finds each of the two by its own type.
class ContentMediatorBase : public OvUiMediatorBase,
                            public ContentClearMessage::Handler,
                            public ContentColorChangeMessage::Handler,
                            public ContentReplaceMessage::Handler,
                            public ContentActivatedMessage::Handler,
                            public ContentShutdownMessage::Handler,
                            public ContentSelectedMessage::Handler {
public:
    // The list held; nothing before a first replace.
    void refresh() override;
    const ContentBrowserItems* items() const noexcept { return _items; }

    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentClearMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentColorChangeMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentReplaceMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentActivatedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentShutdownMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentSelectedMessage& message) override;

protected:
    // The six handlers in base order, the list's loaded handler after the
    // replace handler when given.
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*>
    _contentHandlers(KVTApplicationFramework::KVTAppMessage::Handler* loaded);

private:
    const ContentBrowserItems* _items = nullptr;
};

class ContentListMediator : public ContentMediatorBase, public ContentLoadedMessage::Handler {
public:
    using ContentMediatorBase::handle;

    bool accepts(OvUiControl* pane) override;
    // The list held, then ContentLoadedMessage when loaded.
    void refresh() override;
    bool loaded() const noexcept { return _loaded; }

    // Not loaded any more; the list stays.
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentClearMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentLoadedMessage& message) override;

private:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override;

    bool _loaded = false;
};

// Never sends the loaded state.
class ContentThumbnailMediator : public ContentMediatorBase {
public:
    bool accepts(OvUiControl* pane) override;

private:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override;
};

class TextPaneRTMediator : public OvUiMediatorBase,
                           public AppShutdownMessage::Handler,
                           public UiTextReplaceMessage::Handler {
public:
    TextPaneRTMediator() = default;
    ~TextPaneRTMediator() override;

    bool accepts(OvUiControl* pane) override;
    // Copies of the text and title held (null before any arrived).
    void refresh() override;

    BSTR text() const noexcept { return _text; }
    BSTR title() const noexcept { return _title; }

    // Keeps the text: a later refresh sends it again.
    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTextReplaceMessage& message) override;

private:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override;

    BSTR _text = nullptr;
    BSTR _title = nullptr;
};

} // namespace OvUiFramework
