#pragma once

// The control's internal viewer interface, through which the panes,
// mediators, processors, menus and printing reach it in process (its
// address comes from IOvEnsembleViewerPrivate::get_CObject).

#include "kvtcore/String.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <vector>

class CCallback;
class OvSection;
class Presenter;
class ViewerState;
namespace OvUiFramework {
class OvUiMediator;
} // namespace OvUiFramework
namespace ObjectFramework {
class ObjectObserverImpl;
} // namespace ObjectFramework
namespace KVTApplicationFramework {
class KVTAppDocument;
} // namespace KVTApplicationFramework

inline constexpr IID IID_IEnsembleViewer{0x7A3E1301, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x01}};

// The pending tool: a tool command name and its index (-1: none).
struct OvPendingTool {
    KVTCore::KVTString command;
    std::int32_t index = -1;
};

// Internal: no type information, IUnknown's three first. Threads: the
// user-interface thread, except the state object (any thread, its lock).
struct IEnsembleViewer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IEnsembleViewer;
    virtual HRESULT NotImplemented(void* argument) = 0;
    virtual HRESULT LoadPreferences() = 0;
    virtual OvSection* FindSection(const wchar_t* text) = 0;
    virtual OvSection* GetSectionAt(int position) = 0;
    virtual OvSection* currentSection() = 0;
    virtual int GetSectionIndex(OvSection* section) = 0;
    virtual int GetSectionCount() = 0;
    virtual void focusSection(OvSection* section) = 0;
    virtual OvSection* GetActiveSection() = 0;
    virtual HMODULE localeResourceModule() = 0;
    virtual HRESULT GetPackagePassword(KVTCore::KVTString& password) = 0;
    virtual DWORD uiThreadId() = 0;
    virtual HWND window() = 0;
    virtual HRESULT ApplyPreferences() = 0;
    virtual ViewerState* viewerState() = 0;
    virtual std::vector<OvUiFramework::OvUiMediator*>* mediators() = 0;
    virtual ObjectFramework::ObjectObserverImpl* objectObserver() = 0;
    virtual Presenter* presenterByName(const KVTCore::KVTString& name) = 0;
    virtual bool gridDataRelay(std::int32_t first, std::int32_t second, std::int32_t third) = 0;
    virtual void gridDataNotify() = 0;
    virtual HRESULT WaitForSectionLoaded() = 0;
    virtual HRESULT dataChangeTransmitter(IUnknown** out) = 0;
    virtual HRESULT dataChangeReceiver(IUnknown** out) = 0;
    virtual bool sectionRequestsSuppressed() = 0;
    virtual CCallback* sectionLoadFinishedCallback() = 0;
    virtual HRESULT PostEventGroup(VARIANT group, VARIANT_BOOL block) = 0;
    virtual HRESULT FirePendingEventGroup(VARIANT_BOOL block) = 0;
    virtual HRESULT AddGroupShowCommand(const wchar_t* command, VARIANT_BOOL shown) = 0;
    virtual HRESULT AddGroupEnableCommand(const wchar_t* command, VARIANT_BOOL enabled) = 0;
    virtual HRESULT AddGroupToggleCommand(const wchar_t* command, VARIANT_BOOL on) = 0;
    virtual HRESULT AddGroupMenuItem(const wchar_t* id, const wchar_t* command, const wchar_t* image,
                                     const wchar_t* text, const wchar_t* mnemonic, const wchar_t* shortcut,
                                     std::int32_t rollover, std::int32_t enabled) = 0;
    virtual HRESULT AddGroupContextMenuData(std::int32_t value) = 0;
    virtual HRESULT AddGroupContextMenu() = 0;
    virtual void GetPendingTool(OvPendingTool& tool) = 0;
    // The open document as printing writes its snapshot, and its path as
    // the viewer knows it; none (E_FAIL) without a document.
    virtual KVTApplicationFramework::KVTAppDocument* openAppDocument() { return nullptr; }
    virtual HRESULT openDocumentPath(KVTCore::KVTString& path)
    {
        path = KVTCore::KVTString();
        return E_FAIL;
    }
    // An error of the viewer (its detail a text), the viewer's log, and
    // whether markup status highlights are shown.
    virtual void reportViewerError(std::int32_t severity, std::int32_t category, std::int32_t code,
                                   const wchar_t* detail)
    {
        (void)severity, (void)category, (void)code, (void)detail;
    }
    virtual void appendToViewerLog(const wchar_t* text) { (void)text; }
    virtual bool markupStatusHighlightsShown() { return false; }
    // What IsClassicKVT answers, without the member looked up by name;
    // E_NOTIMPL where only the member answers.
    virtual HRESULT classicPackage(bool& classic)
    {
        classic = false;
        return E_NOTIMPL;
    }

protected:
    ~IEnsembleViewer() = default;
};
