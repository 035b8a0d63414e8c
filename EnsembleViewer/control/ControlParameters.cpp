/*
 * Carries viewer settings as a text of name=value pairs: it applies such a text to the control and
 * its presenters, and builds one from their live state. A text put before a window, presenter and
 * section are all present is stored in m_parameterStrings[1], which the getters return while
 * m_parametersPending is set. Later texts either go to put_SectionAsynchronous, when they name
 * another section, or are applied in place by ApplyParameters. The mode number picks the group of
 * settings: 0 stands for everything, while other values single out one group or just store the
 * text.
 */
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvt/package/SectionKinds.h"
#include "platform/ui/Shell.h"

#include <string>
#include <vector>

namespace {

// The leading backslash belongs to the suffix, so cutting it leaves a bare section name with no
// separator at its end.
constexpr const wchar_t* DescriptorSuffix = L"\\descriptor.xml";

using OvUtil::TextOf;

// Takes the length from the BSTR itself, so embedded NULs survive for later checks to see; a null
// BSTR becomes an empty string.
std::wstring BstrText(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

std::wstring CutDescriptor(std::wstring name)
{
    // The first match is used wherever it stands, and everything from there on is dropped:
    // "A\descriptor.xml" gives "A". The match is case-sensitive, and a name without the suffix
    // comes back unchanged.
    const std::size_t at = name.find(DescriptorSuffix);
    if (at != std::wstring::npos)
        name.resize(at);
    return name;
}

// A plain relative name inside the package: no parent steps, no root, no
// drive, no NUL. Anything else could name a file outside the section.
bool IsPlainResourceName(const std::wstring& name)
{
    // The name is later passed on through c_str(), which ends at the first NUL, so a name holding
    // one would be checked in full but used cut short.
    if (name.empty() || name.find(L'\0') != std::wstring::npos)
        return false;
    // A colon is refused at every position, not just after a drive letter.
    if (name[0] == L'/' || name[0] == L'\\' || name.find(L':') != std::wstring::npos)
        return false;
    std::size_t start = 0;
    // Compares whole path parts, so "a..b" passes while "a/../b" is refused at its second part,
    // characters 2 to 4. Using <= lets the empty part after a trailing separator be examined; the
    // last part sets start to size() + 1, which ends the loop before compare() could throw.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = name.size();
        if (name.compare(start, end - start, L"..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// The settings say embedded resources may be opened.
bool ResourcesMayOpen()
{
    // Permission has to be stated: an unopened key, a missing or oversized value and a failed read
    // each answer false.
    OvRegistryKey settings;
    if (OpenSettingsKey(settings, nullptr) != ERROR_SUCCESS)
        return false;
    // The first query passes no buffer and just asks for the length. That length is then judged
    // instead of the call's result, and the upper bound keeps a huge value from driving the
    // allocation.
    ULONG length = 0;
    settings.QueryStringValue(L"Embedded Resources", nullptr, &length);
    if (length == 0 || length > 4096)
        return false;
    std::wstring text(length, L'\0');
    if (settings.QueryStringValue(L"Embedded Resources", text.data(), &length) != ERROR_SUCCESS)
        return false;
    // The reported length may count the terminator, and a string with a trailing NUL would not
    // equal the ten characters of "Allow Open". The comparison is exact, including case.
    text.resize(std::wcslen(text.c_str()));
    return text == L"Allow Open";
}

// Just VARIANT_TRUE, which is -1, is written as "true"; a plain 1 would come out as "false".
std::wstring WideBool(VARIANT_BOOL value) { return value == VARIANT_TRUE ? L"true" : L"false"; }

} // namespace

// ---- the colour mode (the other properties the parameter text sets are
// the control's automation properties) ----

HRESULT COvEnsembleViewer::put_ColorMode(std::int32_t mode)
{
    m_colorMode = mode;
    // The mode goes to every presenter in the map, not just the one on show, so switching
    // presenters keeps the colours consistent. Entries may be null.
    for (auto& [type, presenter] : m_presenters)
        if (presenter != nullptr)
            presenter->setColorMode(mode);
    // The two mode commands follow the three known modes; any other value
    // leaves them.
    if (mode >= 0 && mode <= 2) {
        // Mode 1 presses BLACKANDWHITE, mode 2 presses GRAYSCALE and mode 0 releases both, so the
        // two are never on together after this.
        SetCommandToggle(L"GRAYSCALE", mode == 2 ? VARIANT_TRUE : VARIANT_FALSE);
        SetCommandToggle(L"BLACKANDWHITE", mode == 1 ? VARIANT_TRUE : VARIANT_FALSE);
    }
    return S_OK;
}

HRESULT COvEnsembleViewer::get_ColorMode(std::int32_t* mode)
{
    if (mode == nullptr)
        return E_INVALIDARG;
    *mode = m_colorMode;
    return S_OK;
}

// ---- the parameter text ----

HRESULT COvEnsembleViewer::ApplyParameters(std::int32_t mode, BSTR text)
{
    // These modes store the text unparsed, in the slot PendingOrBuilt reads. The control keeps its
    // own copy, and a null text empties the slot.
    if (mode == 1 || mode == 2 || mode == 4) {
        SysFreeString(m_parameterStrings[1]);
        m_parameterStrings[1] = text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        return S_OK;
    }
    // Without the URL service this does nothing yet reports success, whereas BuildParameters fails
    // in the same state.
    if (m_urlService == nullptr)
        return S_OK;
    const OvUrlParameters parameters = OvUrlParameters::Parse(BstrText(text));
    if (mode == 0) {
        // A setter runs just when the key is present and its text parses as a boolean, so a
        // partial or malformed text leaves the other settings as they were.
        auto boolean = [&](const wchar_t* key, auto apply) {
            VARIANT_BOOL value = VARIANT_FALSE;
            if (const std::wstring* found = parameters.find(key))
                if (OvUtil::ParseBoolText(found->c_str(), &value))
                    apply(value);
        };
        auto colour = [&](const wchar_t* key, auto apply) {
            std::int32_t value = 0;
            if (OvUtil::ReadParameterLong(parameters.find(key), &value))
                apply(static_cast<COLORREF>(value));
        };
        // Writes straight into the field, and leaves it alone when the reader reports failure.
        auto increment = [&](const wchar_t* key, std::int32_t& field) {
            std::int32_t value = 0;
            if (OvUtil::ReadParameterUShort(parameters.find(key), &value))
                field = value;
        };
        // Two spellings are accepted for some names. The first wins if both are present; with
        // neither, the second is returned and the following lookup finds nothing.
        auto either = [&](const wchar_t* first, const wchar_t* second) {
            return parameters.find(first) != nullptr ? first : second;
        };
        colour(L"backcolor", [&](COLORREF c) { put_BackColor(c); });
        // An explicit colour also switches off the as-published paper colour, as the two are
        // alternative sources for the same paper.
        colour(L"papercolor", [&](COLORREF c) {
            put_PaperColor(c);
            put_PaperColorAsPublished(VARIANT_FALSE);
        });
        boolean(L"papervisible", [&](VARIANT_BOOL v) { put_PaperVisible(v); });
        // The command's toggle is set along with the field, so that the button shows the same
        // state.
        boolean(L"highlighthyperlinks", [&](VARIANT_BOOL v) {
            m_hyperlinkHighlighting = v == VARIANT_TRUE;
            SetCommandToggle(L"HYPERLINKS", v);
        });
        boolean(L"hyperlinksenabled", [&](VARIANT_BOOL v) { m_hyperlinksEnabled = v == VARIANT_TRUE; });
        colour(L"hyperlinkcolor", [&](COLORREF c) { m_hyperlinkHighlightColor = c; });
        boolean(either(L"hyperlinktooltipvisible", L"hyperlinktooltipsvisible"),
                [&](VARIANT_BOOL v) { m_hyperlinkTooltips = v == VARIANT_TRUE; });
        boolean(L"markupsvisible", [&](VARIANT_BOOL v) { put_MarkupsVisible(v); });
        boolean(L"notifymissingfonts", [&](VARIANT_BOOL v) { m_notifyMissingFonts = v; });
        colour(L"objecthighlightcolor", [&](COLORREF c) { m_objectHighlightColor = c; });
        colour(L"objectselectedcolor", [&](COLORREF c) { m_objectSelectionColor = c; });
        increment(L"panincrement", m_panIncrement);
        increment(L"zoomincrement", m_zoomIncrement);
        boolean(either(L"singleclickhyperlink", L"singleclickhyperlinks"),
                [&](VARIANT_BOOL v) { m_singleClickHyperlinks = v == VARIANT_TRUE; });
        boolean(L"toolbarvisible", [&](VARIANT_BOOL v) { put_ToolbarVisible(v); });
        boolean(L"navbarvisible", [&](VARIANT_BOOL v) { put_NavigationBarVisible(v); });
        boolean(L"userinterfaceenabled", [&](VARIANT_BOOL v) { put_UserInterfaceEnabled(v); });
    }
    // In mode 3 this is the one step that runs. The presenter gets the whole parsed set, including
    // names already handled above.
    if ((mode == 0 || mode == 3) && m_currentPresenter != nullptr)
        m_currentPresenter->applyParameters(parameters);
    // The parsed pairs are joined again as "name=value" strings for the presenter, and this needs
    // both a current section and a presenter.
    if (mode == 0 && m_currentSection != nullptr && !parameters.entries().empty()) {
        std::vector<KVTCore::KVTString> list;
        for (const auto& [name, value] : parameters.entries())
            list.emplace_back((name + L"=" + value).c_str());
        if (m_currentPresenter != nullptr)
            m_currentPresenter->applySectionParameters(list);
    }
    return S_OK;
}

// Mode 0 merges three groups: the control's settings, the presenter's view and the section's own
// parameters. Modes 4, 3 and 2 return one of them each, in that order; other modes serialize an
// empty set. The caller frees the returned string.
HRESULT COvEnsembleViewer::BuildParameters(std::int32_t mode, BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    if (m_urlService == nullptr)
        return E_FAIL;
    OvUrlParameters result;
    if (mode == 0 || mode == 4) {
        KVTCore::KVTString id;
        if (m_currentSection != nullptr && SUCCEEDED(m_currentSection->getId(id)) && id.unitCount() != 0)
            result.set(L"section", TextOf(id));
        VARIANT_BOOL flag = VARIANT_FALSE;
        get_MarkupsVisible(&flag);
        result.set(L"markupsvisible", WideBool(flag));
        get_NavigationBarVisible(&flag);
        result.set(L"navbarvisible", WideBool(flag));
        result.set(L"notifymissingfonts", WideBool(m_notifyMissingFonts));
        get_PaperVisible(&flag);
        result.set(L"papervisible", WideBool(flag));
        // Written as a decimal number: a COLORREF of 0x0000FF becomes "255".
        COLORREF paper = 0;
        get_PaperColor(&paper);
        result.set(L"papercolor", std::to_wstring(paper));
        get_ToolbarVisible(&flag);
        result.set(L"toolbarvisible", WideBool(flag));
        result.set(L"userinterfaceenabled", WideBool(m_userInterfaceEnabled));
    }
    if ((mode == 0 || mode == 3) && m_currentPresenter != nullptr) {
        OvUrlParameters view;
        m_currentPresenter->addViewParameters(m_urlService, view);
        if (mode == 0)
            result.merge(view);
        else
            result = view;
    }
    if ((mode == 0 || mode == 2) && m_currentSection != nullptr) {
        std::vector<KVTCore::KVTString> own;
        // A failure here abandons the groups gathered so far, and *out stays null.
        const HRESULT hr = m_currentSection->getViewParameters(own);
        if (FAILED(hr))
            return hr;
        OvUrlParameters section;
        for (const KVTCore::KVTString& entry : own) {
            const std::wstring text = TextOf(entry);
            // Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c".
            // Entries without one are skipped.
            const std::size_t equals = text.find(L'=');
            if (equals == std::wstring::npos)
                continue;
            section.set(text.substr(0, equals), text.substr(equals + 1));
        }
        if (mode == 0)
            result.merge(section);
        else
            result = section;
    }
    const std::wstring written = result.serialize();
    *out = SysAllocStringLen(written.data(), static_cast<UINT>(written.size()));
    return S_OK;
}

// Before the first section is shown the text as it was given, afterwards
// the live state in the mode.
static HRESULT PendingOrBuilt(COvEnsembleViewer& control, std::int32_t mode, BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // The caller gets a copy to free, never the stored string itself. If nothing was stored the
    // result is null with S_OK.
    if (control.m_parametersPending) {
        BSTR stored = control.m_parameterStrings[1];
        *out = stored != nullptr ? SysAllocStringLen(stored, SysStringLen(stored)) : nullptr;
        return S_OK;
    }
    return control.BuildParameters(mode, out);
}

HRESULT COvEnsembleViewer::get__ViewerParams(BSTR* out) { return PendingOrBuilt(*this, 0, out); }

HRESULT COvEnsembleViewer::get__DocumentParams(BSTR* out) { return PendingOrBuilt(*this, 4, out); }

// Skips the pending check, so history gets the live state even before a first section is shown.
HRESULT COvEnsembleViewer::get__HistoryParams(BSTR* out) { return BuildParameters(0, out); }

// A text ends in one of four ways: nothing to do, handed to the selection, stored for later, or
// applied in place. The data-section test comes before the storing step because such sections are
// shown by m_gridDataPresenter, which the storing step does not look at.
HRESULT COvEnsembleViewer::put__ViewerParams(BSTR text)
{
    const std::wstring given = BstrText(text);
    // The selection takes a parameter text by its leading "?".
    auto asReference = [&]() -> HRESULT {
        // "section=A" becomes "?section=A", and a text that already starts with "?" is left alone.
        // The VARIANT borrows the string from query, so it is not cleared here.
        KVTBstr query((given.empty() || given[0] != L'?' ? L"?" + given : given).c_str());
        VARIANT reference{};
        reference.vt = VT_BSTR;
        reference.bstrVal = query.get();
        return put_SectionAsynchronous(reference);
    };
    if (m_state != nullptr && m_state->test(OvViewerWindowReady) && !given.empty() && m_urlService != nullptr) {
        const OvUrlParameters parameters = OvUrlParameters::Parse(given);
        const std::wstring* page = parameters.find(L"page");
        // A page outranks a section when both are given. Just the page form has its descriptor
        // suffix cut before the lookup.
        const std::wstring* named = page != nullptr ? page : parameters.find(L"section");
        if (named != nullptr) {
            const std::wstring name = page != nullptr ? CutDescriptor(*page) : *named;
            OvSection* found = FindSection(name.c_str());
            KVTCore::KVTString type;
            HRESULT typeResult = S_OK;
            if (found != nullptr)
                typeResult = found->getType(type);
            const bool data = found != nullptr && SUCCEEDED(typeResult) &&
                              type == KVTCore::KVTString(KVTToolkit::KVTDataSectionType);
            // When the grid already shows this very section, the call ends here without selecting
            // it again.
            if (data && m_gridDataPresenter != nullptr)
                if (OvSection* shown = m_gridDataPresenter->currentSection()) {
                    KVTCore::KVTString shownId;
                    if (SUCCEEDED(shown->getId(shownId)) && TextOf(shownId) == name)
                        return S_OK;
                }
            if (data)
                return asReference();
            // With nothing shown yet the text is kept below for the first
            // section, not dropped.
            if (found != nullptr && FAILED(typeResult) && (m_currentPresenter != nullptr || m_currentSection != nullptr))
                return E_FAIL;
        }
    }

    // Window, presenter and section must all exist before a text can be applied; if one is
    // missing, the text waits.
    if (!(m_hWnd != nullptr && m_currentPresenter != nullptr && m_currentSection != nullptr)) {
        // Kept for the first section shown.
        SysFreeString(m_parameterStrings[1]);
        m_parameterStrings[1] = text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (!given.empty()) {
            const OvUrlParameters parameters = OvUrlParameters::Parse(given);
            const std::wstring* page = parameters.find(L"page");
            const std::wstring* named = page != nullptr ? page : parameters.find(L"section");
            if (named != nullptr) {
                // Clearing frees the earlier request before the new string is stored, and the
                // variant then owns that string. A text that names neither page nor section leaves
                // an earlier request in place.
                VariantClear(&m_initialSectionRequest);
                m_initialSectionRequest.vt = VT_BSTR;
                m_initialSectionRequest.bstrVal = SysAllocStringLen(named->data(), static_cast<UINT>(named->size()));
            }
        }
        return S_OK;
    }

    if (given.empty() || m_urlService == nullptr)
        return S_OK;
    const OvUrlParameters parameters = OvUrlParameters::Parse(given);
    // The two bars are set before the section is decided on, so they change even when the text is
    // then passed to the selection.
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (const std::wstring* value = parameters.find(L"toolbarvisible"))
        if (OvUtil::ParseBoolText(value->c_str(), &flag))
            put_ToolbarVisible(flag);
    if (const std::wstring* value = parameters.find(L"navbarvisible"))
        if (OvUtil::ParseBoolText(value->c_str(), &flag))
            put_NavigationBarVisible(flag);
    // Slot 0 holds the selection text, apart from the waiting parameter text in slot 1. Without a
    // "select" entry the former value stays.
    if (const std::wstring* value = parameters.find(L"select")) {
        SysFreeString(m_parameterStrings[0]);
        m_parameterStrings[0] = SysAllocStringLen(value->data(), static_cast<UINT>(value->size()));
    }
    const std::wstring* page = parameters.find(L"page");
    const std::wstring* section = parameters.find(L"section");
    const std::wstring* resource = parameters.find(L"resource");
    KVTCore::KVTString currentId;
    // If the current section's id cannot be read, nothing counts as current and a named section
    // goes through the selection.
    const bool current = m_currentSection != nullptr && SUCCEEDED(m_currentSection->getId(currentId));
    // From here on section is looked at before page, which matters just when a text carries both.
    if (section != nullptr) {
        if (resource != nullptr) {
            // Opened only when the settings allow it and the name stays
            // inside the section; the shell start is only asked for.
            if (!IsPlainResourceName(*resource) || !ResourcesMayOpen())
                return S_OK;
            OvSection* holder = FindSection(section->c_str());
            if (holder == nullptr)
                return S_OK;
            // The section is asked for the resource under its own name: section "S1" with resource
            // "img/a.png" gives "S1\img/a.png". It returns the name of the extracted file.
            KVTCore::KVTString file;
            if (FAILED(holder->extractResource(KVTCore::KVTString((*section + L"\\" + *resource).c_str()), file)))
                return S_OK;
            const std::wstring opened = TextOf(file);
            SHELLEXECUTEINFOW start{};
            start.cbSize = sizeof start;
            start.fMask = SEE_MASK_NOCLOSEPROCESS;
            start.hwnd = m_hWnd;
            start.lpVerb = L"open";
            // What starts is ResourceOpener, with the extracted file as its argument; the file
            // itself is not the thing launched.
            start.lpFile = ResourceOpener;
            start.lpParameters = opened.empty() ? nullptr : opened.c_str();
            start.nShow = SW_SHOWNORMAL;
            ShellExecuteExW(&start);
            return S_OK;
        }
        // The section is already on show, so its settings change in place without selecting it
        // again.
        if (current && !section->empty() && TextOf(currentId) == *section) {
            ApplyParameters(0, text);
            return S_OK;
        }
        return asReference();
    }
    if (page != nullptr) {
        // The suffix is cut first because the section's id is compared without it: page
        // "A\descriptor.xml" matches id "A".
        if (current && !page->empty() && CutDescriptor(*page) == TextOf(currentId)) {
            ApplyParameters(0, text);
            return S_OK;
        }
        return asReference();
    }
    // With no section or page named, the text applies to whatever is on show.
    ApplyParameters(0, text);
    return S_OK;
}
