/*
 * Keeps the tree of sections and markups in step with the document and turns picks in it into
 * navigation and object selection. buildTree fills the tree from the viewer's sections; later,
 * presenter messages and viewer events add, replace or remove rows, and the root is sent again or
 * a redraw is asked for. _root, _sectionNodes, _markupNodes and _pickSet speak of the same rows,
 * so they change together under OvMediatorLock. The private helpers that place and remove rows
 * take no lock themselves and rely on their caller's. Deleting goes the long way round: a request
 * goes out, and the row leaves when the deletion is reported back.
 */
#include "EnsembleViewer/ui/framework/MarkupsProcessor.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "kvt/package/Property.h"
#include "platform/com/Bstr.h"

#include <algorithm>
#include <memory>
#include <new>

using KVTApplicationFramework::KVTAppMessage;
using ObjectFramework::ObjectHandle;

namespace OvUiFramework {

namespace {

// Gets a three-way result from operator< alone: -1 when a sorts first, 1 when b does, and 0 when
// neither is less than the other.
int CompareTexts(const KVTCore::KVTString& a, const KVTCore::KVTString& b)
{
    if (a < b)
        return -1;
    return b < a ? 1 : 0;
}

KVTCore::KVTString String(const std::wstring& text) { return KVTCore::KVTString(text.c_str()); }

std::optional<std::int64_t> InstantOf(const KVTCore::KVTString& text, const TIME_ZONE_INFORMATION* zone)
{
    const std::wstring units = OvStringText(text);
    return isoDateTimeInstant(units.c_str(), units.size(), zone);
}

// Review statuses by their stored texts; anything else is none.
std::int32_t StatusOf(const std::wstring& text)
{
    // The index is the status number and picks the row image from MarkupImages::StatusBitmaps:
    // "Question" gives 2 and so bitmap 188. The match is exact, so "question" gives 0. Reordering
    // these texts means reordering the bitmaps too.
    static const wchar_t* const statuses[] = {L"<None>", L"For Review", L"Question", L"Done"};
    for (std::int32_t i = 0; i < 4; ++i)
        if (text == statuses[i])
            return i;
    return 0;
}

// The texts a markup row reads, taken as the properties arrive: a row is
// made for every markup of a document, and copying each property whole
// with an index of them cost more than the rest of the row. The shown
// label, status and view are the last of their names (the view only in
// the hidden category); the kept texts the first of their names without
// a category.
class MarkupFields : public ObjectFramework::ObservablePropertiesProvider {
public:
    void add(const KVTToolkit::KVTProperty& property) override
    {
        const KVTCore::KVTString& name = property.name();
        const bool plain = property.category().unitCount() == 0;
        if (name == L"_view") {
            static const KVTCore::KVTString hidden(L"hidden");
            if (property.category() == hidden)
                view = property.value();
        } else if (name == L"Label") {
            // The two labels can differ. A plain "A" followed by a "B" in some category leaves
            // label "B" to be shown and rawLabel "A" to be sorted by.
            label = property.value();
            if (plain && !_rawLabelSeen)
                rawLabel = label, _rawLabelSeen = true;
        } else if (name == L"Status") {
            status = property.value();
        } else if (plain && name == L"Created") {
            if (!_createdSeen)
                created = property.value(), _createdSeen = true;
        } else if (plain && name == L"Modified") {
            if (!_modifiedSeen)
                modified = property.value(), _modifiedSeen = true;
        }
    }

