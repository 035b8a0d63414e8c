/*
 * Turns a section reference (a text, a number, a script object or a query such as "?section=...")
 * into a recorded section and makes it the shown one. FindSection tries exact keys and positions
 * first, then the looser comparison of SectionMatches. put_SectionAsynchronous sorts the reference
 * by its variant type, asks the container whether the old section may go, and hands the identifier
 * to SwitchSection. A reference that cannot be found while a document is still on its way is kept
 * as the pending request, and until that is cleared other references are turned away.
 */
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvt/package/SectionKinds.h"
#include "platform/locale/Locale.h"

#include <climits>
#include <cwchar>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using OvUtil::TextOf;

// Whether text equals other with each `from` of other read as `to`.
bool SameReading(std::wstring_view text, std::wstring_view other, wchar_t from, wchar_t to)
{
    // Only the second text is translated. With "\" read as "/", the text "a/b" equals the other
    // text "a\b", but "a\b" does not.
    if (text.size() != other.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != (other[i] == from ? to : other[i]))
            return false;
    return true;
}

// The units of a text, copied only for a fixed-ASCII one.
std::wstring_view UnitsOf(const KVTCore::KVTString& text, std::wstring& copy)
{
    // The view points into the text or into copy, so both must outlive it, and copy must not be
    // used again while the view is needed.
    if (text.isFixedASCII()) {
        copy = TextOf(text);
        return copy;
    }
    const wchar_t* units = text;
    return units != nullptr ? std::wstring_view(units, text.unitCount()) : std::wstring_view();
}

// The number the run time's _wtoi reads from a numeric text.
int LeadingNumber(const wchar_t* text)
{
    // Stays 0 when no number is read, which FindSection turns into position -1 and rejects.
    std::int32_t value = 0;
    const std::wstring copy = text != nullptr ? text : L"";
    OvUtil::ReadParameterLong(&copy, &value);
    return value;
}

// The second unload or load question of a section: its kind's own item.
const wchar_t* KindItemOf(OvSection* section)
{
    // Null when the type cannot be read or has no item of its own; the container is then asked the
    // "SECTION" question alone.
    KVTCore::KVTString type;
    if (section == nullptr || FAILED(section->getType(type)))
        return nullptr;
    if (type == KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType))
        return L"SHEET";
    if (type == KVTCore::KVTString(KVTToolkit::KVTCorpusSectionType))
        return L"SPACE";
    return nullptr;
}

using FireItem = void (EventLauncher::*)(BSTR, VARIANT, VARIANT, IUnknown*);

// Asks the container about a section under "SECTION" and then its kind's
// item; true when a sink marked either handled.
bool AskAboutSection(EventLauncher& launcher, FireItem fire, OvSection* section)
{
    // A section without an identifier cannot be named to the container, so it is not asked about
    // and nothing is vetoed.
    KVTCore::KVTString id;
    if (section == nullptr || FAILED(section->getId(id)))
        return false;
    const wchar_t* items[] = {L"SECTION", KindItemOf(section)};
    for (const wchar_t* item : items) {
        if (item == nullptr)
            break;
        KVTBstr name(item);
        VARIANT state{};
        KVTVariant data;
        data.vt = VT_BSTR;
        data.bstrVal = SysAllocStringLen(static_cast<const wchar_t*>(id), id.unitCount());
        // Each question gets its own arguments object, so a mark left by one sink cannot answer
        // the next question.
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        (launcher.*fire)(name.get(), state, data, args.get());
        if (EventArgsIsHandled(args.get()))
            return true;
    }
    return false;
}

} // namespace

