// The user's display preferences, read from the product's "User
// Interface" key and applied through the control's own properties.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/SiblingModules.h"

namespace {

// The product's own name when no host viewer names one.
constexpr const wchar_t* BuiltInProductName = L"Orvane KVT Viewer";
// Returned when opening reported success but left no handle. Being nonzero, it counts as a failed
// read in UpdateOptions.
constexpr LONG NoKeyHandle = 1010;
constexpr LONG HostPreferencesService = 25;

// Tells LoadPreferences which member pointer of a row to call; Nothing means neither.
enum class Apply { Color, Flag, Nothing };

// The pointer that matches kind must be set, since it is called without a null check; the other
// stays null. The fallback is used when the value cannot be read.
struct Preference {
    const wchar_t* value;
    DWORD fallback;
    Apply kind;
    HRESULT (COvEnsembleViewer::*color)(COLORREF);
    HRESULT (COvEnsembleViewer::*flag)(VARIANT_BOOL);
};

using C = COvEnsembleViewer;

// Rows are applied from top to bottom. Colours are COLORREF values with red in the lowest byte, so
// 0x0000FF is red and 0xFF9900 is blue 255, green 153, red 0.
const Preference Preferences[] = {
    {L"Background Color", 0x787878, Apply::Color, &C::put_BackColor, nullptr},
    {L"Paper Color", 0x01000000, Apply::Color, &C::put_PaperColor, nullptr},
    {L"Object Dynamic Highlight Color", 0x0000FF, Apply::Color, &C::put_ObjectHighlightColor, nullptr},
    {L"Object Selected Color", 0xFF0000, Apply::Color, &C::put_ObjectSelectionColor, nullptr},
    {L"Enable Object Dynamic Highlight", 1, Apply::Flag, nullptr, &C::put_ObjectHighlightingEnabled},
    {L"Paper Color As Published", 1, Apply::Flag, nullptr, &C::put_PaperColorAsPublished},
    {L"Single Click Hyperlink", 0, Apply::Flag, nullptr, &C::put_HyperlinksSingleClickEnabled},
    {L"Show Hyperlink Tooltips", 1, Apply::Flag, nullptr, &C::put_HyperlinksTooltipsEnabled},
    {L"Hyperlink Color", 0xFF9900, Apply::Color, &C::put_HyperlinksHighlightColor, nullptr},
    {L"Show Markup Status Highlights", 1, Apply::Flag, nullptr, &C::SetMarkupStatusHighlights},
    {L"2D Dim Decimal Digits", 255, Apply::Nothing, nullptr, nullptr},
    {L"Secondary Background Color", 0xCCCCCC, Apply::Color, &C::put_GradientBackgroundColor, nullptr},
    {L"Use Gradient Background", 1, Apply::Flag, nullptr, &C::put_GradientBackgroundEnabled},
};

} // namespace

std::wstring COvEnsembleViewer::PreferencesProductName()
{
    // The built-in name serves just when there is no host. A host that fails or gives no name
    // yields an empty string instead.
    if (m_hostViewer == nullptr)
        return BuiltInProductName;
    BSTR name = nullptr;
    std::wstring product;
    if (SUCCEEDED(m_hostViewer->get_ProductName(&name)) && name != nullptr)
        product.assign(name, SysStringLen(name));
    SysFreeString(name);
    return product;
}

// Returns a Win32 code, not a true HRESULT: an error such as 2 would pass SUCCEEDED, so compare
// with zero. If the key does not open, no row is applied, not even its fallback.
HRESULT COvEnsembleViewer::LoadPreferences()
{
    const std::wstring product = PreferencesProductName();
    OvRegistryKey key;
    const LONG opened = OpenUserInterfaceKey(key, product.c_str());
    if (opened != 0)
        return opened;
    if (key.handle() == nullptr)
        return NoKeyHandle;
    for (const Preference& preference : Preferences) {
        DWORD value = 0;
        const bool stored = key.QueryDWORDValue(preference.value, value) == 0;
        if (!stored)
            value = preference.fallback;
        switch (preference.kind) {
        case Apply::Color:
            (this->*preference.color)(static_cast<COLORREF>(value));
            break;
        // A stored 1 becomes VARIANT_TRUE, which is -1, because other code compares flags with
        // that exact value.
        case Apply::Flag:
            (this->*preference.flag)(value != 0 ? VARIANT_TRUE : VARIANT_FALSE);
            break;
        // No setter is called; a missing value is written to the key with its fallback, so that it
        // exists there afterwards.
        case Apply::Nothing:
            if (!stored)
                key.SetDWORDValue(preference.value, preference.fallback);
            break;
        }
    }
    key.Close();
    return 0;
}

HRESULT COvEnsembleViewer::ApplyPreferences()
{
    // The result reports the host's service request alone, and stays E_FAIL without a host or its
    // service handler. The preferences are loaded either way.
    HRESULT hr = E_FAIL;
    if (m_hostViewer != nullptr) {
        KVTComPtr<IOvServiceHandler> services;
        if (SUCCEEDED(m_hostViewer->QueryInterface(IID_IOvServiceHandler, services.outVoid())) && services)
            hr = services->RequestService(HostPreferencesService, nullptr);
    }
    LoadPreferences();
    AddRecentFile(nullptr);
    // Comes after the load, so the presenter refreshes against the new values.
    if (m_currentPresenter != nullptr)
        m_currentPresenter->refreshPreferences(1, 0);
    return hr;
}