    KVTCore::KVTString view, label, status, created, modified, rawLabel;

private:
    // Flags rather than a test for empty text: a first value that is empty still counts as the
    // first, and a later one of the same name does not replace it.
    bool _createdSeen = false, _modifiedSeen = false, _rawLabelSeen = false;
};

// Finds nothing: a markup is its own graphics.
class NoLookup : public ObjectFramework::ObservableLookup {
public:
    ObjectFramework::Observable* lookup(const ObjectFramework::Observable&) override { return nullptr; }
};

// Inserts a child at an index; the last-child flag moves to the new last.
void InsertChild(OvUiTreeNode* parent, std::size_t index, OvUiTreeNode* child)
{
    // The vector insert comes before any pointer or flag is written, so if it throws, parent and
    // child are as they were. The flag moves only when the last child changes: adding C after A
    // and B clears B's flag and sets C's, adding C before A leaves B's alone, and the first child
    // of an empty parent gets it at once.
    std::vector<OvUiTreeNode*>& children = parent->children();
    OvUiTreeNode* last = children.empty() ? nullptr : children.back();
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->parent() = parent;
    if (children.back() != last) {
        if (last != nullptr)
            last->flags() &= ~OvUiTreeNode::LastChild;
        children.back()->flags() |= OvUiTreeNode::LastChild;
    }
}

// Takes a child out (the caller destroys it); the new last child gets the flag.
void RemoveChild(OvUiTreeNode* parent, OvUiTreeNode* child) noexcept
{
    // A child that is not found is left alone. The flag is set on the new last child without
    // asking whether the removed one had it, since setting it twice changes nothing. The removed
    // child keeps its own flags.
    std::vector<OvUiTreeNode*>& children = parent->children();
    auto at = std::find(children.begin(), children.end(), child);
    if (at == children.end())
        return;
    children.erase(at);
    child->parent() = nullptr;
    if (!children.empty())
        children.back()->flags() |= OvUiTreeNode::LastChild;
}

} // namespace

// Sort order of the rows within a section: by creation instant, then by raw label, then by
// modification instant. The label compared is rawLabel, not the flattened text shown. _placeRow
// searches by this order and consistent checks it, so both depend on it staying the same.
int CompareMarkupRows(const OvUiMarkupChildNode& a, const OvUiMarkupChildNode& b)
{
    if (const int created = compareIsoInstants(a.createdAt, b.createdAt); created != 0)
        return created;
    if (const int label = CompareTexts(a.rawLabel, b.rawLabel); label != 0)
        return label;
    return compareIsoInstants(a.modifiedAt, b.modifiedAt);
}

// Without a locale module the row images come from the handle that OvModuleResourceHandle returns.
MarkupsProcessorImpl::MarkupsProcessorImpl(HMODULE locale)
    : _images(locale != nullptr ? locale : OvModuleResourceHandle())
{
}

MarkupsProcessorImpl::~MarkupsProcessorImpl()
{
    // A tree left behind goes now, and the pane lets go of it.
    clearTree();
    _shutdown();
}

void MarkupsProcessorImpl::_findMediators(std::vector<OvUiMediator*>& list)
{
    // A mediator already found is kept, and of several candidates the first of the type wins.
    if (_mediator == nullptr)
        for (OvUiMediator* candidate : list)
            if (auto* found = dynamic_cast<MarkupsMediator*>(candidate)) {
                _mediator = found;
                break;
            }
}

// Needs _mediator to be set by _findMediators, as it is used here without a test. The same holds
// for _unregisterMediators.
void MarkupsProcessorImpl::_registerMediators() { _mediator->registerHandlers(_dispatcher); }
void MarkupsProcessorImpl::_unregisterMediators() { _mediator->unregisterHandlers(_dispatcher); }

std::uint32_t MarkupsProcessorImpl::_hookedEvents() const
{
    // One flag for each of onUnloadItem, onUpdateUiItem and onEndLoadItem; a further event handler
    // needs its flag here as well.
    return ViewerEventReceiver::UnloadItem | ViewerEventReceiver::UpdateUiItem | ViewerEventReceiver::EndLoadItem;
}

void MarkupsProcessorImpl::_registerFurther()
{
    _presenters.clear();
    _sheetPresenter = nullptr;
    for (const wchar_t* name : {ModelPresenter, SheetPresenter}) {
        Presenter* presenter = viewer()->presenterByName(KVTCore::KVTString(name));
        // A presenter found under both names is registered only once, so a markup message from it
        // does not reach this object twice.
        if (presenter == nullptr || std::find(_presenters.begin(), _presenters.end(), presenter) != _presenters.end())
            continue;
        presenter->registerMessageHandler(static_cast<MarkupCreatedMessage::Handler*>(this));
        presenter->registerMessageHandler(static_cast<MarkupDeletedMessage::Handler*>(this));
        presenter->registerMessageHandler(static_cast<MarkupModifiedMessage::Handler*>(this));
        _presenters.push_back(presenter);
        // Compares addresses, not texts: name is a copy of one of the two pointers in the list
        // above.
        if (name == SheetPresenter) {
            // The sheets hear the delete requests.
            presenter->setMarkupsDispatcher(&_dispatcher);
            _sheetPresenter = presenter;
        }
    }
}

void MarkupsProcessorImpl::_unregisterFurther()
{
    // Undoes _registerFurther for exactly the presenters recorded there, without asking the viewer
    // for them again. The dispatcher is taken back only from the presenter that was given it, so
    // that it does not go on holding a pointer into this object.
    for (Presenter* presenter : _presenters) {
        presenter->unregisterMessageHandler(static_cast<MarkupCreatedMessage::Handler*>(this));
        presenter->unregisterMessageHandler(static_cast<MarkupDeletedMessage::Handler*>(this));
        presenter->unregisterMessageHandler(static_cast<MarkupModifiedMessage::Handler*>(this));
        if (presenter == _sheetPresenter)
            presenter->setMarkupsDispatcher(nullptr);
    }
    _presenters.clear();
    _sheetPresenter = nullptr;
}

bool MarkupsProcessorImpl::_documentReady()
{
    std::uint32_t state = 0;
    return SUCCEEDED(_viewerStateWord(state)) && (state & OvViewerDocumentReady) != 0 &&
           (state & OvViewerAborting) == 0;
}

void MarkupsProcessorImpl::_firstWork()
{
    // A document that is ready by now gets its tree here; for one still loading, onEndLoadItem
    // builds it.
    if (_documentReady())
        buildTree();
}

void MarkupsProcessorImpl::_clearContent() { clearTree(); }

// The shared entry test of the created, deleted and modified calls, which go on only with S_OK. A
// zero handle or an empty section name gives E_INVALIDARG, a state that cannot be read gives its
// own error, and a viewer that is aborting gives S_FALSE, so that the call ends without being an
// error.
HRESULT MarkupsProcessorImpl::_guard(ObjectHandle markup, const KVTCore::KVTString& section)
{
    if (markup == 0 || section.unitCount() == 0)
        return E_INVALIDARG;
    std::uint32_t state = 0;
    if (const HRESULT hr = _viewerStateWord(state); FAILED(hr))
        return hr;
    return (state & OvViewerAborting) != 0 ? S_FALSE : S_OK;
}

HRESULT MarkupsProcessorImpl::_sectionInfo(const KVTCore::KVTString& section, KVTCore::KVTString* title,
                                           double& order)
{
    // Both results are reset first, so a section the viewer does not know comes back as S_OK with
    // an empty title and order 0. An order that cannot be read is an error, because rows are
    // placed by it; a title that cannot be read only becomes empty. Pass a null title to ask for
    // the order alone.
    if (title != nullptr)
        *title = KVTCore::KVTString();
    order = 0;
    const std::wstring name = OvStringText(section);
    OvSection* found = viewer() != nullptr ? viewer()->FindSection(name.c_str()) : nullptr;
    if (found == nullptr)
        return S_OK;
    if (const HRESULT hr = found->getOrder(order); FAILED(hr))
        return hr;
    if (title != nullptr && FAILED(found->getTitle(*title)))
        *title = KVTCore::KVTString();
    return S_OK;
}

// Reads the markup's properties in one pass through MarkupFields and copies them into a new row
// that is in neither the tree nor the map. The label is flattened for display, while rawLabel
// stays as stored for sorting. The raw pointer returned belongs to the caller; both callers put it
// in a unique_ptr at once.
OvUiMarkupChildNode* MarkupsProcessorImpl::_buildMarkupRow(ObjectHandle markup, const KVTCore::KVTString& section,
                                                           const TIME_ZONE_INFORMATION* zone)
{
    MarkupFields fields;
    ObjectFramework::ObservableUtility().gatherProperties(ObjectFramework::OvObservable(markup), fields);
    auto row = std::make_unique<OvUiMarkupChildNode>(String(OvFlattenText(OvStringText(fields.label))), section, this);
    row->markup = markup;
    row->status = StatusOf(OvStringText(fields.status));
    row->view = fields.view;
    row->created = fields.created;
    row->modified = fields.modified;
    row->rawLabel = fields.rawLabel;
    row->createdAt = InstantOf(row->created, zone);
    row->modifiedAt = InstantOf(row->modified, zone);
    return row.release();
}

// Makes the section's row and enters it in the tree and the map, creating the root if this is the
// first row. On success placed points to the row, which the tree then owns; with any other result
// it stays null. Callers look the section up first, so S_FALSE for an entry already there is not
// the usual way out.
HRESULT MarkupsProcessorImpl::_placeSection(const KVTCore::KVTString& section, OvUiMarkupSectionNode*& placed)
{
    placed = nullptr;
    KVTCore::KVTString title;
    double order = 0;
    if (const HRESULT hr = _sectionInfo(section, &title, order); FAILED(hr))
        return hr;
    if (_root == nullptr) {
        _root = new (std::nothrow) OvUiMarkupTreeRoot(this, this);
        if (_root == nullptr)
            return E_FAIL;
    }
    // After the last row of a smaller plot order, the orders read afresh:
    // they may have changed since the rows were placed.
    std::vector<OvUiTreeNode*>& rows = _root->children();
    // The scan runs to the end and does not stop at the first larger order, because the rows may
    // no longer be sorted by their present orders. With rows of orders 1, 3 and 5, a new section
    // of order 4 sets at to 1, then 2, and is inserted between 3 and 5.
    std::size_t at = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double other = 0;
        if (const HRESULT hr = _sectionInfo(static_cast<OvUiMarkupSectionNode*>(rows[i])->section(), nullptr, other);
            FAILED(hr))
            return hr;
        if (OvPlotOrderLess()(other, order))
            at = i + 1;
    }
    auto row = std::make_unique<OvUiMarkupSectionNode>(String(OvFlattenText(OvStringText(title))), section, this);
    // The map entry goes in first and is taken back if the tree insert throws, so the two keep
    // naming the same rows. Until release the unique_ptr owns the row and frees it on that path.
    auto [entry, added] = _sectionNodes.emplace(section, row.get());
    if (!added)
        return S_FALSE;
    try {
        InsertChild(_root, at, row.get());
    } catch (...) {
        _sectionNodes.erase(entry);
        throw;
    }
    placed = row.release();
    return S_OK;
}

