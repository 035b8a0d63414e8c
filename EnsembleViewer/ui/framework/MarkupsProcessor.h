#pragma once

// The processor behind the markups pane: the tree of the package's markups
// (a row per section that has markups, in plot order; under it a row per
// markup, by creation time, label and modification time), kept in step
// with what the sheet and model presenters report, mirroring the object
// observer's selection, and turning a pick into navigation to the markup's
// section, view and object. The pane's delete goes to the presenters as a
// request. Markup messages arrive on the presenters' threads, the rest on
// the user-interface thread; the tree, its maps and the pick set change
// only under the markups mediator's lock, and what the pane hears is sent
// after it is left (clearing excepted).

#include "EnsembleViewer/ui/framework/MarkupTree.h"

#include <map>
#include <memory>

struct TIME_ZONE_INFORMATION;

class MarkupsDeleteProcessor {
public:
    virtual ~MarkupsDeleteProcessor() = default;
    // Asks the presenters to delete the markup of a pickable row.
    virtual bool deleteMarkups(OvUiFramework::OvUiPickable* pickable) = 0;
};

namespace OvUiFramework {

// The order of two markup rows of one section: creation instant, then the
// stored label, then the modification instant. Answers -1, 0 or 1.
int CompareMarkupRows(const OvUiMarkupChildNode& a, const OvUiMarkupChildNode& b);

class MarkupsProcessorImpl final : public OvProcessorBase,
                                   public OvUiPickProcessor,
                                   public MarkupsDeleteProcessor,
                                   public MarkupsProcessor,
                                   public ObjectsSelectionChangedMessage::Handler,
                                   public MarkupCreatedMessage::Handler,
                                   public MarkupDeletedMessage::Handler,
                                   public MarkupModifiedMessage::Handler {
public:
    // The section types whose presenters report markups.
    static constexpr const wchar_t* ModelPresenter = L"com.orvane.kvt.corpus";
    static constexpr const wchar_t* SheetPresenter = L"com.orvane.kvt.lamina";
    // What a pick or a delete announces first.
    static constexpr std::uint32_t PickAnimation = 5;

    // The row images come from the locale module given (null: the
    // module's own).
    explicit MarkupsProcessorImpl(HMODULE locale = nullptr);
    // Clears a tree that is left (its pane hears null), then shuts down.
    ~MarkupsProcessorImpl() override;

    // The markup messages' work; the handlers answer no response.
    // E_INVALIDARG for handle 0 or an empty href; S_FALSE when nothing
    // was done (the viewer aborts, the markup or section is not known, the
    // row is there already); a failure of the viewer or a section as it
    // came.
    HRESULT markupCreated(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section);
    HRESULT markupDeleted(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section);
    HRESULT markupModified(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section);
    // Every section's markups, in the viewer's section order; the pane
    // hears the tree once.
    void buildTree();
    // Empties the tree and both maps; the pane hears null.
    void clearTree();
    // Navigates to a row: its section when another one shows, its view and
    // object for a markup row.
    HRESULT activate(OvUiPickable* row);

    bool processPicks() override;
    std::list<OvUiPickable*>& pickSet() override { return _pickSet; }
    bool deleteMarkups(OvUiPickable* pickable) override;

    OvUiPickProcessor* pickInterface() override { return this; }
    const MarkupImages* images() override { return &_images; }

    // For the pane and tests: read under the mediator's lock.
    OvUiMarkupTreeRoot* root() const noexcept { return _root; }
    const std::map<ObjectFramework::ObjectHandle, OvUiMarkupChildNode*>& markupRows() const noexcept
    {
        return _markupNodes;
    }
    const std::map<KVTCore::KVTString, OvUiMarkupSectionNode*>& sectionRows() const noexcept { return _sectionNodes; }
    ObjectFramework::ObjectHandle selectedMarkup() const noexcept { return _selectedMarkup; }
    MarkupsMediator* mediator() const noexcept { return _mediator; }
    // Whether the rows, both maps and the last-child flags agree: every
    // section's rows in order, each row in its map, no other entries.
    bool consistent() const;

    KVTApplicationFramework::KVTAppMessage::Response* handle(ObjectsSelectionChangedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(MarkupCreatedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(MarkupDeletedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(MarkupModifiedMessage& message) override;

    HRESULT onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result) override;
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;

protected:
    void _findMediators(std::vector<OvUiMediator*>& list) override;
    bool _mediatorKnown() const override { return _mediator != nullptr; }
    void _forgetMediators() override { _mediator = nullptr; }
    void _registerMediators() override;
    void _unregisterMediators() override;
    std::uint32_t _hookedEvents() const override;
    KVTApplicationFramework::KVTAppMessage::Handler* _selectionHandler() override
    {
        return static_cast<ObjectsSelectionChangedMessage::Handler*>(this);
    }
    void _registerFurther() override;
    void _unregisterFurther() override;
    void _firstWork() override;
    void _clearContent() override;

private:
    // S_OK when the message may change the tree.
    HRESULT _guard(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section);
    // Dates are read under the zone given (null: the user's, read now).
    HRESULT _markupCreated(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section,
                           const TIME_ZONE_INFORMATION* zone);
    OvUiMarkupChildNode* _buildMarkupRow(ObjectFramework::ObjectHandle markup, const KVTCore::KVTString& section,
                                         const TIME_ZONE_INFORMATION* zone);
    // The section's plot order, and its title unless title is null (a
    // placed row's title is not read again); a section not found has neither.
    HRESULT _sectionInfo(const KVTCore::KVTString& section, KVTCore::KVTString* title, double& order);
    // Places a row among its section's markups by halving and files it by
    // handle; false (the row stays the caller's) when the same markup sits
    // there already.
    void _placeRow(OvUiMarkupSectionNode* section, std::unique_ptr<OvUiMarkupChildNode>& row);
    HRESULT _placeSection(const KVTCore::KVTString& section, OvUiMarkupSectionNode*& row);
    void _removeSection(OvUiMarkupSectionNode* row) noexcept;
    void _sendRoot();
    void _clear() noexcept;
    bool _documentReady();

    std::map<ObjectFramework::ObjectHandle, OvUiMarkupChildNode*> _markupNodes;
    std::map<KVTCore::KVTString, OvUiMarkupSectionNode*> _sectionNodes;
    std::list<OvUiPickable*> _pickSet;
    OvUiMarkupTreeRoot* _root = nullptr; // owned
    MarkupImages _images;
    ObjectFramework::ObjectHandle _selectedMarkup = 0;
    MarkupsMediator* _mediator = nullptr;
    bool _building = false;
    std::vector<Presenter*> _presenters;
    Presenter* _sheetPresenter = nullptr;
};

} // namespace OvUiFramework
