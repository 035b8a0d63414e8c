#pragma once

// The views pane's mediator: every producer of views sends one
// ViewsReplaceMessage per views tree with a key; the mediator joins the
// trees under a root of its own in ascending key order and hands the
// joined tree to the pane. The trees stay their senders': a producer sends
// a null tree for its key before it frees its tree. Replacing takes the
// mediator's lock, which the pane takes while it reads the root.

#include "EnsembleViewer/ui/framework/UiFramework.h"

#include <map>
#include <memory>

namespace OvUiFramework {

// Recognised by type: the views mediator.
class ViewsMediator : public OvUiMediatorBase {};

class ViewsUiRootNode : public OvUiTreeNode {
public:
    ViewsUiRootNode() noexcept { flags() = Expanded; }
    OvUiBitmap* image(std::uint32_t) override { return nullptr; }
    const wchar_t* label() override { return nullptr; }
};

class ViewsMediatorImpl : public ViewsMediator,
                          public AppShutdownMessage::Handler,
                          public UiTreeRedrawMessage::Handler,
                          public ViewsReplaceMessage::Handler,
                          public UiTreeEnsureNodeVisibleMessage::Handler,
                          public ViewsMenuMessage::Handler {
public:
    ViewsMediatorImpl();
    // The received trees stay alive.
    ~ViewsMediatorImpl() override;

    bool accepts(OvUiControl* pane) override;
    // Always the root, with or without children.
    void refresh() override;
    ViewsUiRootNode* root() const noexcept { return _root.get(); }

    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeRedrawMessage& message) override;
    // Joins the trees anew; sends the root, or null when it has no child.
    KVTApplicationFramework::KVTAppMessage::Response* handle(ViewsReplaceMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeEnsureNodeVisibleMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ViewsMenuMessage& message) override;

private:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override;

    std::unique_ptr<ViewsUiRootNode> _root;
    // Key to the top node of its tree (null: emptied), ascending.
    std::map<OvSectionKey, OvUiTreeNode*> _trees;
};

} // namespace OvUiFramework
