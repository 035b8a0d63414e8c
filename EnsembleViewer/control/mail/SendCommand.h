#pragma once

// SEND: offers the open package to the mail program, asking first to save
// unsaved changes (the file on disk is what gets attached).

#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/com/Unknown.h"

#include <functional>
#include <string>

constexpr unsigned SendSavePromptString = 260;
constexpr unsigned SendNoteString = 271;

// What the command works with, taken from the control by OnSendCommand.
struct OvSendParts {
    // The host application takes the viewer over.
    std::function<bool()> hosted;
    std::function<std::wstring()> documentName;
    EnsembleEditor* editor = nullptr;
    HWND owner = nullptr;
    // The module the control loaded at start-up (not freed here).
    HMODULE startupModule = nullptr;
};

// Every failure ends the command silently.
void OvSendDocument(const OvSendParts& parts);

// The SEND handler; always S_OK.
HRESULT OnSendCommand(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled);
