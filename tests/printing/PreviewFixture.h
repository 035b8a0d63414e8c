/*
 * Lets the preview manager run against a real dialog window and a list of sections that the test
 * controls. Viewer hands out its Internal member through get_CObject, and Internal answers lookups
 * from its public section list, which a test fills before the manager asks. Dialog creates its
 * window in the constructor, but messages reach the manager only once a test has set the manager
 * pointer. DialogObject is not tied to Dialog: a test gives it the window handle and may change
 * its paper and margins between calls.
 */
#pragma once

// What the preview tests stand on: a viewer answering the control's
// private and internal interfaces over a list of sections, the print
// dialog's template 256 made modeless with a procedure that hands its
// owner drawing and clicks to the manager, and a dialog object answering
// the paper and the printable margins.

#include "EnsembleViewer/printing/PrintPreviewManager.h"
#include "EnsembleViewer/printing/siblings/PrintStandIns.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "platform/kernel/Library.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/Dialog.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PreviewTest {

// The control's internal interface over the sections; the rest is not used.
struct Internal : IEnsembleViewer {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constant because the object is a member of Viewer: its lifetime is the
    // viewer's, and a Release can't end it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT NotImplemented(void*) override { return E_NOTIMPL; }
    HRESULT LoadPreferences() override { return E_NOTIMPL; }
    // By identifier, as the control finds its sections: an index of the
    // first place of each identifier, made again when it answers wrong
    // (the list is the tests' to change).
    OvSection* FindSection(const wchar_t* text) override
    {
        // The lookup builds a std::wstring from the pointer, which must not be null.
        if (text == nullptr)
            return nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto at = _places.find(text);
            // The index may be stale. The bound is checked before the section is touched, since
            // the list may have shrunk, and the identifier is compared again, since another
            // section may now stand at that place.
            if (at != _places.end() && at->second < sections.size() && idOf(sections[at->second]) == text)
                return sections[at->second];
            // The index is rebuilt at most once in a call. A miss after that means no section has
            // the identifier, so asking for an absent one costs a full pass over the list.
            if (attempt == 0) {
                _places.clear();
                // An entry already present is kept by emplace, so of two sections with the same
                // identifier the lower place wins.
                for (std::size_t i = 0; i < sections.size(); ++i)
                    _places.emplace(idOf(sections[i]), i);
            }
        }
        return nullptr;
    }
    static std::wstring idOf(OvSection* section)
    {
        KVTCore::KVTString id;
        section->getId(id);
        return OvUtil::TextOf(id);
    }
    OvSection* GetSectionAt(int position) override
    {
        // A position below zero or past the end gives null.
        return position >= 0 && static_cast<std::size_t>(position) < sections.size() ? sections[static_cast<std::size_t>(position)]
                                                                                   : nullptr;
    }
    OvSection* currentSection() override { return current; }
    // Answers -1 even for a section in the list; GetSectionAt is the direction that works here.
    int GetSectionIndex(OvSection*) override { return -1; }
    int GetSectionCount() override { return static_cast<int>(sections.size()); }
    void focusSection(OvSection*) override {}
    OvSection* GetActiveSection() override { return current; }
    HMODULE localeResourceModule() override { return nullptr; }
    HRESULT GetPackagePassword(KVTCore::KVTString&) override { return E_NOTIMPL; }
    DWORD uiThreadId() override { return GetCurrentThreadId(); }
    HWND window() override { return nullptr; }
    HRESULT ApplyPreferences() override { return E_NOTIMPL; }
    ViewerState* viewerState() override { return nullptr; }
    std::vector<OvUiFramework::OvUiMediator*>* mediators() override { return nullptr; }
    ObjectFramework::ObjectObserverImpl* objectObserver() override { return nullptr; }
    Presenter* presenterByName(const KVTCore::KVTString&) override { return nullptr; }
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

    // Bare pointers, not owned: the sections must outlive the lookups made through this list.
    std::vector<OvSection*> sections;
    OvSection* current = nullptr;

private:
    std::map<std::wstring, std::size_t> _places;
};

