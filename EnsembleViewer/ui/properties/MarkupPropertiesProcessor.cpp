/*
 * Turns a selected markup into display rows and passes edits of those rows on. A selection of one
 * markup stores its handle; update() then collects its properties, filters them and lets
 * markupRows() put a heading in front and translate names and statuses. A modified markup or a
 * renamed section runs update() again with the stored handle. update() neither locks nor sends, so
 * its callers in this class hold the mediator's lock around it and call _sendProperties()
 * afterwards. A handle of 0 means that no markup is on show.
 */
#include "EnsembleViewer/ui/properties/MarkupPropertiesProcessor.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Property.h"
#include "platform/com/Bstr.h"

#include <array>

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

namespace {

// Presenters asked for by name; one that the viewer does not have is passed over in
// _registerFurther().
const wchar_t* const PresenterNames[] = {L"com.orvane.kvt.corpus", L"com.orvane.kvt.lamina"};

bool Among(const std::wstring& name, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// A row of a markup's own properties.
bool IsMarkupRow(const std::wstring& name, const std::wstring& category)
{
    if (category == L"Markup")
        return true;
    if (category.empty())
        return Among(name, {L"Status", L"Author", L"Created", L"Modified", L"Label", L"History", L"Notes"});
    return category == L"hidden" && Among(name, {L"_Name", L"_Version", L"_view"});
}

KVTCore::KVTString MarkupString(const std::wstring& text)
{
    return KVTCore::KVTString(text.c_str());
}

} // namespace

// While this body runs, virtual calls still reach this class's overrides and its members still
// exist. In a base destructor neither would hold.
MarkupPropertiesProcessor::~MarkupPropertiesProcessor() { _shutdown(); }

std::uint32_t MarkupPropertiesProcessor::_hookedEvents() const
{
    // One bit for each of the three on...Item methods overridden here; a new override needs its
    // bit added.
    return ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::UnloadItem | ViewerEventReceiver::UpdateUiItem;
}

void MarkupPropertiesProcessor::_registerFurther()
{
    _presenters.clear();
    for (const wchar_t* name : PresenterNames)
        if (Presenter* presenter = viewer()->presenterByName(KVTCore::KVTString(name))) {
            // The class has two message handler bases, and the cast picks the one for modified
            // markups. The presenter is remembered so that _unregisterFurther() takes back exactly
            // the registrations made here; the pointers are not owned and must still be valid
            // then.
            presenter->registerMessageHandler(static_cast<MarkupModifiedMessage::Handler*>(this));
            _presenters.push_back(presenter);
        }
}

void MarkupPropertiesProcessor::_unregisterFurther()
{
    for (Presenter* presenter : _presenters)
        presenter->unregisterMessageHandler(static_cast<MarkupModifiedMessage::Handler*>(this));
    _presenters.clear();
}

void MarkupPropertiesProcessor::_registerMediators()
{
    PropertiesProcessorBase::_registerMediators();
    // Opens the way for edits: the pane finds changeProperty() through this pointer. _mediator is
    // used unchecked, so it must have been found before.
    _mediator->changeProcessor() = this;
}

void MarkupPropertiesProcessor::_unregisterMediators()
{
    PropertiesProcessorBase::_unregisterMediators();
    // Takes the edit entry back, so that the pane is not left with a pointer to a processor that
    // has disconnected. This must happen before _forgetMediators() drops the mediator.
    _mediator->changeProcessor() = nullptr;
}

HRESULT MarkupPropertiesProcessor::update()
{
    // Dropped first, so each early return below leaves a null list and the next send clears the
    // pane instead of repeating old rows.
    _properties = KVTComPtr<IOvPropertyCollection>();
    std::uint32_t state = 0;
    if (const HRESULT hr = _viewerStateWord(state); FAILED(hr))
        return hr;
    // The 1 is a success code to SUCCEEDED and FAILED, so a caller has to compare the value to
    // notice an aborting viewer.
    if ((state & OvViewerAborting) != 0)
        return 1;
    if (_markupObject == 0)
        return S_OK;
    // A markup whose properties cannot be collected is reported as S_OK with a null list, as is no
    // markup at all.
    IOvPropertyCollection* collected = nullptr;
    if (FAILED(collectProperties(ObjectFramework::OvObservable(_markupObject), &collected)))
        return S_OK;
    KVTComPtr<IOvPropertyCollection> held(collected);
    // collectProperties() hands over a reference of its own; held has taken another, so the first
    // is given back here.
    collected->Release();
    // The filtered collection is a temporary that lives to the end of this statement, long enough
    // for markupRows() to read it through the bare pointer.
    _properties = markupRows(filterProperties(held.get()).get());
    return S_OK;
}

HRESULT MarkupPropertiesProcessor::_heading(std::wstring& name, std::wstring& value)
{
    // Both texts are emptied before the first return, so a failure gives an empty heading and not
    // leftovers.
    name.clear();
    value.clear();
    if (viewer() == nullptr)
        return E_NOINTERFACE;
    OvSection* section = viewer()->FindSection(_sectionName.c_str());
    if (section == nullptr)
        return E_NOINTERFACE;
    KVTCore::KVTString title;
    if (SUCCEEDED(section->getTitle(title))) {
        const wchar_t* units = title;
        value.assign(units != nullptr ? units : L"", title.unitCount());
    }
    // The section's title names the heading; a classic document without
    // one is named by its file.
    if (!value.empty())
        name = _text(SectionText);
    else if (std::wstring document; _classicDocumentTitle(document))
        name = document;
    return S_OK;
}

KVTComPtr<IOvPropertyCollection> MarkupPropertiesProcessor::markupRows(IOvPropertyCollection* source)
{
    if (source == nullptr)
        return {};
    KVTComPtr<IOvPropertyCollection> rows = OvNewPropertyCollection();
    LONG count = 0;
    if (!rows || FAILED(source->get_Count(&count)))
        return {};
    try {
        // Pass 0 makes the heading and the later passes read the source, whose items count from 1:
        // a count of 3 gives four passes, reading items 1, 2 and 3. The texts are declared inside
        // the loop, so nothing carries over from one row to the next.
        for (LONG at = 0; at <= count; ++at) {
            std::wstring name, value, category, units, type;
            if (at == 0) {
                // The result is ignored on purpose of the row count: without a section the heading
                // row is still added, with empty texts.
                _heading(name, value);
            } else {
                KVTVariant item;
                if (FAILED(OvItemAt(source, at, &item)))
                    return {};
                KVTComPtr<IOvPropertyRow> row = OvRowOf(item);
                // An item that is no property row is skipped, whereas a failed call gives up the
                // whole collection.
                if (!row)
                    continue;
                if (FAILED(OvReadText([&](BSTR* t) { return row->get_Name(t); }, name)) ||
                    FAILED(OvReadText([&](BSTR* t) { return row->get_Category(t); }, category)))
                    return {};
                if (!IsMarkupRow(name, category))
                    continue;
                if (FAILED(OvReadText([&](BSTR* t) { return row->get_Value(t); }, value)) ||
                    FAILED(OvReadText([&](BSTR* t) { return row->get_Units(t); }, units)) ||
                    FAILED(OvReadText([&](BSTR* t) { return row->get_Type(t); }, type)))
                    return {};
                static const std::pair<const wchar_t*, UINT> names[] = {{L"Author", AuthorText},
                                                                       {L"Created", CreatedText},
                                                                       {L"Modified", ModifiedText},
                                                                       {L"Label", LabelText},
                                                                       {L"Status", StatusText}};
                static const std::pair<const wchar_t*, UINT> statuses[] = {{L"<None>", NoStatusText},
                                                                          {L"For Review", ForReviewText},
                                                                          {L"Question", QuestionText},
                                                                          {L"Done", DoneText}};
                // The status value is translated before the names, because this test needs the
                // plain name "Status". A value outside the table is shown as it came.
                if (name == L"Status")
                    for (const auto& [status, id] : statuses)
                        if (value == status) {
                            value = _text(id);
                            break;
                        }
                for (const auto& [plain, id] : names)
                    if (name == plain) {
                        name = _text(id);
                        break;
                    }
            }
            KVTComPtr<IOvPropertyRow> made = OvNewPropertyRow();
            if (!made || FAILED(OvPutText(made.get(), &IOvPropertyRow::put_Name, name)) ||
                FAILED(OvPutText(made.get(), &IOvPropertyRow::put_Value, value)) ||
                FAILED(OvPutText(made.get(), &IOvPropertyRow::put_Category, category)) ||
                FAILED(OvPutText(made.get(), &IOvPropertyRow::put_Units, units)) ||
                FAILED(OvPutText(made.get(), &IOvPropertyRow::put_Type, type)))
                return {};
            // The key joins the category and the name after translation, so it changes with the
            // locale. The heading has no category, and its key is its name alone.
            BSTR key = OvTextBstr(category + name);
            const HRESULT added = rows->Add(made.get(), key);
            // Freed before the result is looked at, so the failing return does not leak the key.
            SysFreeString(key);
            if (FAILED(added))
                return {};
        }
    } catch (...) {
        return {};
    }
    return rows;
}

KVTAppMessage::Response* MarkupPropertiesProcessor::handle(ObjectsSelectionChangedMessage& message)
{
    {
        OvMediatorLock hold(_mediator);
        _properties = KVTComPtr<IOvPropertyCollection>();
        // Handle and rows are reset before the selection is examined, so none, several or a
        // non-markup object all end with a null list being sent.
        _markupObject = 0;
        const ObjectFramework::ObjectHandleSet* selection = message.selection();
        if (selection != nullptr && selection->size() == 1) {
            const ObjectFramework::ObjectHandle handle = *selection->begin();
            ObjectFramework::Observable* object = ObjectFramework::OvObservable(handle);
            KVTCore::KVTString markupID;
            if (isMarkup(object)) {
                _markupObject = handle;
                _setCommandState(L"MARKUPPROPERTIES", 2);
                // The identifier is read just for a message that reports a selection and an object
                // that is a legacy instance with a defined object behind it; otherwise the
                // mediator receives an empty one.
                if (message.selected())
                    if (auto* legacy = dynamic_cast<ObjectFramework::ObservableLegacyInstance*>(object))
                        if (KVTToolkit::KVTDefinedObjectInstance* instance = legacy->definedObjectInstance())
                            markupID = instance->id();
            }
            if (_mediator != nullptr) {
                _mediator->markupID() = markupID;
                _mediator->sectionID() = MarkupString(_sectionName);
            }
            // Also runs for a single object that is no markup; the handle is then 0 and update()
            // returns without rows.
            update();
        }
    }
    _sendProperties();
    return nullptr;
}

KVTAppMessage::Response* MarkupPropertiesProcessor::handle(MarkupModifiedMessage& message)
{
    // The test for 0 keeps a message without a markup from matching the "no markup" handle. For
    // another markup the rows stay, and the same list is sent again.
    if (message.markup() != 0 && message.markup() == _markupObject) {
        OvMediatorLock hold(_mediator);
        update();
    }
    _sendProperties();
    return nullptr;
}

void MarkupPropertiesProcessor::changeProperty(IDispatch* edited)
{
    OvMediatorLock hold(_mediator);
    if (_markupObject == 0 || edited == nullptr)
        return;
    KVTComPtr<IOvPropertyRow> row;
    if (FAILED(edited->QueryInterface(IID_IOvPropertyRow, row.outVoid())) || !row)
        return;
    std::wstring name, value, category, type, units;
    if (FAILED(OvReadText([&](BSTR* t) { return row->get_Name(t); }, name)) ||
        FAILED(OvReadText([&](BSTR* t) { return row->get_Value(t); }, value)) ||
        FAILED(OvReadText([&](BSTR* t) { return row->get_Category(t); }, category)) ||
        FAILED(OvReadText([&](BSTR* t) { return row->get_Type(t); }, type)) ||
        FAILED(OvReadText([&](BSTR* t) { return row->get_Units(t); }, units)))
        return;
    // All five arguments have the same type, so a changed order would still compile: name, value,
    // category, type, units.
    KVTToolkit::KVTProperty property(MarkupString(name), MarkupString(value), MarkupString(category), MarkupString(type), MarkupString(units));
    // The request carries the address of a local, so a handler must not keep the property beyond
    // the dispatch.
    MarkupPropertyChangeRequestMessage request(_markupObject, MarkupString(_sectionName), &property);
    DispatchToHandlers(request, _dispatcher);
}

HRESULT MarkupPropertiesProcessor::onBeginLoadItem(BSTR item, const VARIANT& data)
{
    return OvGuardedCall([&] {
        // The name is kept for finding the section in _heading() and for change requests. Data
        // that is not a string empties it.
        if (OvNameEquals(item, OvName_SECTION))
            _sectionName = data.vt == VT_BSTR ? OvBstrText(data.bstrVal) : std::wstring();
        else if (OvNameEquals(item, OvName_DOCUMENT))
            clear();
        return S_OK;
    });
}

HRESULT MarkupPropertiesProcessor::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    return OvGuardedCall([&] {
        static const KVTBstr viewerItem(L"VIEWER");
        if (OvNameEquals(item, OvName_DOCUMENT))
            clear();
        else if (OvNameEquals(item, viewerItem)) {
            // Set to 0 before detaching, so an update() from here on finds no markup to collect.
            _markupObject = 0;
            _detach();
        }
        return S_OK;
    });
}

HRESULT MarkupPropertiesProcessor::onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT&)
{
    return OvGuardedCall([&] {
        static const KVTBstr rename(L"RENAME");
        // The section's title is part of the heading, so a rename matters just while a markup is
        // shown. The state must be a string, since bstrVal is read from it next.
        if (_markupObject == 0 || !OvNameEquals(item, OvName_SECTION) || state.vt != VT_BSTR ||
            !OvNameEquals(state.bstrVal, rename))
            return S_OK;
        std::uint32_t flags = 0;
        // Returning here keeps the rows on show; update() has the same test, but drops the rows
        // before it gets there.
        if (SUCCEEDED(_viewerStateWord(flags)) && (flags & OvViewerAborting) != 0)
            return S_OK;
        {
            OvMediatorLock hold(_mediator);
            update();
        }
        _sendProperties();
        return S_OK;
    });
}

} // namespace OvUiFramework
