#pragma once

// Stand-ins of the pane controls the navigation page embeds that are not
// built here yet or come from other modules: each answers its row's first
// interface, its second (where the row has one), both or neither, records
// every SetViewer with the face it came through, and can refuse it.
// RegisterPaneStandIns puts them under the rows' class identifiers
// (replacing what was registered there); PaneStandIns() is their one log.

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/panes/NavigationPanes.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/NoTypeInfo.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KVTTest {

struct PaneBehaviour {
    bool first = true;  // answers the row's first interface
    bool second = true; // answers its second, where it has one
    HRESULT answer = S_OK; // SetViewer's answer (a failure refuses)
};

struct PaneSetViewer {
    std::wstring pane; // the page element's id
    int face = 0;      // 1 first interface, 2 second
    IDispatch* viewer = nullptr; // not held
    bool operator==(const PaneSetViewer&) const = default;
};

class PaneStandInLog {
public:
    void behave(const std::wstring& pane, PaneBehaviour b)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _behaviours[pane] = b;
    }
    PaneBehaviour behaviour(const std::wstring& pane)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        auto found = _behaviours.find(pane);
        return found != _behaviours.end() ? found->second : PaneBehaviour{};
    }
    void record(PaneSetViewer call)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _calls.push_back(std::move(call));
    }
    std::vector<PaneSetViewer> calls()
    {
        std::lock_guard<std::mutex> hold(_mutex);
        return _calls;
    }
    // Forgets the calls and the behaviours set.
    void reset()
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _calls.clear();
        _behaviours.clear();
    }
    void made(int delta)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _live += delta;
    }
    int live()
    {
        std::lock_guard<std::mutex> hold(_mutex);
        return _live;
    }

private:
    std::mutex _mutex;
    std::map<std::wstring, PaneBehaviour> _behaviours;
    std::vector<PaneSetViewer> _calls;
    int _live = 0;
};

inline PaneStandInLog& PaneStandIns()
{
    static PaneStandInLog log;
    return log;
}

namespace PaneFaces {

// A row without a second interface: an identifier no caller asks for.
inline constexpr IID IID_INoSecondFace{0x7A3E45FE, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0xFE}};
struct INoSecondFace : IDispatch {
    static constexpr const IID& InterfaceId = IID_INoSecondFace;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~INoSecondFace() = default;
};

// The faces of the panes built here carry more than SetViewer; the
// stand-ins decline the rest.
template <class I>
struct FaceRest : I {
protected:
    ~FaceRest() = default;
};
template <class I>
    requires requires(I* pane, VARIANT_BOOL* on) { pane->get_TableView(on); }
