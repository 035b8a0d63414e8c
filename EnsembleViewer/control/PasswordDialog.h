#pragma once

// Asks for the password of a protected package: one line of text, OK or
// Cancel, over the control window.

#include "platform/ui/Dialog.h"

#include <string>

class CPasswordDialog : public KVTPlatform::DialogImpl {
public:
    static constexpr WORD TemplateId = 209;
    static constexpr int PasswordItem = 196;

    // `resources`: the locale resource module holding the template.
    explicit CPasswordDialog(HINSTANCE resources) : DialogImpl(resources, TemplateId) {}

    // 1 (OK: password() holds the text), 2 (cancelled), else not shown.
    using DialogImpl::DoModal;
    const std::wstring& password() const noexcept { return _password; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    std::wstring _password;
};
