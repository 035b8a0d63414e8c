// The option pages the host shows for the viewer's preferences, and the
// refresh when the host says they changed.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/com/ClassRegistry.h"

HRESULT COvEnsembleViewer::get_OptionsTabs(IDispatch** tabs)
{
    if (tabs == nullptr)
        return E_INVALIDARG;
    *tabs = nullptr;
    KVTComPtr<IOvCollection> list;
    HRESULT hr = CoCreateInstance(CLSID_OvCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvCollection,
                                  list.outVoid());
    if (FAILED(hr) || !list)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    // The review application's editor has tabs of its own.
    const auto& progIds = OvOptionsTabProgIds[m_editor != nullptr ? 1 : 0];
    KVTComPtr<IOvOptionsTab> made[3];
    for (std::size_t at = 0; at < 3; ++at) {
        CLSID clsid{};
        hr = CLSIDFromProgID(progIds[at], &clsid);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvOptionsTab, made[at].outVoid());
        if (SUCCEEDED(hr) && !made[at])
            hr = E_NOINTERFACE;
        if (FAILED(hr))
            return hr;
    }
    for (auto& tab : made) {
        KVTBstr title;
        tab->get_Title(title.out());
        VARIANT value{};
        value.vt = VT_DISPATCH;
        value.pdispVal = tab.get();
        hr = list->AddWithKey(&value, title.get());
        if (FAILED(hr))
            return hr;
    }
    return list->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(tabs));
}

HRESULT COvEnsembleViewer::UpdateOptions()
{
    put_PaperVisible(VARIANT_TRUE);
    // A Win32 code of the preferences' read.
    const HRESULT read = LoadPreferences();
    if (m_currentPresenter != nullptr)
        m_currentPresenter->refreshPreferences(1, 0);
    // The grey-scale and black-and-white drawings are made again.
    if (m_colorMode == 1 || m_colorMode == 2)
        put_ColorMode(m_colorMode);
    PushPreferenceItems();
    if (read != S_OK)
        return read;
    return Update();
}