namespace {

// A section reference as FindSection compares it: the text, the text
// without a leading separator and a trailing "descriptor.xml" part, and
// whether it is a position.
struct SectionText {
    // Holds views into the caller's text, which must not be null and must outlive this object.
    explicit SectionText(const wchar_t* text) : wanted(text), normal(text)
    {
        if (normal[0] == L'\\' || normal[0] == L'/')
            normal.remove_prefix(1);
        // The separator before the part goes with it: "/pages/one/descriptor.xml" has already lost
        // its first slash, the part is found at 10, and 9 units remain, "pages/one". A text that
        // is only "descriptor.xml" becomes empty.
        const std::size_t descriptor = normal.find(L"descriptor.xml");
        if (descriptor != std::wstring_view::npos)
            normal = normal.substr(0, descriptor > 0 ? descriptor - 1 : 0);
        numeric = IsNumericString(text);
        position = numeric ? LeadingNumber(text) : 0;
        // A plain walk: find_first_of asks the library once a unit.
        for (const wchar_t unit : wanted)
            if (unit == L'/' || unit == L'\\') {
                separated = true;
                break;
            }
    }
    // Whether the reference names this identifier or title, read with
    // either separator. Asked for every section a load makes ready: no
    // copies, and a reference with no separator is read as it stands.
    bool names(std::wstring_view id) const
    {
        // The text is tried as given and then in its shortened form.
        for (std::wstring_view text : {wanted, normal}) {
            if (text == id)
                return true;
            // Both directions are needed because either side may be the one with backslashes.
            // Without a separator in the reference, neither reading could match where the plain
            // comparison failed.
            if (separated && (SameReading(text, id, L'/', L'\\') || SameReading(text, id, L'\\', L'/')))
                return true;
            // The shortened form is a part of the given one, so equal lengths mean nothing was
            // removed and a second round would repeat the first.
            if (normal.size() == wanted.size())
                break; // the same text
        }
        return false;
    }
    std::wstring_view wanted, normal;
    bool numeric = false;
    bool separated = false;
    int position = 0;
};

} // namespace

// Compares by position, then identifier, then, if wanted, title. A caller that already has the
// identifier passes it in and spares the section the question.
bool COvEnsembleViewer::SectionMatches(OvSection* section, const wchar_t* text, bool byTitle,
                                       const KVTCore::KVTString* id)
{
    if (section == nullptr || text == nullptr || *text == 0)
        return false;
    const SectionText reference(text);
    // A numeric text is a position and nothing else: "3" matches the section at index 2, never one
    // whose identifier or title is "3". While a document loads it matches nothing.
    if (reference.numeric)
        return m_state != nullptr && !m_state->test(OvViewerDocumentLoading) &&
               GetSectionIndex(section) + 1 == reference.position;
    KVTCore::KVTString idText;
    if (id == nullptr) {
        if (FAILED(section->getId(idText)))
            return false;
        id = &idText;
    }
    std::wstring copy;
    if (reference.names(UnitsOf(*id, copy)))
        return true;
    if (!byTitle)
        return false;
    KVTCore::KVTString titleText;
    section->getTitle(titleText);
    const std::wstring_view title = UnitsOf(titleText, copy);
    // Titles are compared as they stand, because a slash in a title is not a path separator.
    return reference.wanted == title || reference.normal == title;
}

OvSection* COvEnsembleViewer::FirstMatchInPlotOrder(const wchar_t* text)
{
    // The names are locked before the order. Code that needs both at once must keep this sequence,
    // or two threads could each wait for the other.
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    OvSectionMapLock<OrderedSectionMap> plot(m_sectionsInOrder);
    for (const auto& [order, section] : m_sectionsInOrder)
        if (SectionMatches(section, text))
            return section;
    return nullptr;
}

