/*
 * Turns viewer events into the row list of one section and sends it on. Load-end, rename and focus
 * events carry a section name, which _buildNamed resolves; buildFor then fills _properties under
 * the mediator's lock, and _sendProperties runs once that lock is released. Begin-load and unload
 * events, and a focus event without a name, can lead to clear, which drops the list and sends as
 * well. _sectionHref links the handlers: it names the section on show, so they can tell its events
 * from those of other sections.
 */
#include "EnsembleViewer/ui/properties/SectionPropertiesProcessor.h"

#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "kvt/package/Property.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/Iterator.h"
#include "platform/com/Bstr.h"

#include <cwctype>
#include <memory>

using KVTApplicationFramework::KVTAppMessage;

namespace OvUiFramework {

namespace {

// The document-information names, lowered, from string 219 on.
const wchar_t* const InformationNames[] = {
    L"author",  L"comments",    L"company",          L"copyright",          L"creationtime",
    L"creator", L"description", L"keywords",         L"modificationtime",   L"sourcecreationtime",
    L"sourcefilename",          L"sourcemodificationtime", L"subject",      L"title"};

std::wstring SectionText(const KVTCore::KVTString& text)
{
    const wchar_t* units = text;
    return units != nullptr ? std::wstring(units, text.unitCount()) : std::wstring();
}

// Folds just A to Z, whatever the locale, which is enough to match the ASCII names of the table;
// other letters pass unchanged.
std::wstring Lowered(std::wstring text)
{
    for (wchar_t& unit : text)
        if (unit >= L'A' && unit <= L'Z')
            unit = static_cast<wchar_t>(unit - L'A' + L'a');
    return text;
}

} // namespace

SectionPropertiesProcessor::~SectionPropertiesProcessor() { _shutdown(); }

std::uint32_t SectionPropertiesProcessor::_hookedEvents() const
{
    return ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::EndLoadItem | ViewerEventReceiver::UnloadItem |
           ViewerEventReceiver::UpdateUiItem;
}

void SectionPropertiesProcessor::clear()
{
    {
        OvMediatorLock hold(_mediator);
        if (_properties) {
            _properties = KVTComPtr<IOvPropertyCollection>();
            _sectionHref.clear();
            _paperText.clear();
        }
    }
    // The inner block has ended, so the lock is free during the send. This runs even when there
    // was no list to drop.
    _sendProperties();
}

void SectionPropertiesProcessor::buildFor(OvSection* section)
{
    if (!ovViewer() || section == nullptr)
        return;
    OvMediatorLock hold(_mediator);
    _properties = KVTComPtr<IOvPropertyCollection>();
    std::vector<KVTToolkit::KVTProperty> records;
    // Without a toolkit section the records stay empty, and the title and paper rows can still be
    // made.
    if (KVTToolkit::KVTSection* toolkit = section->getToolkitSection()) {
        std::unique_ptr<KVTCore::KVTIterator<KVTToolkit::KVTProperty*>> walk(
            toolkit->getProperties(KVTCore::KVTString()));
        for (; walk && walk->valid(); walk->next())
            if (KVTToolkit::KVTProperty* property = walk->get())
                records.push_back(*property);
    }
    IOvPropertyCollection* collected = nullptr;
    if (FAILED(collectPropertyRecords(records, &collected)))
        return;
    KVTComPtr<IOvPropertyCollection> own(collected);
    // Gives up the reference that collectPropertyRecords returned; own holds its own.
    collected->Release();
    // From here _properties moves through stages: the raw collection, the filtered one, then the
    // finished rows. An early return leaves the last stage reached instead of no list.
    _properties = own;

    // The title goes into its row and is kept nowhere else: it may be
    // millions of characters long.
    std::wstring sectionTitle;
    {
        KVTCore::KVTString title;
        if (SUCCEEDED(section->getTitle(title)))
            sectionTitle = SectionText(title);
    }
    KVTCore::KVTString href;
    // The paper is the current section's, as the viewer shows it.
    _paperText.clear();
    OvSection* current = viewer()->currentSection();
    OvSheetPaperText(current, _text(ContentBrowserProcessor::InchText), _text(ContentBrowserProcessor::MillimetreText),
                     _paperText);
    _sectionHref = SUCCEEDED(section->getId(href)) ? SectionText(href) : std::wstring();
    // A classic document title, when there is one, replaces the section's own title.
    if (std::wstring document; _classicDocumentTitle(document))
        sectionTitle = document;

    KVTComPtr<IOvPropertyCollection> shown = filterProperties(own.get(), [this](std::wstring& name) {
        const std::wstring lowered = Lowered(name);
        for (UINT at = 0; at < std::size(InformationNames); ++at)
            if (lowered == InformationNames[at]) {
                // The table index is added to the first string id, so the table must keep the
                // order of the locale strings: "Keywords" is lowered, matches index 7 and takes
                // string 226.
                name = _text(FirstInformationText + at);
                return;
            }
    });
    if (!shown)
        return;
    _properties = shown;
    KVTComPtr<IOvPropertyCollection> rows = OvNewPropertyCollection();
    if (!rows)
        return;
    if (!sectionTitle.empty()) {
        // The title row is named by the kind of the current section.
        KVTCore::KVTString type;
        // Stays the general title when there is no current section or its type can't be read. The
        // kind comes from the current section, while the title text belongs to the section passed
        // in.
        UINT named = TitleText;
        if (current != nullptr && SUCCEEDED(current->getType(type)))
            named = type == KVTToolkit::KVTLaminaSectionType   ? SheetTitleText
                    : type == KVTToolkit::KVTCorpusSectionType ? ModelTitleText
                                                               : TitleText;
        const std::wstring name = _text(named);
        if (FAILED(OvAddPropertyRow(rows.get(), name, sectionTitle, name)))
            return;
    }
    if (!_paperText.empty()) {
        const std::wstring name = _text(PaperText);
        if (FAILED(OvAddPropertyRow(rows.get(), name, _paperText, name)))
            return;
    }
    // Appended last, so the title and paper rows stand before the section's own properties.
    if (FAILED(rows->Append(shown.get())))
        return;
    _properties = rows;
}

// True means the section was found, even if buildFor stopped at an early stage. The send follows
// buildFor because that holds the lock until it returns.
bool SectionPropertiesProcessor::_buildNamed(const std::wstring& name)
{
    OvSection* section = viewer() != nullptr ? viewer()->FindSection(name.c_str()) : nullptr;
    if (section == nullptr)
        return false;
    buildFor(section);
    _sendProperties();
    return true;
}

KVTAppMessage::Response* SectionPropertiesProcessor::handle(ObjectsSelectionChangedMessage& message)
{
    const ObjectFramework::ObjectHandleSet* selection = message.selection();
    // In view 0, a selection of none or of three objects sets the command state; exactly one
    // object, or any other view, leaves it as it is. The row list is not touched.
    if ((selection == nullptr || selection->size() != 1) && message.view() == 0)
        _setCommandState(L"SECTIONPROPERTIES", 2);
    return nullptr;
}

HRESULT SectionPropertiesProcessor::onBeginLoadItem(BSTR item, const VARIANT& data)
{
    return OvGuardedCall([&] {
        // Reloading the section already on show keeps its list until the load ends; a document, or
        // a section with another name, clears at once.
        if (OvNameEquals(item, OvName_DOCUMENT))
            clear();
        else if (OvNameEquals(item, OvName_SECTION) && data.vt == VT_BSTR &&
                 (_sectionHref.empty() || _sectionHref != OvBstrText(data.bstrVal)))
            clear();
        return S_OK;
    });
}

HRESULT SectionPropertiesProcessor::onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT&)
{
    return OvGuardedCall([&]() -> HRESULT {
        if (!OvNameEquals(item, OvName_SECTION) || !ovViewer() || data.vt != VT_BSTR)
            return 0;
        if (!_buildNamed(OvBstrText(data.bstrVal)))
            return 0;
        _setCommandState(L"SECTIONPROPERTIES", 2);
        // Both results are success codes: 1 (S_FALSE) after a section was found and built, 0
        // (S_OK) when the event was passed over.
        return 1;
    });
}

