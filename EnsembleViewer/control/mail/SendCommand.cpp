#include "EnsembleViewer/control/mail/SendCommand.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/control/mail/SendMail.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/ResourceFormat.h"
#include "platform/kernel/Library.h"
#include "platform/locale/Locale.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Window.h"

namespace {

constexpr const wchar_t* ResourceFile = L"EnsembleViewerRes.dll";

std::wstring fileNameOf(const std::wstring& path)
{
    std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos)
        cut = path.rfind(L'/');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The note text: the user's language, else the start-up module.
std::wstring noteText(HMODULE startup)
{
    HMODULE user = LoadLocaleResourceDll(ResourceFile, nullptr, nullptr);
    HMODULE english = LoadLocaleResourceDll(ResourceFile, nullptr, L"ENU");
    HMODULE chosen = user != nullptr ? user : startup;
    if (user != nullptr && user == english && LanguageCodeToLangId(L"ENU") != GetUserDefaultLangID()) {
        FreeLibrary(user);
        user = nullptr;
        chosen = startup;
    }
    if (english != nullptr)
        FreeLibrary(english);
    std::wstring note = LoadLocaleString(chosen, SendNoteString);
    if (user != nullptr && chosen == user)
        FreeLibrary(user);
    return note;
}

} // namespace

void OvSendDocument(const OvSendParts& parts)
{
    if (!parts.hosted || !parts.hosted())
        return;
    std::wstring path = parts.documentName ? parts.documentName() : std::wstring();
    if (path.empty())
        return; // no package open: nothing to attach
    if (parts.editor != nullptr && parts.editor->hasUnsavedChanges() == VARIANT_TRUE) {
        const std::wstring prompt =
            OvFormatResourceString(LoadLocaleString(parts.startupModule, SendSavePromptString), fileNameOf(path));
        UINT style = MB_OKCANCEL | MB_ICONEXCLAMATION;
        if (parts.owner == nullptr)
            style |= MB_TASKMODAL;
        if (MessageBoxW(parts.owner, prompt.c_str(), L"Orvane Revisor", style) != IDOK)
            return;
        if (parts.editor->saveRefused() != 0)
            return;
        parts.editor->save(0);
        if (parts.documentName) {
            const std::wstring saved = parts.documentName();
            if (saved != path)
                path = saved;
        }
    }
    OvMail::SendMailNoThrow({path}, std::wstring(), noteText(parts.startupModule));
}

HRESULT OnSendCommand(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL*)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return S_OK;
    OvSendParts parts;
    parts.hosted = [viewer] { return OvIsHosted(viewer); };
    parts.documentName = [control] {
        KVTBstr name;
        control->get_DocumentName(name.out());
        return std::wstring(name.get() != nullptr ? name.get() : L"", SysStringLen(name.get()));
    };
    VARIANT editor{};
    if (SUCCEEDED(control->get_Editor_CObject(&editor)) && (editor.vt & VT_BYREF) != 0)
        parts.editor = static_cast<EnsembleEditor*>(editor.byref);
    // The owner is the parent of the viewer's window (none headless).
    if (HWND window = control->window(); window != nullptr)
        parts.owner = GetParent(window);
    parts.startupModule = control->localeResourceModule();
    OvSendDocument(parts);
    return S_OK;
}