// Goes from cheap to costly: the expected next entry, the key, a position for numeric texts, and
// last a walk over the recorded sections. Null means no match, or a position asked for during a
// load.
OvSection* COvEnsembleViewer::FindSection(const wchar_t* text)
{
    if (text == nullptr || *text == 0)
        return nullptr;
    // The panes ask for the next section's identifier while sections are
    // recorded: that entry is tried before a key is made.
    KVTCore::KVTString key;
    OvSectionMapLock<SectionMap> hold(m_sectionsByName);
    auto at = m_sectionsByName.nextNamed(text, std::wcslen(text));
    if (at == m_sectionsByName.end()) {
        key = KVTCore::KVTString(text);
        at = m_sectionsByName.findNamed(key);
    }
    if (IsNumericString(text)) {
        // The key was not made if the quick lookup succeeded, but the identifier comparison below
        // needs it.
        if (key.unitCount() == 0)
            key = KVTCore::KVTString(text);
        // A position: the section there in plot order, found by index. The
        // walk over the list starts at an entry named like the text, so a
        // section recorded under a lesser identifier is not reached.
        if (m_state == nullptr || m_state->test(OvViewerDocumentLoading))
            return nullptr;
        // Positions count from 1, so "1" gives index 0 and "0" gives -1, which is rejected. The
        // wider type keeps the subtraction from overflowing at the smallest integer.
        const std::int64_t position = static_cast<std::int64_t>(LeadingNumber(text)) - 1;
        if (position < 0 || position > INT_MAX)
            return nullptr;
        OvSection* section = GetSectionAt(static_cast<int>(position));
        KVTCore::KVTString id;
        if (section == nullptr || FAILED(section->getId(id)))
            return section;
        // A second section of an identifier is in plot order only.
        const auto entry = m_sectionsByName.find(id);
        if (entry == m_sectionsByName.end() || entry->second != section)
            return nullptr;
        // When some entry is named like the number, the position counts only if its identifier is
        // not less than the text. For "3" with such an entry, a third section called "1a" gives
        // null and one called "b" is returned.
        return at == m_sectionsByName.end() || !(id < key) ? section : nullptr;
    }
    // A key is the identifier its section gave when it was recorded, so
    // the entry of an identifier matches at once, asking the section
    // nothing: the loading thread records the next section under this
    // lock while the panes look sections up by identifier.
    if (at != m_sectionsByName.end())
        return at->second;
    // Only a text equal to no key gets here, such as one with a leading separator or a
    // "descriptor.xml" part.
    for (at = m_sectionsByName.begin(); at != m_sectionsByName.end(); ++at)
        if (SectionMatches(at->second, text))
            return at->second;
    return nullptr;
}

// The toggled ACTIVEPANE command gives the canvas section precedence. Otherwise the data section
// in the grid wins, and the canvas section is the last resort, which may be null.
OvSection* COvEnsembleViewer::GetActiveSection()
{
    std::int32_t state = 0;
    KVTBstr activePane(L"ACTIVEPANE");
    get_CommandState(activePane, &state);
    if ((state & OvCommandStateToggled) != 0 && m_currentSection != nullptr)
        return m_currentSection;
    if (m_gridDataPresenter != nullptr)
        if (OvSection* data = m_gridDataPresenter->currentSection())
            return data;
    return m_currentSection;
}

// Not a plain query: it fires the unload events, so call it only when the section is really about
// to go.
bool COvEnsembleViewer::IsSectionUnloadVetoed(OvSection* section)
{
    return AskAboutSection(*this, &EventLauncher::FireUnloadItem, section);
}

// While the print dialog is open or running, the container is not asked and no load is vetoed.
bool COvEnsembleViewer::IsSectionLoadVetoed(OvSection* section)
{
    if (m_state != nullptr && m_state->test(OvViewerPrintDialog | OvViewerPrintDialogRunning))
        return false;
    return AskAboutSection(*this, &EventLauncher::FireInitLoadItem, section);
}

