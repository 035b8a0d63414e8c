#pragma once

// The error dialog: a title, a message and, folded away below OK, the
// details; shown modally over the control window. The answer is 1 however
// it is closed.

#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

class CErrorDialog : public KVTPlatform::DialogImpl {
public:
    static constexpr WORD TemplateId = 282;
    static constexpr int DetailsItem = 283;
    static constexpr int TitleItem = 284;
    static constexpr int MessageItem = 285;
    static constexpr int ErrorIcon = 214;
    static constexpr int NoticeIcon = 1459;
    // Below OK when folded.
    static constexpr int FoldMargin = 15;

    explicit CErrorDialog(HINSTANCE resources) : DialogImpl(resources, TemplateId) {}

    // An empty title becomes string 288 (wording false) or 291 (true) with
    // the code; a titled message keeps the code it had.
    void SetTitledMessage(bool wording, const wchar_t* title, const wchar_t* message, const wchar_t* caption,
                          std::int32_t iconFlag);
    void SetCodedMessage(bool wording, std::int32_t code, const wchar_t* message, const wchar_t* caption,
                         std::int32_t iconFlag);

    using DialogImpl::DoModal;
    bool expanded() const noexcept { return _expanded; }
    int collapsedHeight() const noexcept { return _collapsedHeight; }
    int fullHeight() const noexcept { return _fullHeight; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void _onInit();
    void _resize(int height);
    void _close();

    std::wstring _title;
    std::wstring _message;
    std::int32_t _code = 0;
    std::int32_t _iconFlag = 0;
    bool _expanded = false;
    bool _wording = true;
    int _collapsedHeight = 0;
    int _fullHeight = 0;
    std::wstring _caption;
};