void MarkupsProcessorImpl::_removeSection(OvUiMarkupSectionNode* row) noexcept
{
    // Only entries that point to this very child are erased; an entry that names another row for
    // the same markup stays.
    for (OvUiTreeNode* child : row->children())
        if (auto at = _markupNodes.find(static_cast<OvUiMarkupChildNode*>(child)->markup);
            at != _markupNodes.end() && at->second == child)
            _markupNodes.erase(at);
    _sectionNodes.erase(row->section());
    if (_root != nullptr)
        RemoveChild(_root, row);
    // Held picks may point to this row or its children, which are destroyed next. The row has to
    // be out of the root's children by then too, or the root would keep a dangling pointer.
    _pickSet.clear();
    OvUiTreeNode::destroy(row);
}

void MarkupsProcessorImpl::_sendRoot()
{
    // Read under the mediator's lock: the tree is built and cleared from
    // the presenters' threads and the user-interface thread.
    OvUiMarkupTreeRoot* root = nullptr;
    {
        OvMediatorLock hold(_mediator);
        root = _root;
    }
    // Sent after the lock above has ended, and the callers here have also left their own locked
    // blocks. The root is null when the tree has been cleared.
    UiTreeReplaceMessage replace(root);
    DispatchToHandlers(replace, _dispatcher);
}

