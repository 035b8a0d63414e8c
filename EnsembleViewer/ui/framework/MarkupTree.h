#pragma once

// The markups pane's tree: an invisible root, a row per section with
// markups and under it a row per markup whose image tells its review
// status; and the mediator that hands the tree to the pane. The markups
// processor builds the tree; a node owns its children.

#include "EnsembleViewer/ui/framework/UiFramework.h"

#include <array>
#include <optional>

class MarkupsDeleteProcessor;

namespace OvUiFramework {

// The five row images the markups processor keeps: section, then status 0
// to 3, from bitmaps 189, 187, 186, 188 and 185 of the locale module.
class MarkupImages {
public:
    static constexpr UINT SectionBitmap = 189;
    static constexpr std::array<UINT, 4> StatusBitmaps{187, 186, 188, 185};

    // A missing bitmap leaves its image null.
    explicit MarkupImages(HMODULE module);
    ~MarkupImages();
    MarkupImages(const MarkupImages&) = delete;
    MarkupImages& operator=(const MarkupImages&) = delete;

    OvUiBitmap* section() const noexcept { return _section; }
    // Null outside 0 to 3.
    OvUiBitmap* status(std::int32_t status) const noexcept;

private:
    OvUiBitmap* _section = nullptr;
    std::array<OvUiBitmap*, 4> _status{};
};

// What builds the rows: its pick interface and its images.
class MarkupsProcessor {
public:
    virtual OvUiPickProcessor* pickInterface() = 0;
    virtual const MarkupImages* images() = 0;

protected:
    ~MarkupsProcessor() = default;
};

class OvUiMarkupTreeRoot : public OvUiTreeNode {
public:
    OvUiMarkupTreeRoot(OvUiPickProcessor* pick, MarkupsDeleteProcessor* remove) noexcept;
    OvUiPickProcessor* pickProcessor() override { return _pick; }
    MarkupsDeleteProcessor* deleteProcessor() const noexcept { return _delete; }
    OvUiBitmap* image(std::uint32_t) override { return nullptr; }
    const wchar_t* label() override { return nullptr; }

private:
    OvUiPickProcessor* _pick;
    MarkupsDeleteProcessor* _delete;
};

class OvUiMarkupTreeBase : public OvUiTreeNode {
public:
    OvUiMarkupTreeBase(const KVTCore::KVTString& label, const KVTCore::KVTString& section, MarkupsProcessor* owner);
    OvUiPickProcessor* pickProcessor() override { return _owner != nullptr ? _owner->pickInterface() : nullptr; }
    const wchar_t* label() override;
    const KVTCore::KVTString& section() const noexcept { return _section; }
    void setLabel(const KVTCore::KVTString& label) { _label = label; }

protected:
    MarkupsProcessor* _owner;

private:
    KVTCore::KVTString _label;
    KVTCore::KVTString _section;
};

class OvUiMarkupSectionNode : public OvUiMarkupTreeBase {
public:
    using OvUiMarkupTreeBase::OvUiMarkupTreeBase;
    // The section image for every index.
    OvUiBitmap* image(std::uint32_t index) override;
};

class OvUiMarkupChildNode : public OvUiMarkupTreeBase {
public:
    using OvUiMarkupTreeBase::OvUiMarkupTreeBase;
    // The image of the status; none for a status outside 0 to 3.
    OvUiBitmap* image(std::uint32_t index) override;

    std::int32_t status = 0;
    // A handle is an address: pointer-wide.
    ObjectFramework::ObjectHandle markup = 0;
    KVTCore::KVTString view;
    KVTCore::KVTString created;
    KVTCore::KVTString modified;
    KVTCore::KVTString rawLabel;
    // The instants of created and modified, read once when the row is built
    // (nothing for a text that is no date-time).
    std::optional<std::int64_t> createdAt;
    std::optional<std::int64_t> modifiedAt;
};

class MarkupsMediator : public OvUiMediatorBase,
                        public UiTreeRedrawMessage::Handler,
                        public UiTreeReplaceMessage::Handler,
                        public AppShutdownMessage::Handler,
                        public UiTreeEnsureNodeVisibleMessage::Handler {
public:
    bool accepts(OvUiControl* pane) override;
    // The held root, possibly null.
    void refresh() override;
    OvUiTreeNode* root() const noexcept { return _root; }

    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeRedrawMessage& message) override;
    // Keeps the root, then relays.
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeReplaceMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeEnsureNodeVisibleMessage& message) override;

private:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override;

    OvUiTreeNode* _root = nullptr; // the processor's
};

} // namespace OvUiFramework