HRESULT SectionPropertiesProcessor::onUnloadItem(BSTR item, const VARIANT&, const VARIANT& data, IUnknown*)
{
    return OvGuardedCall([&] {
        static const KVTBstr viewerItem(L"VIEWER");
        if (OvNameEquals(item, OvName_SECTION)) {
            // With section A on show, unloading section B changes nothing.
            if (data.vt == VT_BSTR && !_sectionHref.empty() && _sectionHref == OvBstrText(data.bstrVal))
                clear();
        } else if (OvNameEquals(item, OvName_DOCUMENT)) {
            clear();
        } else if (OvNameEquals(item, viewerItem)) {
            _detach();
        }
        return S_OK;
    });
}

HRESULT SectionPropertiesProcessor::onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data)
{
    return OvGuardedCall([&] {
        static const KVTBstr rename(L"RENAME");
        if (OvNameEquals(item, OvName_SECTION)) {
            if (state.vt != VT_BSTR || !OvNameEquals(state.bstrVal, rename))
                return S_OK;
            // The renamed section by its script object's href.
            KVTComPtr<IOvSection> renamed;
            BSTR href = nullptr;
            // punkVal serves both variant types, since IDispatch derives from IUnknown and the two
            // pointers share the union.
            if ((data.vt == VT_DISPATCH || data.vt == VT_UNKNOWN) && data.punkVal != nullptr &&
                SUCCEEDED(data.punkVal->QueryInterface(IID_IOvSection, renamed.outVoid())) && renamed &&
                SUCCEEDED(renamed->get_Href(&href))) {
                const std::wstring name = OvBstrText(href);
                // A rename matters here just for the section on show, whose title row has to be
                // built again; its href is the key that is compared.
                if (!name.empty() && name == _sectionHref)
                    _buildNamed(name);
            }
            // Reached whether or not the href was read; SysFreeString accepts null.
            SysFreeString(href);
        } else if (OvNameEquals(item, OvName_FOCUSEDSECTION)) {
            const std::wstring name = data.vt == VT_BSTR ? OvBstrText(data.bstrVal) : std::wstring();
            if (name.empty()) {
                // An empty variant or an empty string means no section has the focus. A variant of
                // another type also gives an empty name but leaves the list alone.
                if (data.vt == VT_EMPTY || data.vt == VT_BSTR)
                    clear();
            } else if (name != _sectionHref) {
                _buildNamed(name);
            }
        }
        return S_OK;
    });
}

} // namespace OvUiFramework