// Enters a finished row under its section in sorted position and takes it over from the caller's
// unique_ptr, but only once both map and tree have it. If anything throws, the caller still owns
// the row.
void MarkupsProcessorImpl::_placeRow(OvUiMarkupSectionNode* section, std::unique_ptr<OvUiMarkupChildNode>& row)
{
    std::vector<OvUiTreeNode*>& children = section->children();
    // The first position whose row does not sort before the new one, so a new row goes ahead of
    // its equals: among rows created at 10, 20 and 20 that are otherwise alike, another 20 gets
    // index 1. The search needs children that are already in CompareMarkupRows order.
    auto place = std::lower_bound(children.begin(), children.end(), row.get(),
                                  [](OvUiTreeNode* child, OvUiTreeNode* made) {
                                      return CompareMarkupRows(*static_cast<OvUiMarkupChildNode*>(child),
                                                               *static_cast<OvUiMarkupChildNode*>(made)) < 0;
                                  });
    const std::size_t index = static_cast<std::size_t>(place - children.begin());
    // The caller must have made sure that the map has no entry for this markup: emplace would keep
    // the old row there while the tree received the new one. _markupCreated tests for it and
    // markupModified erases the entry first.
    auto entry = _markupNodes.emplace(row->markup, row.get()).first;
    try {
        InsertChild(section, index, row.get());
    } catch (...) {
        _markupNodes.erase(entry);
        throw;
    }
    row.release();
    _pickSet.clear();
}

HRESULT MarkupsProcessorImpl::markupCreated(ObjectHandle markup, const KVTCore::KVTString& section)
{
    // No time zone is handed on for a single markup; buildTree passes the one it has read.
    return _markupCreated(markup, section, nullptr);
}

HRESULT MarkupsProcessorImpl::_markupCreated(ObjectHandle markup, const KVTCore::KVTString& section,
                                             const TIME_ZONE_INFORMATION* zone)
{
    return OvGuardedCall([&]() -> HRESULT {
        if (const HRESULT hr = _guard(markup, section); hr != S_OK)
            return hr;
        {
            OvMediatorLock hold(_mediator);
            OvUiMarkupSectionNode* sectionRow = nullptr;
            // The section row is found or made before the markup is looked at. A null row without
            // an error code, as _placeSection leaves with S_FALSE, is turned into E_FAIL so that
            // the code below can rely on sectionRow.
            if (auto at = _sectionNodes.find(section); at != _sectionNodes.end())
                sectionRow = at->second;
            else if (const HRESULT hr = _placeSection(section, sectionRow); FAILED(hr) || sectionRow == nullptr)
                return FAILED(hr) ? hr : E_FAIL;
            // A known markup is built once; a section row added for it stays.
            if (_markupNodes.count(markup) != 0)
                return S_FALSE;
            std::unique_ptr<OvUiMarkupChildNode> row(_buildMarkupRow(markup, section, zone));
            _placeRow(sectionRow, row);
        }
        // During buildTree the root is not sent for each markup; buildTree sends it once at its
        // end.
        if (!_building)
            _sendRoot();
        return S_OK;
    });
}

// Removes the markup's row, and with it the section row once that has no children. A section
// without a row gives S_FALSE, as does a markup not found in a section that still has others; in
// both cases nothing is sent.
HRESULT MarkupsProcessorImpl::markupDeleted(ObjectHandle markup, const KVTCore::KVTString& section)
{
    return OvGuardedCall([&]() -> HRESULT {
        if (const HRESULT hr = _guard(markup, section); hr != S_OK)
            return hr;
        bool removed = false;
        {
            OvMediatorLock hold(_mediator);
            auto at = _sectionNodes.find(section);
            if (at == _sectionNodes.end())
                return S_FALSE;
            OvUiMarkupSectionNode* sectionRow = at->second;
            for (OvUiTreeNode* child : sectionRow->children()) {
                auto* row = static_cast<OvUiMarkupChildNode*>(child);
                if (row->markup != markup)
                    continue;
                // The row leaves the tree, the map and the pick set before it is destroyed.
                // RemoveChild changes the vector this loop walks, so the loop has to end right
                // after.
                RemoveChild(sectionRow, row);
                _markupNodes.erase(markup);
                _pickSet.clear();
                OvUiTreeNode::destroy(row);
                removed = true;
                break;
            }
            // Tested even when the markup was not found, so a section row left without children
            // goes now and counts as a change.
            if (sectionRow->children().empty()) {
                _removeSection(sectionRow);
                removed = true;
            }
        }
        if (removed)
            _sendRoot();
        return removed ? S_OK : S_FALSE;
    });
}