// S_FALSE means the section was not switched: vetoed, unknown, waiting for the load, or turned
// away by a pending request. The lock is recursive because container code called from here may set
// the section again on the same thread.
HRESULT COvEnsembleViewer::put_SectionAsynchronous(VARIANT reference)
{
    std::lock_guard<std::recursive_mutex> open(m_openLock);
    OvSection* old = nullptr;
    bool remembered = false;

    // The end of every road that did not refuse.
    auto finish = [&](HRESULT result) {
        // The old section's cached pages are dropped only after the switch, when they are no
        // longer on show, and only if nothing holds them. A refusal returns without coming here,
        // so the section that stays keeps its cache.
        if (remembered && old != nullptr && !old->isCacheHeld())
            old->dropCache();
        return result;
    };
    // The short road for references that already gave an identifier, from a script object or a
    // number. The container may still refuse.
    auto switchTo = [&](const KVTCore::KVTString& id) {
        if (m_currentSection != nullptr && IsSectionUnloadVetoed(m_currentSection))
            return S_FALSE;
        // Remembered before SwitchSection runs, since m_currentSection may name the new section
        // afterwards.
        if (!m_pageCacheEnabled) {
            old = m_currentSection;
            remembered = true;
        }
        return finish(SwitchSection(id));
    };

    if (m_initialSectionRequest.vt != VT_EMPTY) {
        // Two null references count as the same request. VarCmp would report VARCMP_NULL for them
        // and not equality.
        if (!(m_initialSectionRequest.vt == VT_NULL && reference.vt == VT_NULL)) {
            if (VarCmp(&reference, &m_initialSectionRequest, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ)
                return S_FALSE;
        }
    }

    const VARIANT* text = nullptr;
    // Script engines may pass a variable by reference, so the text can be one variant further in.
    if (reference.vt == VT_BSTR)
        text = &reference;
    else if (reference.vt == (VT_BYREF | VT_VARIANT) && reference.pvarVal != nullptr &&
             reference.pvarVal->vt == VT_BSTR)
        text = reference.pvarVal;

    if (reference.vt == VT_DISPATCH) {
        if (reference.pdispVal == nullptr)
            return finish(E_INVALIDARG);
        // A script object stands for its section through its Href, which is used as the
        // identifier.
        KVTComPtr<IOvSection> script;
        if (FAILED(reference.pdispVal->QueryInterface(IID_IOvSection, script.outVoid())) || !script)
            return finish(E_INVALIDARG);
        KVTBstr href;
        const HRESULT hr = script->get_Href(href.out());
        if (FAILED(hr))
            return finish(hr);
        return switchTo(KVTCore::KVTString(href.get()));
    }

    if (text == nullptr) {
        if (reference.vt == VT_NULL)
            return finish(E_INVALIDARG);
        // Anything else has to convert to a number, counted from 1: the value 2 asks the supplier
        // for item 1. An item without a name is an invalid argument.
        KVTVariant number;
        if (FAILED(VariantChangeType(&number, &reference, 0, VT_I4)))
            return finish(E_INVALIDARG);
        KVTBstr id;
        if (FAILED(m_sectionSupplier.itemName(number.lVal - 1, id.out())) || id.length() == 0)
            return finish(E_INVALIDARG);
        return switchTo(KVTCore::KVTString(id.get()));
    }

    const std::wstring given = text->bstrVal != nullptr ? std::wstring(text->bstrVal, SysStringLen(text->bstrVal))
                                                        : std::wstring();
    if (given.empty()) {
        // The canvas is emptied.
        if (m_currentSection != nullptr) {
            if (IsSectionUnloadVetoed(m_currentSection))
                return S_FALSE;
            m_currentSection = nullptr;
        }
        // The member is cleared before the presenter is told, so code that runs during those calls
        // already finds no current presenter.
        if (Presenter* presenter = std::exchange(m_currentPresenter, nullptr)) {
            presenter->forgetSections();
            presenter->replaced();
        }
        // Emptying the canvas also ends a pending request, which would otherwise go on turning
        // other references away.
        VariantClear(&m_initialSectionRequest);
        std::int32_t index = -1, graphics = 0, data = 0;
        LocateSection(nullptr, index, graphics, data);
        // With no data section left the whole control goes to its null state. Otherwise the data
        // pane stays in use and only the canvas presenter's commands are disabled.
        if (data == 0) {
            KVTBstr command(L"NULLSTATE");
            ExecuteCommand(command);
        } else {
            m_commandMap.disableSource(OvCommandSourcePresenter);
            PublishPresenterCommandsEnabled(VARIANT_FALSE);
        }
        // The emptying is complete at this point, so callers must not read this failure code as
        // nothing having happened.
        return finish(E_INVALIDARG);
    }

    std::wstring name = given;
    OvUtil::ParameterList carried;
    if (given[0] == L'?') {
        OvUrlParameters parameters = OvUrlParameters::Parse(given);
        // The first key present names the section; the others stay behind as parameters. From
        // "?section=A&zoom=2" the name is "A" and "zoom=2" is carried along.
        const wchar_t* keys[] = {L"section", L"page", L"space"};
        bool found = false;
        for (const wchar_t* key : keys) {
            if (const std::wstring* value = parameters.find(key)) {
                name = *value;
                parameters.remove(key);
                found = true;
                break;
            }
        }
        if (!found)
            return S_FALSE;
        const std::wstring rest = parameters.serialize();
        OvUtil::ParameterTextToList(rest.c_str(), m_urlService, carried);
    }

    OvSection* section = FindSection(name.c_str());
    if (section == nullptr) {
        // A missing section is worth waiting for only while a document is loading or a source for
        // one is set.
        const bool coming = (m_state != nullptr && m_state->test(OvViewerDocumentLoading)) ||
                            SysStringLen(m_parameterStrings[2]) != 0 || m_sourceStream != nullptr;
        // The first request is kept and a later one does not replace it. If it cannot be copied,
        // the error code is stored in its place, so the request still counts as made and the
        // reason is not lost.
        if (coming && m_initialSectionRequest.vt == VT_EMPTY) {
            const HRESULT copied = VariantCopy(&m_initialSectionRequest, &reference);
            if (FAILED(copied)) {
                VariantClear(&m_initialSectionRequest);
                m_initialSectionRequest.vt = VT_ERROR;
                m_initialSectionRequest.scode = copied;
            }
        }
        return S_FALSE;
    }

    if (!carried.empty()) {
        // The carried parameters over the view's and the section's own.
        auto build = [&]() -> HRESULT {
            OvUtil::ParameterList view;
            OvUrlParameters collection;
            if (m_currentPresenter != nullptr)
                m_currentPresenter->addViewParameters(m_urlService, collection);
            HRESULT hr = OvUtil::ParameterTextToList(collection.serialize().c_str(), m_urlService, view);
            if (FAILED(hr))
                return hr;
            OvUtil::ParameterList own;
            hr = section->getViewParameters(own);
            if (FAILED(hr))
                return hr;
            OvUtil::ParameterList shown;
            hr = OvUtil::MergeParameterLists(view, m_urlService, own, shown);
            if (FAILED(hr))
                return hr;
            // When the shown parameters already have a layers expression, the first carried one is
            // taken out, so the merge below does not put it over the shown one.
            auto holdsLayers = [](const KVTCore::KVTString& entry) {
                return TextOf(entry).find(L"layersexpression") != std::wstring::npos;
            };
            for (const KVTCore::KVTString& entry : shown) {
                if (holdsLayers(entry)) {
                    for (auto one = carried.begin(); one != carried.end(); ++one) {
                        if (holdsLayers(*one)) {
                            carried.erase(one);
                            // Erasing makes the iterator invalid, so the loop must end here.
                            break;
                        }
                    }
                    break;
                }
            }
            OvUtil::ParameterList merged;
            hr = OvUtil::MergeParameterLists(carried, m_urlService, shown, merged);
            if (FAILED(hr))
                return hr;
            KVTBstr written;
            hr = OvUtil::ParameterListToText(merged, m_urlService, written.out());
            if (FAILED(hr))
                return hr;
            // The old text is freed only once the new one has been written, after the last step
            // that can fail.
            SysFreeString(m_parameterStrings[1]);
            m_parameterStrings[1] = written.detach();
            return S_OK;
        };
        // A failed merge does not stop the switch. The text is cleared so that the section is not
        // shown with parameters left from an earlier request.
        if (FAILED(build())) {
            SysFreeString(m_parameterStrings[1]);
            m_parameterStrings[1] = nullptr;
        }
    }

    // Stays false if the type cannot be read, so such a section is treated as a graphic one.
    bool data = false;
    IsDataSection(section, data);
    // Only the section that gives way is asked: the canvas section for a graphic one, the grid's
    // for a data one. A data section leaves the canvas alone, so no old section is remembered and
    // no cache is dropped.
    if (m_currentSection != nullptr && !data) {
        if (IsSectionUnloadVetoed(m_currentSection))
            return S_FALSE;
        if (!m_pageCacheEnabled) {
            old = m_currentSection;
            remembered = true;
        }
    } else if (data && m_gridDataPresenter != nullptr) {
        OvSection* shownData = m_gridDataPresenter->currentSection();
        bool shownIsData = false;
        if (shownData != nullptr && IsDataSection(shownData, shownIsData) && shownIsData &&
            IsSectionUnloadVetoed(shownData))
            return S_FALSE;
    }
    // The section's own identifier is passed on, since the reference may have been a title, a
    // position or another spelling.
    KVTCore::KVTString id;
    section->getId(id);
    return finish(SwitchSection(id));
}
