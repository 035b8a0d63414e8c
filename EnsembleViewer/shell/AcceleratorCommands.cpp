/*
 * Turns a command id into a command name and runs it on the viewer by automation, so 900 becomes
 * ExecuteCommand("EDITMENU"). An id the table lacks ends the call before the viewer is asked for
 * anything. For 901 a host window must first be obtained; it serves only as a yes or no and is not
 * passed to the command.
 */
#include "EnsembleViewer/shell/AcceleratorCommands.h"

#include "EnsembleViewer/shell/MemberCall.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"

namespace {

struct AcceleratorCommand {
    std::uint32_t id;
    const wchar_t* name;
};

constexpr AcceleratorCommand Commands[] = {
    {127, L"HELP"},        {900, L"EDITMENU"},  {901, L"OPEN"},       {902, L"PRINT"},
    {903, L"FILEMENU"},    {904, L"HELPMENU"},  {905, L"TOOLSMENU"},  {906, L"VIEWMENU"},
    {907, L"NAVIGATION"},  {914, L"FORMATMENU"}, {1553, L"IMPORT"},
};

} // namespace

KVTComPtr<HostWindow> OvHostWindowOf(IUnknown* object, bool control)
{
    KVTComPtr<HostUiObject> host;
    KVTComPtr<HostWindow> window;
    if (FAILED(CoCreateInstance(CLSID_HostUiObject, nullptr, CLSCTX_INPROC_SERVER, HostUiObject::InterfaceId,
                                host.outVoid())) ||
        !host)
        return window;
    // The host object is released on return and only the window goes out. A failing answer gives
    // null, whatever was written to the pointer.
    const HRESULT hr = control ? host->windowForControl(object, window.out()) : host->windowForViewer(object, window.out());
    return SUCCEEDED(hr) ? window : KVTComPtr<HostWindow>();
}

const wchar_t* AcceleratorCommandName(std::uint32_t id) noexcept
{
    for (const AcceleratorCommand& command : Commands)
        if (command.id == id)
            return command.name;
    return nullptr;
}

std::int32_t ExecuteAcceleratorCommand(IUnknown* viewer, std::uint32_t id)
{
    const wchar_t* name = AcceleratorCommandName(id);
    // This 1 and the 0 below both pass a SUCCEEDED test, so that test does not tell a caller
    // whether the command ran.
    if (name == nullptr || viewer == nullptr)
        return 1;
    // Both host objects are let go before the command runs.
    if (id == 901 && !OvHostWindowOf(viewer, false))
        return 0;
    KVTComPtr<IDispatch> automation = KVTQuery<IDispatch>(viewer);
    // The command text is a new BSTR (KVTBstr throws when it cannot be
    // had), freed after the call.
    KVTBstr command(name);
    // The variant only borrows the BSTR, which KVTBstr frees; a VariantClear here would free it
    // twice.
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = command.get();
    KVTVariant result;
    return static_cast<std::int32_t>(OvCallMember(automation.get(), L"ExecuteCommand", OvMethod, &argument, 1, &result));
}