// Builds a fresh row from the markup's present properties and swaps it for the old one, instead of
// updating the old one field by field. If the section has no row, the result is S_FALSE and
// nothing is added.
HRESULT MarkupsProcessorImpl::markupModified(ObjectHandle markup, const KVTCore::KVTString& section)
{
    return OvGuardedCall([&]() -> HRESULT {
        if (const HRESULT hr = _guard(markup, section); hr != S_OK)
            return hr;
        {
            OvMediatorLock hold(_mediator);
            auto at = _sectionNodes.find(section);
            if (at == _sectionNodes.end())
                return S_FALSE;
            OvUiMarkupSectionNode* sectionRow = at->second;
            std::unique_ptr<OvUiMarkupChildNode> fresh(_buildMarkupRow(markup, section, nullptr));
            std::vector<OvUiTreeNode*>& children = sectionRow->children();
            auto old = std::find_if(children.begin(), children.end(), [&](OvUiTreeNode* child) {
                return static_cast<OvUiMarkupChildNode*>(child)->markup == markup;
            });
            if (old != children.end()) {
                // In the old row's place, with its flags: no re-sorting.
                OvUiTreeNode* replaced = *old;
                fresh->parent() = sectionRow;
                // The copied flags carry over both the selection and the last-child mark, so the
                // neighbours need no change.
                fresh->flags() = replaced->flags();
                // The map is written while fresh still owns the new row: if that throws, the tree
                // still holds the old row and the new one is freed.
                _markupNodes[markup] = fresh.get();
                *old = fresh.release();
                replaced->parent() = nullptr;
                _pickSet.clear();
                OvUiTreeNode::destroy(replaced);
            } else {
                // A markup without a row here: a row it has in another
                // section goes, and the fresh one is placed as if created,
                // so the map never holds a row the tree does not.
                if (auto known = _markupNodes.find(markup); known != _markupNodes.end()) {
                    OvUiMarkupChildNode* elsewhere = known->second;
                    // This is never sectionRow: a row under it would have been found by the search
                    // above. Removing the other section when it becomes empty therefore leaves
                    // sectionRow valid for the placing below.
                    auto* other = static_cast<OvUiMarkupSectionNode*>(elsewhere->parent());
                    _markupNodes.erase(known);
                    if (other != nullptr) {
                        RemoveChild(other, elsewhere);
                        if (other->children().empty())
                            _removeSection(other);
                    }
                    OvUiTreeNode::destroy(elsewhere);
                }
                _placeRow(sectionRow, fresh);
            }
        }
        _sendRoot();
        return S_OK;
    });
}

// Adds rows for all sections that have markups and sends the root once. It does not clear first:
// markups that have a row are passed over, so building on top of an existing tree makes no
// duplicates. A section whose markups or name cannot be read ends the loop, and what was built up
// to then is still sent.
void MarkupsProcessorImpl::buildTree()
{
    if (viewer() == nullptr)
        return;
    // Resets the flag on every way out, exceptions included; left set, it would keep later created
    // markups from being sent to the pane.
    struct Building {
        bool& flag;
        ~Building() { flag = false; }
    } building{_building};
    // The user's zone is read once for the whole build.
    TIME_ZONE_INFORMATION zone{};
    // Null when the zone cannot be read, which is also what single created or modified markups
    // pass.
    const TIME_ZONE_INFORMATION* read = GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID ? &zone : nullptr;
    const int count = viewer()->GetSectionCount();
    for (int i = 0; i < count; ++i) {
        OvSection* section = viewer()->GetSectionAt(i);
        if (section == nullptr)
            continue;
        // A section without markups is passed over before its name is read.
        KVTCore::KVTString name;
        OvMarkupCollection* markups = nullptr;
        if (FAILED(section->getMarkups(markups)))
            break;
        if (markups == nullptr)
            continue;
        if (FAILED(section->getId(name)))
            break;
        // The iterator is owned here and freed after each section; a null one means no rows for
        // that section.
        std::unique_ptr<OvMarkupIterator> each(markups->iterator());
        _building = true;
        // The result of each markup is ignored, so one that fails does not keep the rest out of
        // the tree.
        for (; each && each->valid(); each->next())
            _markupCreated(each->current(), name, read);
        _building = false;
    }
    _sendRoot();
}

void MarkupsProcessorImpl::_clear() noexcept
{
    // The maps and the pick set hold plain pointers into the tree, so they are emptied before the
    // nodes are destroyed.
    _markupNodes.clear();
    _sectionNodes.clear();
    _pickSet.clear();
    OvUiTreeNode::destroy(_root);
    _root = nullptr;
}

void MarkupsProcessorImpl::clearTree()
{
    OvMediatorLock hold(_mediator);
    // Clearing an empty tree sends nothing. Otherwise the null root goes out while the lock is
    // still held, so no other thread can add rows between the clearing and the message.
    const bool hadRoot = _root != nullptr;
    _clear();
    if (hadRoot) {
        UiTreeReplaceMessage replace(nullptr);
        DispatchToHandlers(replace, _dispatcher);
    }
}

