#pragma once

// The sections of a document that refuse an operation: the disable manager
// asks each section one of its two questions (mode 1: print restricted,
// mode 2: measuring locked), lists those that answer yes in a modal dialog
// over a given window, and tells its caller whether any section answered
// no. Made on the stack for one check; user-interface thread only.

#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/ui/Dialog.h"

#include <vector>

constexpr WORD DisableDialogTemplate = 1556;
constexpr int DisableMessageControl = 32906;
constexpr int DisableListControl = 5003;
constexpr UINT DisableTextString = 999;

// The document's sections by position, as the viewer's internal interface
// answers them (the control gives its own).
class OvDisableSections {
public:
    virtual ~OvDisableSections() = default;
    // -1 when the viewer has no internal interface.
    virtual int sectionCount() = 0;
    virtual OvSection* sectionAt(int position) = 0;
};

// Through which the dialog drives its manager.
class DisableCallback {
public:
    virtual void EndDisableDialog() = 0;
    virtual void ShowDisableDialog() = 0;
    virtual void SaveDialogRect() = 0;
    virtual void FillSectionList(HWND list) = 0;
    virtual void SetMessageText(HWND text) = 0;
    virtual void SetCaption() = 0;

protected:
    ~DisableCallback() = default;
};

class CDisableDlg : public KVTPlatform::DialogImpl {
public:
    CDisableDlg(HINSTANCE module, DisableCallback* manager);

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    DisableCallback* _manager;
};

class CEnsembleDisableManager : public DisableCallback {
public:
    // `viewer` (the control's, a reference held) names the host product;
    // `fallback` (not owned) answers the name when the host does not.
    CEnsembleDisableManager(IUnknown* viewer, OvDisableSections& sections, HWND parent, IOvKvtViewer* fallback);
    ~CEnsembleDisableManager();
    CEnsembleDisableManager(const CEnsembleDisableManager&) = delete;
    CEnsembleDisableManager& operator=(const CEnsembleDisableManager&) = delete;

    // True when some section answered no; shows the dialog when some
    // answered yes, returning after it closed.
    bool Disable(int mode);
    void Initialize();
    bool CollectItems();
    void ShowDialog(HWND window);

    void EndDisableDialog() override;
    void ShowDisableDialog() override;
    void SaveDialogRect() override;
    void FillSectionList(HWND list) override;
    void SetMessageText(HWND text) override;
    void SetCaption() override;

    const std::vector<std::wstring>& items() const noexcept { return _items; }
    const std::wstring& title() const noexcept { return _title; }
    // The dialog's window while it runs (tests take its picture).
    HWND dialogWindow() const noexcept { return _dialog != nullptr ? _dialog->window() : nullptr; }

private:
    KVTComPtr<IUnknown> _viewer;
    OvDisableSections& _sections;
    std::vector<std::wstring> _items;
    HWND _parent;
    int _mode = 0;
    std::wstring _title;
    IOvKvtViewer* _fallback;
    CDisableDlg* _dialog = nullptr;
    RECT _rect{};
};
