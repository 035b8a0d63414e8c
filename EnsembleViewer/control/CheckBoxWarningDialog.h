#pragma once

// A warning with a "do not show again" box. The choice is kept per warning
// in bit 0 of a value named after it under the product's "Suppress
// Warnings" key; a suppressed warning ends while it opens, unseen.

#include "platform/ui/Dialog.h"

#include <string>

class COvEnsembleViewer;

class CCheckBoxWarningDialog : public KVTPlatform::DialogImpl {
public:
    static constexpr WORD TemplateId = 2069;
    static constexpr int MessageItem = 2070;
    static constexpr int SuppressBox = 2071;
    static constexpr int ButtonGap = 10;

    // `resources`: the locale resource module holding the template.
    CCheckBoxWarningDialog(HINSTANCE resources, const wchar_t* valueName, const wchar_t* message,
                           bool showCancel);

    // Takes the control's window as owner and the host viewer's product
    // name; a step that fails leaves its part empty.
    void Attach(COvEnsembleViewer* control);
    // 0 (OK, or suppressed) or 2 (Cancel).
    INT_PTR DoModal();

    HWND owner() const noexcept { return _owner; }
    const std::wstring& productName() const noexcept { return _productName; }
    // For a host that names its product without the control.
    void setProductName(std::wstring name) { _productName = std::move(name); }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    bool _usesRegistry() const noexcept { return !_valueName.empty() && !_productName.empty(); }
    void _onInit();
    LONG _remember();

    HWND _owner = nullptr;
    std::wstring _productName;
    std::wstring _valueName;
    std::wstring _message;
    bool _showCancel;
};