// Checks that tree and maps describe the same rows: equal counts, right parents, each row being
// the one its map entry names, last-child flags in place and markups in sorted order. It changes
// nothing and takes no lock itself.
bool MarkupsProcessorImpl::consistent() const
{
    std::size_t markups = 0;
    const std::vector<OvUiTreeNode*> none;
    const std::vector<OvUiTreeNode*>& sections = _root != nullptr ? _root->children() : none;
    if (sections.size() != _sectionNodes.size())
        return false;
    const auto flagsRight = [](const std::vector<OvUiTreeNode*>& rows) {
        // The flag must be set on the last row and on no other: for three rows the pattern is
        // unset, unset, set. An empty list passes.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (((rows[i]->flags() & OvUiTreeNode::LastChild) != 0) != (i + 1 == rows.size()))
                return false;
        return true;
    };
    if (!flagsRight(sections))
        return false;
    for (OvUiTreeNode* node : sections) {
        auto* section = dynamic_cast<OvUiMarkupSectionNode*>(node);
        if (section == nullptr || section->parent() != _root)
            return false;
        auto at = _sectionNodes.find(section->section());
        if (at == _sectionNodes.end() || at->second != section || !flagsRight(section->children()))
            return false;
        const std::vector<OvUiTreeNode*>& rows = section->children();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto* row = dynamic_cast<OvUiMarkupChildNode*>(rows[i]);
            if (row == nullptr || row->parent() != section)
                return false;
            auto known = _markupNodes.find(row->markup);
            if (known == _markupNodes.end() || known->second != row)
                return false;
            if (i > 0 && CompareMarkupRows(*static_cast<OvUiMarkupChildNode*>(rows[i - 1]), *row) > 0)
                return false;
            ++markups;
        }
    }
    // Every row was found in the map above; equal counts now also rule out map entries that have
    // no row in the tree.
    return markups == _markupNodes.size();
}

KVTAppMessage::Response* MarkupsProcessorImpl::handle(MarkupCreatedMessage& message)
{
    // The result code is dropped here and in the next two handlers: the sender gets a null
    // response whether or not the tree changed.
    markupCreated(message.markup(), message.section());
    return nullptr;
}

KVTAppMessage::Response* MarkupsProcessorImpl::handle(MarkupDeletedMessage& message)
{
    markupDeleted(message.markup(), message.section());
    return nullptr;
}

KVTAppMessage::Response* MarkupsProcessorImpl::handle(MarkupModifiedMessage& message)
{
    markupModified(message.markup(), message.section());
    return nullptr;
}

// Carries a selection made elsewhere over to the rows. Objects without a markup row are skipped, a
// redraw is sent only if some flag really changed, and a row is scrolled into view only when the
// whole selection is exactly one object that has a row.
KVTAppMessage::Response* MarkupsProcessorImpl::handle(ObjectsSelectionChangedMessage& message)
{
    OvMediatorLock hold(_mediator);
    bool changed = false;
    OvUiTreeNode* shown = nullptr;
    if (const ObjectFramework::ObjectHandleSet* objects = message.objects())
        for (ObjectHandle object : *objects) {
            auto at = _markupNodes.find(object);
            if (at == _markupNodes.end())
                continue;
            std::uint32_t& flags = at->second->flags();
            // Compared with the new value below, so selecting a row that is already selected
            // causes no redraw.
            const std::uint32_t before = flags;
            flags = message.selected() ? (flags | OvUiTreeNode::Selected) : (flags & ~OvUiTreeNode::Selected);
            changed = changed || flags != before;
        }
    if (const ObjectFramework::ObjectHandleSet* selection = message.selection(); selection != nullptr &&
                                                                                 selection->size() == 1)
        if (auto at = _markupNodes.find(*selection->begin()); at != _markupNodes.end())
            shown = at->second;
    // The flags are written and the row is found under the lock; both messages go out after it.
    hold.release();
    if (changed) {
        UiTreeRedrawMessage redraw;
        DispatchToHandlers(redraw, _dispatcher);
    }
    if (shown != nullptr) {
        UiTreeEnsureNodeVisibleMessage visible(shown);
        DispatchToHandlers(visible, _dispatcher);
    }
    return nullptr;
}

// Acts on the first pick held, or empties the observer's selection if there is none. The result of
// activate is not passed on: the return value is true either way.
bool MarkupsProcessorImpl::processPicks()
{
    OvGuardedCall([&]() -> HRESULT {
        NotifyAnimationMessage animation(PickAnimation);
        DispatchToHandlers(animation, _dispatcher);
        OvUiPickable* first = nullptr;
        {
            OvMediatorLock hold(_mediator);
            _pickSet.unique();
            if (!_pickSet.empty())
                first = _pickSet.front();
        }
        // The lock has ended by here; activate takes it again for its own reading.
        if (first == nullptr) {
            // The observer empties its selection.
            const ObjectFramework::ObjectHandleSet nothing;
            ObjectsPickedMessage picked(nothing, 0, true);
            DispatchToHandlers(picked, _dispatcher);
            return S_OK;
        }
        return activate(first);
    });
    return true;
}

