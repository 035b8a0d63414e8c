/*
 * Builds the markups pane's row images, labels and flags, and relays tree messages to the pane
 * through MarkupsMediator. Rows own no images: each asks its owning processor for its MarkupImages
 * on every call, so a row without an owner, or an owner without images, yields null. The mediator
 * remembers the root of the last replace message so that refresh can send it again.
 */
#include "EnsembleViewer/ui/framework/MarkupTree.h"

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

MarkupImages::MarkupImages(HMODULE module)
{
    _section = LoadUiBitmap(module, SectionBitmap);
    for (std::size_t i = 0; i < _status.size(); ++i)
        _status[i] = LoadUiBitmap(module, StatusBitmaps[i]);
}

MarkupImages::~MarkupImages()
{
    delete _section;
    for (OvUiBitmap* image : _status)
        delete image;
}

OvUiBitmap* MarkupImages::status(std::int32_t status) const noexcept
{
    return status >= 0 && status < static_cast<std::int32_t>(_status.size()) ? _status[static_cast<std::size_t>(status)]
                                                                             : nullptr;
}

OvUiMarkupTreeRoot::OvUiMarkupTreeRoot(OvUiPickProcessor* pick, MarkupsDeleteProcessor* remove) noexcept
    : _pick(pick), _delete(remove)
{
    // The root has no label or image of its own, so it starts expanded and its section rows need
    // no click on it first.
    flags() = Expanded;
}

OvUiMarkupTreeBase::OvUiMarkupTreeBase(const KVTCore::KVTString& label, const KVTCore::KVTString& section,
                                       MarkupsProcessor* owner)
    : _owner(owner), _label(label), _section(section)
{
    imageCount() = 1;
}

// An empty label is given as null, as the root does, never as an empty string.
const wchar_t* OvUiMarkupTreeBase::label()
{
    return _label.unitCount() != 0 ? static_cast<const wchar_t*>(_label) : nullptr;
}

OvUiBitmap* OvUiMarkupSectionNode::image(std::uint32_t)
{
    const MarkupImages* images = _owner != nullptr ? _owner->images() : nullptr;
    return images != nullptr ? images->section() : nullptr;
}

OvUiBitmap* OvUiMarkupChildNode::image(std::uint32_t)
{
    const MarkupImages* images = _owner != nullptr ? _owner->images() : nullptr;
    return images != nullptr ? images->status(status) : nullptr;
}

bool MarkupsMediator::accepts(OvUiControl* pane) { return _named(pane, {"CMarkupsCtrl", "CEditorMarkupsCtrl"}); }

void MarkupsMediator::refresh()
{
    UiTreeReplaceMessage replace(_root);
    _send(replace);
}

KVTAppMessage::Response* MarkupsMediator::handle(UiTreeRedrawMessage& message) { return _relay(message); }
KVTAppMessage::Response* MarkupsMediator::handle(UiTreeReplaceMessage& message)
{
    // Kept before relaying, so a refresh during or after the relay sends this root and not the one
    // before it. A null root is kept too.
    _root = message.root();
    return _relay(message);
}
KVTAppMessage::Response* MarkupsMediator::handle(AppShutdownMessage& message) { return _relay(message); }
KVTAppMessage::Response* MarkupsMediator::handle(UiTreeEnsureNodeVisibleMessage& message) { return _relay(message); }

std::vector<KVTAppMessage::Handler*> MarkupsMediator::_handlers()
{
    // Each cast picks one handler base, as the class inherits from four of them.
    return {static_cast<UiTreeReplaceMessage::Handler*>(this), static_cast<UiTreeRedrawMessage::Handler*>(this),
            static_cast<UiTreeEnsureNodeVisibleMessage::Handler*>(this),
            static_cast<AppShutdownMessage::Handler*>(this)};
}

} // namespace OvUiFramework
