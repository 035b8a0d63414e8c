/*
 * Answers from plain public fields: a test fills them, hands the object over through one of its
 * interfaces, then reads the vectors that the calls appended to. Calls by name take two steps,
 * GetIDsOfNames and then Invoke, tied together by the positions in the Members table. Events go
 * the other way: the helpers near the end pack their arguments into variants and fan them out
 * through the connection point to the sinks. Posted records wait in the message queue until
 * drainPosts moves them into `posts`, so a test drains before it looks there. Sections,
 * presenters, mediators and the editor are borrowed pointers that must stay valid while the viewer
 * may hand them out.
 */
#pragma once

// A small viewer for tests of what listens to the control: the state
// record, the event connection point, events raised on demand, the
// internal interface over section stand-ins with the mediator list, and
// the members processors call by name, recording navigation, history,
// command states, commands run and the records posted to its client
// window. As the object a container hands to a pane, it answers IOvViewer,
// whose ReservedProperty20 leads back to itself (GetEnsembleViewer's
// chain), and the band-focus service, recording each call.

#include "EnsembleViewer/shell/BandFocus.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/EventRecord.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "platform/ui/MessageLoop.h"

#include <cwctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace KVTTest {

// Reference counted through KVTComObject, while the state, the window and the logs are members.
// Pointers given out to those members hold no reference, so whoever uses one must keep the viewer
// alive meanwhile.
class TestViewer final : public KVTComObject<IOvEnsembleViewer, IOvEnsembleViewerPrivate, IConnectionPointContainer,
                                             IDispatch, IEnsembleViewer, IOvViewer, IOvUiBandFocusMediator> {
public:
    using KVTComObject::AddRef;
    using KVTComObject::QueryInterface;
    using KVTComObject::Release;

    // One record posted to the client window.
    struct Posted {
        // Empty both for an empty name and for a record posted without one.
        std::wstring name;
        LONG data = 0;
        LONG state = 0;
    };

    // The window exists only as an address for posted records, so a stock STATIC class without a
    // parent is enough.
    TestViewer()
        : client(CreateWindowExW(0, L"STATIC", L"client", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr))
    {
    }
    ~TestViewer() override
    {
        // Must come before DestroyWindow: each queued message carries a heap record that only
        // drainPosts deletes, and it finds the messages by this window's handle.
        drainPosts();
        DestroyWindow(client);
    }

    // ---- IOvEnsembleViewerPrivate ----
    HRESULT ViewerState_CObject(VARIANT* out) override
    {
        // Leaves `out` untouched, unlike get_ReservedProperty20, which empties it before failing.
        if (failState)
            return E_FAIL;
        VariantInit(out);
        out->vt = VT_BYREF | VT_UI4;
        // Hands out the address of the member itself, so a caller's changes show at once in
        // `state` and through viewerState(). Clearing a VT_BYREF variant frees nothing.
        out->byref = &state;
        return S_OK;
    }
    HRESULT get_CObject(VARIANT* out) override
    {
        VariantInit(out);
        out->vt = VT_BYREF;
        // The cast matters: with several bases, the IEnsembleViewer part may lie at another
        // address than the object, and `byref` is a void pointer that forgets the type. The reader
        // must cast back to exactly IEnsembleViewer*. No reference is added, as a VT_BYREF variant
        // releases none.
        out->byref = static_cast<IEnsembleViewer*>(this);
        return S_OK;
    }

    // ---- IOvViewer: the control behind the viewer is this object ----
    HRESULT get_ReservedProperty20(VARIANT* out) override
    {
        // Done before the failure check, so a caller that clears the variant after E_FAIL finds it
        // empty rather than uninitialised.
        VariantInit(out);
        if (noControl)
            return E_FAIL;
        out->vt = VT_DISPATCH;
        out->pdispVal = static_cast<IDispatch*>(this);
        // A VT_DISPATCH variant owns a reference, which the caller's VariantClear releases;
        // without this the viewer would be released once too often.
        AddRef();
        return S_OK;
    }

    // ---- IOvUiBandFocusMediator ----
    HRESULT FocusBand(BSTR band, VARIANT_BOOL focused) override
    {
        // A null band is logged as an empty name, and any value other than VARIANT_FALSE counts as
        // focused.
        bands.push_back({band != nullptr ? band : L"", focused != VARIANT_FALSE});
        return S_OK;
    }

    // ---- IConnectionPointContainer ----
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        KVTConnectionPoint* points[] = {&events};
        return KVTFindConnectionPoint(points, 1, iid, out);
    }

    // ---- IDispatch: the members by name ----
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Resolves one name at a time; a request that adds argument names is refused.
        if (count != 1)
            return E_INVALIDARG;
        // The comparison is exact, case included. The id is the position plus one: "CommandState"
        // at index 6 gets 7, which Invoke turns back into index 6.
        for (std::size_t i = 0; i < std::size(Members); ++i)
            if (std::wstring(Members[i]) == names[0]) {
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // Rejects DISPID_UNKNOWN (-1) and DISPID_VALUE (0) before the cast to unsigned and the
        // table lookup.
        if (id < 1 || static_cast<std::size_t>(id) > std::size(Members))
            return DISP_E_MEMBERNOTFOUND;
        const std::wstring member = Members[id - 1];
        // Logged ahead of the `failing` check, so a call made to fail still shows up in `calls`.
        calls.push_back(member);
        if (failing.count(member) != 0)
            return E_FAIL;
        // Arguments arrive reversed.
        const auto arg = [&](UINT i) -> const VARIANT& { return params->rgvarg[params->cArgs - 1 - i]; };
        const auto text = [](VARIANT* out, const std::wstring& value) {
            VariantInit(out);
            out->vt = VT_BSTR;
            // The string is a fresh allocation that passes to the caller with the variant.
            out->bstrVal = SysAllocString(value.c_str());
        };
        if (member == L"IsClassicKVT") {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = classic ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (member == L"DocumentName") {
            text(result, documentName);
        } else if (member == L"ConfigDir") {
            // An empty folder means the property fails, with `result` left as it came; an empty
            // documentName, by contrast, is answered as an empty string.
            if (configDir.empty())
                return E_FAIL;
            text(result, configDir);
        } else if (member == L"_ClientWindow") {
            VariantInit(result);
            // The handle travels as a 64-bit integer, and the reader converts it back to a window
            // handle.
            result->vt = VT_UI8;
            result->ullVal = reinterpret_cast<std::uintptr_t>(client);
        } else if (member == L"NavigateToUrl") {
            navigations.emplace_back(arg(0).bstrVal != nullptr ? arg(0).bstrVal : L"");
        } else if (member == L"_SaveHistory") {
            ++historySaves;
        } else if (member == L"CommandState") {
            const std::wstring name = arg(0).bstrVal != nullptr ? arg(0).bstrVal : L"";
            if ((flags & DISPATCH_PROPERTYPUT) != 0) {
                // With two arguments, arg(0) reads rgvarg[1], the command's name, and arg(1) reads
                // rgvarg[0], the new value. The value is taken as a LONG without a look at its
                // type.
                commandStates[name] = arg(1).lVal;
                commandPuts.push_back(name);
            } else {
                VariantInit(result);
                result->vt = VT_I4;
                // A name never set reads as 0, and the lookup adds it to commandStates. To tell
                // what was really put, use commandPuts.
                result->lVal = commandStates[name];
            }
        } else if (member == L"Section") {
            // Without a section object the call still succeeds, with an empty variant.
            VariantInit(result);
            if (sectionObject != nullptr) {
                result->vt = VT_DISPATCH;
                result->pdispVal = sectionObject;
                // The caller's variant releases this reference; the test keeps its own.
                sectionObject->AddRef();
            }
        } else if (member == L"MarkupsVisible") {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = markupsVisible ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (member == L"ExecuteCommand") {
            const std::wstring name = arg(0).bstrVal != nullptr ? arg(0).bstrVal : L"";
            // Logged before the answer is looked up, so commands answered with a failure are
            // recorded too.
            commands.push_back(name);
            const auto answer = commandAnswers.find(name);
            return answer != commandAnswers.end() ? answer->second : S_OK;
        } else if (member == L"ExecuteCommandEx") {
            const std::wstring name = arg(0).bstrVal != nullptr ? arg(0).bstrVal : L"";
            // Logged before the hook runs, so the hook already finds its own call at the end of
            // commandsEx.
            commandsEx.push_back({name, arg(1).lVal});
            if (onCommandEx)
                onCommandEx(name, arg(1).lVal);
            // Read after the hook, which can therefore choose the answer to the very call it is
            // handling.
            return commandExAnswer;
        } else if (member == L"Editor_CObject") {
            VariantInit(result);
            result->vt = VT_BYREF;
            result->byref = editor;
        }
        // "Update" matches no branch and ends here, as would a name added to Members without a
        // branch: success, with `result` untouched.
        return S_OK;
    }

    // ---- IEnsembleViewer ----
    HRESULT NotImplemented(void*) override { return E_NOTIMPL; }
    HRESULT LoadPreferences() override { return S_OK; }
    OvSection* FindSection(const wchar_t* text) override
    {
        // A filled map replaces the scan altogether: a name missing from it gives null even if a
        // section in `sections` has that id. A null text looks up the empty name.
        if (!sectionsByName.empty()) {
            auto at = sectionsByName.find(text != nullptr ? text : L"");
            return at != sectionsByName.end() ? at->second : nullptr;
        }
        // Asks each section for its id in list order, and the first match wins. Sections whose
        // getId fails are passed over, and a null text matches none.
        for (OvSection* section : sections) {
            KVTCore::KVTString id;
            if (SUCCEEDED(section->getId(id)) && text != nullptr && id == text)
                return section;
        }
        return nullptr;
    }
    OvSection* GetSectionAt(int position) override
    {
        // Positions outside the list give null; with three sections, 0 to 2 are valid.
        return position >= 0 && position < static_cast<int>(sections.size()) ? sections[position] : nullptr;
    }
    OvSection* currentSection() override { return current; }
    int GetSectionIndex(OvSection*) override { return -1; }
    int GetSectionCount() override { return static_cast<int>(sections.size()); }
    // Only logged: `current` stays as the test set it.
    void focusSection(OvSection* section) override { focused.push_back(section); }
    OvSection* GetActiveSection() override { return nullptr; }
    HMODULE localeResourceModule() override { return locale; }
    // As the control answers it, when the test asks for that; otherwise
    // only the member by name tells.
    HRESULT classicPackage(bool& on) override
    {
        // Written even when the answer is E_NOTIMPL, so `on` is then false whatever `classic`
        // says.
        on = answersClassic && classic;
        return answersClassic ? S_OK : E_NOTIMPL;
    }
    HRESULT GetPackagePassword(KVTCore::KVTString&) override { return E_NOTIMPL; }
    DWORD uiThreadId() override { return 0; }
    HWND window() override { return client; }
    HRESULT ApplyPreferences() override { return S_OK; }
    // Not affected by failState, which concerns ViewerState_CObject alone.
    ViewerState* viewerState() override { return &state; }
    // The list itself rather than a copy, so mediators a caller adds or removes show in
    // mediatorList.
    std::vector<OvUiFramework::OvUiMediator*>* mediators() override { return &mediatorList; }
    ObjectFramework::ObjectObserverImpl* objectObserver() override { return observer; }
    Presenter* presenterByName(const KVTCore::KVTString& name) override
    {
        // A name held in the fixed ASCII form is not read as wide text here; it is looked up under
        // the empty key. Other names are taken with their stated length.
        const wchar_t* units = name.isFixedASCII() ? nullptr : static_cast<const wchar_t*>(name);
        auto at = presenters.find(units != nullptr ? std::wstring(units, name.unitCount()) : std::wstring());
        return at != presenters.end() ? at->second : nullptr;
    }
    bool gridDataRelay(std::int32_t, std::int32_t, std::int32_t) override { return false; }
    void gridDataNotify() override {}
    HRESULT WaitForSectionLoaded() override { return S_OK; }
    HRESULT dataChangeTransmitter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT dataChangeReceiver(IUnknown**) override { return E_NOTIMPL; }
    bool sectionRequestsSuppressed() override { return false; }
    CCallback* sectionLoadFinishedCallback() override { return nullptr; }
    HRESULT PostEventGroup(VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT FirePendingEventGroup(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddGroupShowCommand(const wchar_t*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddGroupEnableCommand(const wchar_t*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddGroupToggleCommand(const wchar_t*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddGroupMenuItem(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                             const wchar_t*, std::int32_t, std::int32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT AddGroupContextMenuData(std::int32_t) override { return E_NOTIMPL; }
    HRESULT AddGroupContextMenu() override { return E_NOTIMPL; }
    void GetPendingTool(OvPendingTool&) override {}

    // ---- Events on demand ----
    // Answers whether a listener claimed the event.
    bool show(VARIANT_BOOL on, const wchar_t* item = L"PROGRESS", VARIANT_BOOL alreadyHandled = VARIANT_FALSE)
    {
        // One argument object serves the whole fan-out, so a listener sees whether an earlier one
        // has already claimed the event.
        auto* args = KVTComObject<IOvEventArgs>::Create<OvEventArgsStandIn>();
        args->handled = alreadyHandled;
        KVTVariant flag, data;
        flag.vt = VT_BOOL;
        flag.boolVal = on;
        KVTBstr name(item);
        // The cast from IUnknown relies on the sinks being IOvViewerEvents pointers, the interface
        // `events` is set up for.
        events.fanOut([&](IUnknown* sink) {
            static_cast<IOvViewerEvents*>(sink)->OnShowUiItem(name, flag, data, static_cast<IOvEventArgs*>(args));
        });
        // Read before Release, which may destroy the object. With alreadyHandled set the answer is
        // true even without a listener, unless one resets the flag.
        const bool claimed = args->handled != VARIANT_FALSE;
        args->Release();
        return claimed;
    }
    void update(LONG value, const wchar_t* item = L"PROGRESS")
    {
        KVTVariant flag, data;
        data.vt = VT_I4;
        // The number goes in the data argument and the state stays empty: update(40) sends an
        // empty state and a VT_I4 of 40.
        data.lVal = value;
        updateItem(item, flag, data);
    }
    void updateItem(const wchar_t* item, const VARIANT& state, const VARIANT& data)
    {
        KVTBstr name(item);
        events.fanOut([&](IUnknown* sink) { static_cast<IOvViewerEvents*>(sink)->OnUpdateUiItem(name, state, data); });
    }
    // OnUpdateUiItem with a text as data ("SECTION", "THUMBNAIL").
    void updateNamed(const wchar_t* item, const wchar_t* text)
    {
        KVTVariant flag, data;
        data.vt = VT_BSTR;
        data.bstrVal = SysAllocString(text);
        updateItem(item, flag, data);
    }
    // OnUpdateUiItem "SECTION" with a state text ("RENAME", "DELETE") and a
    // section's script object as data.
    void sectionUpdate(const wchar_t* state, IDispatch* section)
    {
        KVTVariant text;
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(state);
        // A plain VARIANT has no destructor, so the section is lent for the call without AddRef or
        // Release. A listener that keeps it must take its own reference.
        VARIANT data;
        VariantInit(&data);
        data.vt = VT_DISPATCH;
        data.pdispVal = section;
        updateItem(L"SECTION", text, data);
    }
    // OnBeginLoadItem; a null text sends empty data.
    void beginLoad(const wchar_t* item, const wchar_t* text = nullptr)
    {
        KVTBstr name(item);
        KVTVariant data;
        if (text != nullptr) {
            data.vt = VT_BSTR;
            data.bstrVal = SysAllocString(text);
        }
        events.fanOut([&](IUnknown* sink) { static_cast<IOvViewerEvents*>(sink)->OnBeginLoadItem(name, data); });
    }
    // OnEndLoadItem; a null text sends empty data.
    void endLoad(const wchar_t* item, const wchar_t* text = nullptr)
    {
        KVTBstr name(item);
        KVTVariant data, result;
        if (text != nullptr) {
            data.vt = VT_BSTR;
            data.bstrVal = SysAllocString(text);
        }
        events.fanOut([&](IUnknown* sink) { static_cast<IOvViewerEvents*>(sink)->OnEndLoadItem(name, data, result); });
    }
    void unload(const wchar_t* item)
    {
        KVTBstr name(item);
        KVTVariant flag, data;
        // The last argument goes out as null, so a listener has to cope with that.
        events.fanOut(
            [&](IUnknown* sink) { static_cast<IOvViewerEvents*>(sink)->OnUnloadItem(name, flag, data, nullptr); });
    }

    // Takes the records posted to the client window so far.
    std::vector<Posted> drainPosts()
    {
        std::vector<Posted> out;
        MSG message;
        // The filter takes this one message of this one window; other messages stay queued for
        // whoever pumps them.
        while (PeekMessageW(&message, client, WM_VIEWER_UPDATEUIITEM, WM_VIEWER_UPDATEUIITEM, PM_REMOVE)) {
            // The message's lParam carries ownership of the record. Its values are copied out
            // before the delete, and both variants are read as LONG whatever type they hold.
            auto* record = reinterpret_cast<OvViewerEventRecord*>(message.lParam);
            out.push_back({record->name != nullptr ? record->name : L"", record->data.lVal, record->state.lVal});
            delete record;
        }
        // Returns only what this call took, while `posts` keeps the whole run: drains of two
        // records and then one return 2 and 1, and leave 3 in `posts`.
        posts.insert(posts.end(), out.begin(), out.end());
        return out;
    }

    // The order fixes the ids GetIDsOfNames gives out. Invoke picks its branch by name, so
    // reordering is harmless unless a caller keeps ids of its own.
    static constexpr const wchar_t* Members[] = {L"IsClassicKVT",   L"DocumentName",  L"ConfigDir",
                                                 L"_ClientWindow",  L"NavigateToUrl", L"_SaveHistory",
                                                 L"CommandState",   L"Editor_CObject", L"Section",
                                                 L"MarkupsVisible", L"ExecuteCommand", L"ExecuteCommandEx",
                                                 // Recorded in `calls` only.
                                                 L"Update"};

    // One FocusBand call.
    struct Band {
        std::wstring band;
        bool focused = false;
        bool operator==(const Band&) const = default;
    };

    ViewerState state;
    bool failState = false;
    // Passing `this` during construction works because the base classes are complete before any
    // member is initialised.
    KVTConnectionPoint events{static_cast<IConnectionPointContainer*>(this), IID_IOvViewerEvents};
    HWND client;
    HMODULE locale = nullptr;
    std::vector<OvSection*> sections; // the test's
    // When filled, FindSection looks names up here (large tests).
    std::map<std::wstring, OvSection*> sectionsByName;
    OvSection* current = nullptr;     // the test's
    std::vector<OvUiFramework::OvUiMediator*> mediatorList;
    ObjectFramework::ObjectObserverImpl* observer = nullptr;
    void* editor = nullptr; // an EnsembleEditor
    // The current section's script object ("Section"; the test's), whether
    // markups show, the presenters by section type (the test's).
    IDispatch* sectionObject = nullptr;
    bool markupsVisible = true;
    std::map<std::wstring, Presenter*> presenters;
    // Always told through "IsClassicKVT"; classicPackage reports it only while answersClassic is
    // set too.
    bool classic = false;
    bool answersClassic = false;
    std::wstring documentName;
    std::wstring configDir;
    // Members whose Invoke answers E_FAIL. Their names still resolve, so the failure comes at the
    // call and not at the lookup.
    std::set<std::wstring> failing;
    // What was asked of it.
    std::vector<std::wstring> calls;
    std::vector<std::wstring> navigations;
    int historySaves = 0;
    std::map<std::wstring, LONG> commandStates;
    // One entry for each put, in order and with repeats, where commandStates keeps only the last
    // value.
    std::vector<std::wstring> commandPuts;
    std::vector<OvSection*> focused;
    std::vector<Posted> posts;
    // Commands run through ExecuteCommand, and what each answers (S_OK
    // unless set).
    std::vector<std::wstring> commands;
    // Keyed by the exact command name, whereas commandExAnswer is a single answer for every
    // ExecuteCommandEx.
    std::map<std::wstring, HRESULT> commandAnswers;
    // Commands run through ExecuteCommandEx, with their values.
    struct CommandEx {
        std::wstring name;
        LONG value = 0;
        bool operator==(const CommandEx&) const = default;
    };
    std::vector<CommandEx> commandsEx;
    HRESULT commandExAnswer = S_OK;
    // What runs on each (a test's hook).
    std::function<void(const std::wstring&, LONG)> onCommandEx;
    std::vector<Band> bands;
    // ReservedProperty20 fails: the object is no viewer of a control.
    bool noControl = false;
};

} // namespace KVTTest
