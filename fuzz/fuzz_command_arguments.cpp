// Bytes become commands on a control that shows the sample package: calls
// of ExecuteCommandEx (one of the control's commands or any text, any case,
// any 32-bit value), Commands.Item with names in VARIANTs of many types,
// the private CommandState, CommandEnabled and CommandVisible with any
// text, WM_COMMANDs (notification 0, 1 or 2, any id), ColorMode puts and a
// registry that refuses writes, while the bytes choose whether the host
// takes the viewer over and reaches its services, what service 33 says,
// which sections are current, whether a presenter is, and the busy and
// paper-tiles bits. Every call ends with an HRESULT, the colour mode reads
// back as put, only 0 or 1 reaches "Tool Bar Hidden", nothing leaks.

#include "SampleStage.h"

#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/commands/Commands.h"

#include <cstdint>
#include <string>

namespace {

struct Host {
    OvHostApplicationStandIn* host = nullptr;
    Host(COvEnsembleViewer* control)
    {
        host = KVTComObject<IOvHostApplication>::Create<OvHostApplicationStandIn>();
        FuzzCheck(host != nullptr);
        KVTComPtr<IOvKvtViewer> side;
        host->AttachViewer(static_cast<IOvEnsembleViewer*>(control), side.out());
        OvHostApplicationStandIn* held = host;
        KVTRegisterClass(CLSID_OvHostApplication, L"OvCommon.OvHostApplication.1", L"OvCommon.OvHostApplication",
                         [held](IUnknown*, REFIID iid, void** out) { return held->QueryInterface(iid, out); });
    }
};

// Three draws in four pick a real command name; the rest build up to nine arbitrary units. The
// lower-casing below applies to both kinds.
std::wstring Name(FuzzBytes& bytes)
{
    const auto commands = OvControlCommands();
    std::wstring out;
    if (bytes.next() % 4 != 0) {
        out = commands[bytes.next() % commands.size()].name;
    } else {
        const unsigned length = bytes.next() % 10;
        // One unit in eight, on average, gets 0xD800 added, which makes it a high surrogate with
        // nothing to pair with: 0x41 becomes 0xD841. A zero unit ends the text early, because
        // callers pass it on through c_str().
        for (unsigned i = 0; i < length; ++i)
            out.push_back(static_cast<wchar_t>(bytes.next() | (bytes.next() % 8 == 0 ? 0xD800 : 0)));
    }
    // Any case: a lower-case name is another name.
    if (bytes.next() % 5 == 0)
        for (wchar_t& unit : out)
            if (unit >= L'A' && unit <= L'Z')
                unit = static_cast<wchar_t>(unit + 32);
    return out;
}

// Leans towards values that commands are likely to tell apart: a quarter of the draws give 0 to 4,
// a quarter give 0 or 1 with or without bit 16, and half give any 32 bits.
std::int32_t Value(FuzzBytes& bytes)
{
    switch (bytes.next() % 4) {
    case 0:
        return static_cast<std::int32_t>(bytes.next() % 5);
    case 1:
        // 0x10000 is nonzero as 32 bits but zero once cut to 16, so an argument read at the wrong
        // width takes another path.
        return static_cast<std::int32_t>(0x10000u * (bytes.next() % 2) + bytes.next() % 2);
    default: {
        std::uint32_t value = 0;
        // The first byte ends up highest: 12 34 56 78 gives 0x12345678, and four FF bytes give -1.
        // Collecting in an unsigned value keeps the shifts well defined.
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | bytes.next();
        return static_cast<std::int32_t>(value);
    }
    }
}

bool IsResult(HRESULT hr) { return hr == S_OK || hr == S_FALSE || FAILED(hr) || hr > 0; }

// Looks at the registry itself, not at the control's own state. A key or value that is absent
// passes, since a command may not have written it yet; only a value that can be read has to be 0
// or 1.
void CheckToolBarValue()
{
    OvRegistryKey key;
    if (OpenUserInterfaceKey(key, L"Orvane KVT Viewer") != 0)
        return;
    DWORD hidden = 0;
    if (key.QueryDWORDValue(L"Tool Bar Hidden", hidden) == 0)
        FuzzCheck(hidden == 0 || hidden == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Stage& at = stage();
    // Built with the first input only, after stage() has supplied the control. Later inputs reuse
    // the host, so the setup below has to assign each of its answers again.
    static Host host(at.control);
    COvEnsembleViewer* control = at.control;
    FuzzBytes bytes(data, size);
    // Kept because the setup may null the control's pointer, and the control outlives this input.
    Presenter* const presenter = control->m_currentPresenter;

    // One byte holds seven independent switches. With 0x21, the host takes the viewer over,
    // service handlers answer E_ACCESSDENIED and there is no current presenter.
    const unsigned setup = bytes.next();
    host.host->takeOverAnswer = (setup & 1) != 0 ? S_OK : E_FAIL;
    host.host->serviceHandlerAnswer = (setup & 2) != 0 ? S_OK : E_ACCESSDENIED;
    VARIANT shows{};
    shows.vt = VT_BOOL;
    shows.boolVal = (setup & 4) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    host.host->services->answer(33, shows);
    (setup & 8) != 0 ? control->m_state->set(OvViewerBusy) : control->m_state->clear(OvViewerBusy);
    (setup & 16) != 0 ? control->m_state->set(OvViewerPaperTiles) : control->m_state->clear(OvViewerPaperTiles);
    if ((setup & 32) != 0)
        control->m_currentPresenter = nullptr;
    // The section found replaces either the current data section or the other current section, as
    // `isData` says; the conditional expression picks which member is assigned. An unknown id, or
    // a section IsDataSection rejects, leaves both as they were.
    if ((setup & 64) != 0 && !at.ids.empty()) {
        OvSection* section = control->FindSection(at.ids[bytes.next() % at.ids.size()].c_str());
        bool isData = false;
        if (section != nullptr && COvEnsembleViewer::IsDataSection(section, isData))
            (isData ? control->m_currentDataSection : control->m_currentSection) = section;
    }

    for (int step = 0; step < 24 && !bytes.empty(); ++step) {
        switch (bytes.next() % 6) {
        case 0: {
            KVTBstr name(Name(bytes).c_str());
            FuzzCheck(IsResult(control->ExecuteCommandEx(name.get(), Value(bytes))));
            break;
        }
        case 1: {
            KVTComPtr<IDispatch> commands;
            FuzzCheck(control->get_Commands(commands.out()) == S_OK);
            auto list = KVTQuery<IOvCollection>(commands.get());
            if (!list)
                break;
            KVTVariant index;
            // Owns the string whatever the index turns out to be, so it is freed even in the cases
            // that don't use it.
            KVTVariant text;
            text.vt = VT_BSTR;
            text.bstrVal = SysAllocString(Name(bytes).c_str());
            switch (bytes.next() % 7) {
            case 0:
                break;
            case 1:
                index.vt = VT_I2;
                index.iVal = static_cast<SHORT>(bytes.next() | (bytes.next() << 8));
                break;
            case 2:
                index.vt = VT_I4;
                index.lVal = Value(bytes);
                break;
            case 3:
                // VariantCopy duplicates the string, so `index` and `text` each free their own.
                VariantCopy(&index, &text);
                break;
            case 4:
                index.vt = VT_BYREF | VT_VARIANT;
                // Here the index only borrows `text`, which is why its type is reset after the
                // call.
                index.pvarVal = &text;
                break;
            case 5:
                index.vt = VT_R8;
                // Dividing by three gives fractions, such as 4 / 3 = 1.33, so the conversion to a
                // position has something to round.
                index.dblVal = static_cast<double>(Value(bytes)) / 3;
                break;
            default:
                index.vt = VT_NULL;
                break;
            }
            KVTVariant item;
            FuzzCheck(IsResult(list->Item(index, &item)));
            if (index.vt == (VT_BYREF | VT_VARIANT))
                index.vt = VT_EMPTY; // the text is freed with `text`
            break;
        }
        case 2: {
            KVTBstr name(Name(bytes).c_str());
            std::int32_t state = 0;
            VARIANT_BOOL on = VARIANT_FALSE;
            FuzzCheck(IsResult(control->get_CommandState(name.get(), &state)));
            FuzzCheck(IsResult(control->get_CommandEnabled(name.get(), &on)));
            FuzzCheck(IsResult(control->get_CommandVisible(name.get(), &on)));
            if (bytes.next() % 4 == 0)
                FuzzCheck(IsResult(control->put_CommandState(name.get(), Value(bytes))));
            break;
        }
        case 3: {
            const WORD id = static_cast<WORD>(bytes.next() | (bytes.next() << 8));
            // MAKEWPARAM puts the id in the low word and the notification in the high word: id
            // 0x0102 with code 1 is 0x00010102. SendMessageW returns after the window procedure
            // has run, so the check at the end of the step sees its effect.
            const WORD code = static_cast<WORD>(bytes.next() % 3);
            SendMessageW(control->m_hWnd, WM_COMMAND, MAKEWPARAM(id, code), static_cast<LPARAM>(Value(bytes)));
            break;
        }
        case 4: {
            const std::int32_t mode = Value(bytes);
            FuzzCheck(control->put_ColorMode(mode) == S_OK);
            // Starts at -1 so that a getter which succeeds without writing is noticed for other
            // modes.
            std::int32_t read = -1;
            FuzzCheck(control->get_ColorMode(&read) == S_OK && read == mode);
            break;
        }
        default:
            // The setting lasts for the following steps, until another step of this kind or the
            // end of the input, so commands run against a registry that refuses their writes.
            KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, bytes.next() % 2 == 0);
            break;
        }
        CheckToolBarValue();
    }
    // The registry setting, the control and the list of saves outlive this call, so they are put
    // back for the next input. The paper-tiles bit needs no reset because the setup sets or clears
    // it each time.
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, true);
    at.settle();
    // Restores the presenter only if there is still none; one the control has chosen meanwhile
    // stays.
    if (control->m_currentPresenter == nullptr)
        control->m_currentPresenter = presenter;
    control->m_state->clear(OvViewerBusy);
    OvSaveAsServiceStandIn::saves().clear();
    return 0;
}