struct FaceRest<I> : I {
    HRESULT get_TableView(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_TableView(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CopySelected() override { return E_NOTIMPL; }
    HRESULT SelectAllRows() override { return E_NOTIMPL; }

protected:
    ~FaceRest() = default;
};
template <>
struct FaceRest<IOvPageNavigatorCtrl> : IOvPageNavigatorCtrl {
    HRESULT ExecuteCommandEx(BSTR, LONG) override { return E_NOTIMPL; }

protected:
    ~FaceRest() = default;
};
template <>
struct FaceRest<IMarkupsCtrl2> : IMarkupsCtrl2 {
    HRESULT UpdatePageItem() override { return E_NOTIMPL; }
    HRESULT DeleteSelectedItem() override { return E_NOTIMPL; }
    HRESULT SetSelectedItem() override { return E_NOTIMPL; }
    HRESULT get_Empty(VARIANT_BOOL*) override { return E_NOTIMPL; }

protected:
    ~FaceRest() = default;
};
template <>
struct FaceRest<IViewsCtrl> : IViewsCtrl {
    HRESULT get_Empty(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_ContextMenu(int, int, ULONG*) override { return E_NOTIMPL; }
    HRESULT get_EnableRename(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_AnimationState(ULONG*) override { return E_NOTIMPL; }

protected:
    ~FaceRest() = default;
};

// One interface of a stand-in, telling its stand-in which face was called.
template <class I, int N>
struct Face : FaceRest<I> {
    virtual HRESULT setViewerThrough(int face, IDispatch* viewer) = 0;
    HRESULT SetViewer(IDispatch* viewer) override { return setViewerThrough(N, viewer); }

protected:
    ~Face() = default;
};

template <class First, class Second>
class PaneStandIn final : public KVTComObject<Face<First, 1>, Face<Second, 2>> {
public:
    explicit PaneStandIn(std::wstring pane) : _pane(std::move(pane)) { PaneStandIns().made(1); }
    ~PaneStandIn() override { PaneStandIns().made(-1); }
    KVT_NO_TYPE_INFO

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const PaneBehaviour b = PaneStandIns().behaviour(_pane);
        if ((IsEqualIID(iid, First::InterfaceId) && !b.first) || (IsEqualIID(iid, Second::InterfaceId) && !b.second)) {
            if (out != nullptr)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return KVTComObject<Face<First, 1>, Face<Second, 2>>::QueryInterface(iid, out);
    }
    HRESULT setViewerThrough(int face, IDispatch* viewer) override
    {
        PaneStandIns().record(PaneSetViewer{_pane, face, viewer});
        return PaneStandIns().behaviour(_pane).answer;
    }

private:
    std::wstring _pane;
};

template <class First, class Second>
HRESULT registerStandIn(const CLSID& clsid, const wchar_t* pane)
{
    return KVTRegisterClass(clsid, nullptr, nullptr, [name = std::wstring(pane)](IUnknown* outer, REFIID iid, void** out) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto* made = KVTComObject<IDispatch>::Create<PaneStandIn<First, Second>>(name);
        if (made == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = made->QueryInterface(iid, out);
        made->Release();
        return hr;
    });
}

} // namespace PaneFaces

// The rows the stand-ins serve: the page element's id and its class.
struct PaneStandInRow {
    const wchar_t* element;
    const CLSID* clsid;
};
inline constexpr PaneStandInRow PaneStandInRows[] = {
    {L"PageNavigatorCtrl", &CLSID_CPageNavigatorCtrl},
    {L"CrossSectionsCtrl", &CLSID_CrossSectionsCtrl},
    {L"MarkupsCtrl", &CLSID_CMarkupsCtrl},
    {L"ViewsCtrl", &CLSID_CViewsCtrl},
    {L"LayersCtrl", &CLSID_LayersCtrl},
    {L"ModelCtrl", &CLSID_ModelCtrl},
    {L"SectionPropertiesCtrl", &CLSID_CSectionPropertiesCtrl},
    {L"ObjectPropertiesCtrl", &CLSID_CObjectPropertiesCtrl},
    {L"MarkupPropertiesCtrl", &CLSID_CMarkupPropertiesCtrl},
    {L"AnimationCtrl", &CLSID_AnimationCtrl},
};

// Registers the ten stand-ins; S_OK when every one registered.
inline HRESULT RegisterPaneStandIns()
{
    using namespace PaneFaces;
    const HRESULT results[] = {
        registerStandIn<IOvPageNavigatorCtrl, INoSecondFace>(CLSID_CPageNavigatorCtrl, L"PageNavigatorCtrl"),
        registerStandIn<ICrossSectionsCtrl, INoSecondFace>(CLSID_CrossSectionsCtrl, L"CrossSectionsCtrl"),
        registerStandIn<IEditorMarkupsCtrl, IMarkupsCtrl2>(CLSID_CMarkupsCtrl, L"MarkupsCtrl"),
        registerStandIn<IViewsCtrl, INoSecondFace>(CLSID_CViewsCtrl, L"ViewsCtrl"),
        registerStandIn<ILayersCtrl, INoSecondFace>(CLSID_LayersCtrl, L"LayersCtrl"),
        registerStandIn<IModelCtrl, INoSecondFace>(CLSID_ModelCtrl, L"ModelCtrl"),
        registerStandIn<ISectionPropertiesCtrl2, INoSecondFace>(CLSID_CSectionPropertiesCtrl, L"SectionPropertiesCtrl"),
        registerStandIn<IObjectPropertiesCtrl2, INoSecondFace>(CLSID_CObjectPropertiesCtrl, L"ObjectPropertiesCtrl"),
        registerStandIn<IEditorMarkupPropertiesCtrl, IMarkupPropertiesCtrl2>(CLSID_CMarkupPropertiesCtrl,
                                                                             L"MarkupPropertiesCtrl"),
        registerStandIn<IAnimationCtrl, INoSecondFace>(CLSID_AnimationCtrl, L"AnimationCtrl"),
    };
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    return S_OK;
}

inline void UnregisterPaneStandIns()
{
    for (const PaneStandInRow& row : PaneStandInRows)
        KVTUnregisterClass(*row.clsid);
}

} // namespace KVTTest
