/*
 * Joins the views trees of several senders under one root and passes the result to the pane. A
 * replace message updates the key's entry in the map, and the root's child list is then rebuilt
 * from the whole map. The other messages are relayed as they come.
 */
#include "EnsembleViewer/ui/framework/ViewsMediator.h"

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

ViewsMediatorImpl::ViewsMediatorImpl() : _root(std::make_unique<ViewsUiRootNode>()) {}

ViewsMediatorImpl::~ViewsMediatorImpl()
{
    // The children are the senders': only the root goes.
    _root->children().clear();
}

bool ViewsMediatorImpl::accepts(OvUiControl* pane) { return _named(pane, {"CViewsCtrl"}); }

void ViewsMediatorImpl::refresh()
{
    UiTreeReplaceMessage replace(_root.get());
    _send(replace);
}

KVTAppMessage::Response* ViewsMediatorImpl::handle(AppShutdownMessage& message) { return _relay(message); }
KVTAppMessage::Response* ViewsMediatorImpl::handle(UiTreeRedrawMessage& message) { return _relay(message); }
KVTAppMessage::Response* ViewsMediatorImpl::handle(UiTreeEnsureNodeVisibleMessage& message) { return _relay(message); }
KVTAppMessage::Response* ViewsMediatorImpl::handle(ViewsMenuMessage& message) { return _relay(message); }

KVTAppMessage::Response* ViewsMediatorImpl::handle(ViewsReplaceMessage& message)
{
    bool shown = false;
    {
        OvMediatorLock hold(this);
        // A null top overwrites the entry but leaves the key in the map, so the loop below has to
        // skip null entries.
        _trees[message.key()] = message.top();
        std::vector<OvUiTreeNode*>& children = _root->children();
        children.clear();
        for (auto& [key, top] : _trees) {
            if (top == nullptr)
                continue;
            children.push_back(top);
            top->parent() = _root.get();
            // The flag may be left from an earlier join: a tree that was last loses that place
            // once a tree with a higher key arrives. It is cleared on each child, then set on the
            // final one.
            top->flags() &= ~OvUiTreeNode::LastChild;
        }
        if (!children.empty())
            children.back()->flags() |= OvUiTreeNode::LastChild;
        shown = !children.empty();
    }
    // Sent after the lock's scope has closed, as the pane takes the same lock to read the root.
    UiTreeReplaceMessage replace(shown ? _root.get() : nullptr);
    _send(replace);
    return nullptr;
}

std::vector<KVTAppMessage::Handler*> ViewsMediatorImpl::_handlers()
{
    return {static_cast<AppShutdownMessage::Handler*>(this), static_cast<UiTreeRedrawMessage::Handler*>(this),
            static_cast<ViewsReplaceMessage::Handler*>(this),
            static_cast<UiTreeEnsureNodeVisibleMessage::Handler*>(this),
            static_cast<ViewsMenuMessage::Handler*>(this)};
}

} // namespace OvUiFramework
