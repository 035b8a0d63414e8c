#pragma once

// The modeless progress window of an asynchronous print job. The print
// thread posts the steps and sends the close; everything runs on the
// user-interface thread that made it. Cancelling only raises the request
// in the viewer state; the end of the job closes the window.

#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "platform/ui/Dialog.h"

#include <optional>
#include <string>

class CPrintProgressDlg : public KVTPlatform::DialogImpl {
public:
    static constexpr WORD TemplateId = OvRes::DlgPrintProgress;
    static constexpr UINT AdvanceMessage = 0x4E55; // wParam: steps done
    static constexpr UINT CloseMessage = 0x4E52;
    static constexpr int StatusItem = OvRes::CtlProgressStatus;
    static constexpr int CancelItem = OvRes::CtlProgressCancel;

    CPrintProgressDlg(HINSTANCE resources, ViewerState* state, int total, const wchar_t* title);

    using DialogImpl::Create;
    HWND progressBar() const noexcept { return _bar; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void initialise();
    void advance(int done);
    void cancel();

    HWND _bar = nullptr;
    int _total;
    ViewerState* _state;
    std::optional<std::wstring> _title;
    std::wstring _prefix, _middle, _totalText;
};