class Viewer : public KVTComObject<IOvEnsembleViewer, IOvEnsembleViewerPrivate> {
public:
    HRESULT ViewerState_CObject(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_CObject(VARIANT* out) override
    {
        VariantInit(out);
        // The pointer travels with no reference added, so it is good only while the Viewer lives.
        // The cast settles which interface's address is stored, because byref is a void pointer
        // and the receiver can't adjust it.
        out->vt = VT_BYREF;
        out->byref = static_cast<IEnsembleViewer*>(&internal);
        return S_OK;
    }
    Internal internal;
};

struct DialogObject : OvPreviewDialog {
    HWND window() override { return dialog; }
    LONG paperWidth() override { return width; }
    LONG paperHeight() override { return height; }
    WORD selectedPaperCode() override { return code; }
    bool GetPrintableMargins(RECT& out) override
    {
        out = margins;
        return true;
    }
    HWND dialog = nullptr;
    // Letter in tenths of a millimetre: 8.5 x 11 inches is 215.9 x 279.4 mm. Keep width, height
    // and code in step when a test changes the paper.
    LONG width = 2159, height = 2794;
    WORD code = DMPAPER_LETTER;
    // Distances from the four edges, not the corners of a rectangle: 64 is 6.4 mm, about a quarter
    // of an inch.
    RECT margins{64, 64, 64, 64};
};

// The print dialog's template: owner drawing and clicks go to `manager`.
struct Dialog {
    Dialog()
    {
        module = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
        // The object's address goes in as the creation parameter, arrives as the lParam of
        // WM_INITDIALOG and is kept in DWLP_USER for the later messages.
        window = CreateDialogParamW(module, MAKEINTRESOURCEW(256), nullptr, &Dialog::procedure,
                                    reinterpret_cast<LPARAM>(this));
        ShowWindow(window, SW_SHOW);
    }
    ~Dialog()
    {
        // The window goes first, while its module is still loaded and this object can still answer
        // its last messages.
        DestroyWindow(window);
        FreeLibrary(module);
    }
    static INT_PTR procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            return TRUE;
        }
        auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
        // Messages sent before WM_INITDIALOG find no object, and those sent before a test sets the
        // manager find no manager; both get the default handling.
        if (self == nullptr || self->manager == nullptr)
            return FALSE;
        switch (message) {
        case WM_DRAWITEM:
            return self->manager->DrawItem(static_cast<int>(wParam), reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        case WM_LBUTTONDOWN:
            // The halves are cut to SHORT so that a point left of or above the client area stays
            // negative: 0xFFFE reads as -2, not 65534.
            self->manager->mouseDownPoint = POINT{static_cast<SHORT>(lParam & 0xFFFF), static_cast<SHORT>(lParam >> 16)};
            return TRUE;
        // Zero from the manager means the click was handled, which a dialog procedure reports as
        // TRUE.
        case WM_LBUTTONUP: return self->manager->OnLeftButtonUp(static_cast<UINT>(wParam), lParam) == 0;
        default: return FALSE;
        }
    }
    // A point of a control's client area in the dialog's coordinates.
    LPARAM pointIn(int control, LONG x = 2, LONG y = 2) const
    {
        POINT p{x, y};
        MapWindowPoints(GetDlgItem(window, control), window, &p, 1);
        // Packed as a mouse message carries it: for a control at (100, 40) the default point (2,
        // 2) gives x 102 and y 42, or 0x002A0066.
        return static_cast<LPARAM>((p.x & 0xFFFF) | ((p.y & 0xFFFF) << 16));
    }
    HWND item(int id) const { return GetDlgItem(window, id); }
    std::wstring text(int id) const
    {
        // At most 255 characters come back; a longer text is cut.
        wchar_t buffer[256] = {};
        GetWindowTextW(item(id), buffer, 256);
        return buffer;
    }
    HMODULE module = nullptr;
    HWND window = nullptr;
    CPrintPreviewManager* manager = nullptr;
};

} // namespace PreviewTest