// Goes to what a picked row stands for. The row's texts are copied under the lock and the viewer
// is called only afterwards. For a markup in the section on display the object is picked directly
// and its view is navigated to; for one in another section the link carries the section, the view
// and, where it is unambiguous, the object to select.
HRESULT MarkupsProcessorImpl::activate(OvUiPickable* picked)
{
    return OvGuardedCall([&]() -> HRESULT {
        // What the row says, read while the tree cannot change.
        KVTCore::KVTString section, view;
        ObjectHandle markup = 0;
        {
            OvMediatorLock hold(_mediator);
            if (auto* row = dynamic_cast<OvUiMarkupChildNode*>(picked)) {
                auto at = _markupNodes.find(row->markup);
                // The pointer must be the very row the map holds for this markup; a row that has
                // since been replaced gives E_INVALIDARG. Section rows are tested in the same way
                // below.
                if (at == _markupNodes.end() || at->second != row)
                    return E_INVALIDARG;
                section = row->section();
                view = row->view;
                markup = row->markup;
            } else if (auto* sectionRow = dynamic_cast<OvUiMarkupSectionNode*>(picked)) {
                auto at = _sectionNodes.find(sectionRow->section());
                if (at == _sectionNodes.end() || at->second != sectionRow)
                    return E_INVALIDARG;
                section = sectionRow->section();
            } else {
                return E_INVALIDARG;
            }
        }
        if (!ovViewer())
            return E_FAIL;
        KVTVariant current;
        if (const HRESULT hr = _callViewer(L"Section", OvGet, {}, &current); FAILED(hr))
            return hr;
        KVTComPtr<IOvSection> shown;
        // Both types may be read through punkVal: the VARIANT's pointers share storage and
        // IDispatch derives from IUnknown.
        if ((current.vt != VT_DISPATCH && current.vt != VT_UNKNOWN) || current.punkVal == nullptr)
            return E_NOINTERFACE;
        if (const HRESULT hr = current.punkVal->QueryInterface(IID_IOvSection, shown.outVoid()); FAILED(hr) || !shown)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        BSTR href = nullptr;
        const HRESULT read = shown->get_Href(&href);
        const std::wstring currentHref = OvBstrText(href);
        // Freed before the result is tested, so the failing path frees it too.
        SysFreeString(href);
        if (FAILED(read))
            return read;

        const std::wstring sectionText = OvStringText(section);
        const bool elsewhere = sectionText != currentHref;
        // Reset for each pick, so that choosing a section row does not keep the markup chosen
        // before it.
        _selectedMarkup = 0;
        // Package texts travel escaped: no "&" or "=" in them adds a part.
        OvUrlParameters link;
        if (elsewhere)
            link.set(L"section", sectionText);
        if (markup != 0) {
            _selectedMarkup = markup;
            link.set(L"view", OvStringText(view));
        }
        if (!elsewhere && _selectedMarkup != 0) {
            // Handle 0 names no object: the observer never hears it.
            const ObjectFramework::ObjectHandleSet objects{_selectedMarkup};
            ObjectsPickedMessage pick(objects, 0, true);
            DispatchToHandlers(pick, _dispatcher);
        }
        if (elsewhere && _selectedMarkup != 0 && viewer() != nullptr)
            if (OvSection* target = viewer()->FindSection(sectionText.c_str())) {
                const ObjectFramework::ObservableUtility utility;
                ObjectFramework::Observable* object = ObjectFramework::OvObservable(_selectedMarkup);
                ObjectFramework::GraphicsIDCollector nodes;
                ObjectFramework::ResourceIDCollector resources;
                NoLookup lookup;
                // A select part is added only when the markup comes down to one node and one
                // resource. Resource R with node 42 gives "instance,R,42"; with two nodes, or with
                // no resource, the link goes without it and leads only to the section and view.
                utility.gatherGraphicsIDs(object, nodes, target->getToolkitSection());
                nodes.unique();
                // The resources matter only beside exactly one node.
                if (nodes.size() == 1)
                    utility.gatherResourceIDs(object, lookup, resources, target->getToolkitSection());
                resources.unique();
                if (nodes.size() == 1 && resources.size() == 1)
                    link.set(L"select", L"instance," + OvStringText(resources.values()[0]) + L"," +
                                            std::to_wstring(nodes.values()[0]));
            }
        // Reached with no parts when the row picked is that of the section already on display:
        // there is nowhere to go, and that counts as success.
        if (link.entries().empty())
            return S_OK;
        KVTVariant url;
        url.vt = VT_BSTR;
        url.bstrVal = OvTextBstr(L"?" + link.serialize());
        // The steps run in order and a failure ends them: history is saved only after a navigation
        // that succeeded, and the markups command comes last.
        if (HRESULT hr = _callViewer(L"NavigateToUrl", OvMethod, {url}, nullptr); FAILED(hr))
            return hr;
        if (HRESULT hr = _callViewer(L"_SaveHistory", OvMethod, {}, nullptr); FAILED(hr))
            return hr;
        KVTVariant visible;
        // The command runs only if the viewer plainly answers that markups are not visible. A
        // failed read or an answer of another type is passed over without an error.
        if (SUCCEEDED(_callViewer(L"MarkupsVisible", OvGet, {}, &visible)) && visible.vt == VT_BOOL &&
            visible.boolVal == VARIANT_FALSE) {
            KVTVariant command;
            command.vt = VT_BSTR;
            command.bstrVal = OvTextBstr(L"MARKUPS");
            return _callViewer(L"ExecuteCommand", OvMethod, {command}, nullptr);
        }
        return S_OK;
    });
}

// Asks for a markup to be deleted and leaves its row in place; markupDeleted removes the row when
// the deletion is reported. True therefore means that the request was sent, not that the markup is
// gone.
bool MarkupsProcessorImpl::deleteMarkups(OvUiPickable* pickable)
{
    return SUCCEEDED(OvGuardedCall([&]() -> HRESULT {
               NotifyAnimationMessage animation(PickAnimation);
               DispatchToHandlers(animation, _dispatcher);
               ObjectHandle markup = 0;
               KVTCore::KVTString section;
               {
                   OvMediatorLock hold(_mediator);
                   if (auto* row = dynamic_cast<OvUiMarkupChildNode*>(pickable)) {
                       auto at = _markupNodes.find(row->markup);
                       if (at != _markupNodes.end() && at->second == row) {
                           markup = row->markup;
                           section = row->section();
                       }
                   }
                   // Still unset for a section row, for null and for a row the map no longer
                   // holds, so all of these return false without a request. The animation message
                   // has gone out by then.
                   if (markup == 0 || section.unitCount() == 0)
                       return E_INVALIDARG;
                   _pickSet.clear();
               }
               // The tree changes when a presenter answers with the deletion.
               MarkupDeleteRequestMessage request(markup, section);
               DispatchToHandlers(request, _dispatcher);
               return S_OK;
           }));
}

HRESULT MarkupsProcessorImpl::onEndLoadItem(BSTR item, const VARIANT&, const VARIANT& result)
{
    return OvGuardedCall([&] {
        if (!OvNameEquals(item, OvName_DOCUMENT))
            return S_OK;
        KVTVariant number;
        // An empty result counts as success, and so does anything that converts to the number 0,
        // such as the text "0". A nonzero number or a value that cannot be converted means the
        // load failed, and no tree is built.
        const bool succeeded = result.vt == VT_EMPTY ||
                               (SUCCEEDED(VariantChangeType(&number, &result, 0, VT_I4)) && number.lVal == 0);
        std::uint32_t flags = 0;
        if (succeeded && SUCCEEDED(_viewerStateWord(flags)) && (flags & OvViewerAborting) == 0)
            buildTree();
        return S_OK;
    });
}

HRESULT MarkupsProcessorImpl::onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data)
{
    return OvGuardedCall([&] {
        if (!OvNameEquals(item, OvName_SECTION) || state.vt != VT_BSTR)
            return S_OK;
        static const KVTBstr renaming(L"RENAME"), deleting(L"DELETE");
        const bool rename = OvNameEquals(state.bstrVal, renaming);
        if (!rename && !OvNameEquals(state.bstrVal, deleting))
            return S_OK;
        KVTComPtr<IOvSection> changed;
        if ((data.vt != VT_DISPATCH && data.vt != VT_UNKNOWN) || data.punkVal == nullptr ||
            FAILED(data.punkVal->QueryInterface(IID_IOvSection, changed.outVoid())) || !changed)
            return S_OK;
        BSTR href = nullptr, title = nullptr;
        // The title is read only for a rename; deleting needs just the href, which is the key of
        // the section map.
        const bool read = SUCCEEDED(changed->get_Href(&href)) && (!rename || SUCCEEDED(changed->get_Title(&title)));
        const KVTCore::KVTString name = String(OvBstrText(href));
        const KVTCore::KVTString label = String(OvBstrText(title));
        // Both strings are freed whether or not the reads succeeded; SysFreeString accepts null
        // for one that was never filled.
        SysFreeString(href);
        SysFreeString(title);
        if (!read)
            return S_OK;
        bool found = false;
        {
            OvMediatorLock hold(_mediator);
            auto at = _sectionNodes.find(name);
            if (at != _sectionNodes.end()) {
                found = true;
                if (rename)
                    at->second->setLabel(label); // as given: line breaks stay
                else
                    _removeSection(at->second);
            }
        }
        // A rename keeps the same nodes, so a redraw is enough. A deletion has destroyed nodes
        // along with their markup rows, so the root is sent again. A section without a row causes
        // neither.
        if (found && rename) {
            UiTreeRedrawMessage redraw;
            DispatchToHandlers(redraw, _dispatcher);
        } else if (found) {
            _sendRoot();
        }
        return S_OK;
    });
}

// Unloading either the document or the viewer clears the tree and forgets the chosen markup. Only
// the viewer's own unloading also detaches, and only while a viewer is held; after a document
// unload the processor stays attached for the next one.
HRESULT MarkupsProcessorImpl::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    return OvGuardedCall([&] {
        static const KVTBstr viewerItem(L"VIEWER");
        const bool document = OvNameEquals(item, OvName_DOCUMENT);
        if (!document && !OvNameEquals(item, viewerItem))
            return S_OK;
        clearTree();
        _selectedMarkup = 0;
        if (!document && ovViewer())
            _detach();
        return S_OK;
    });
}

} // namespace OvUiFramework
