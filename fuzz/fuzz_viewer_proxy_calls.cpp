// Bytes choose members of the sheet and page viewer proxies and of the
// control (by their tables) and build their arguments: values of every
// plain type, texts, live or null objects, arrays of any rank, bounds and
// element type by reference, pointers to three doubles. Only HRESULTs come
// back, nothing is written outside an array or the doubles, and a
// detached sheet viewer proxy answers E_FAIL.
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "fuzz/ControlHarness.h"
#include "platform/com/SafeArray.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    std::uint16_t next16() { return static_cast<std::uint16_t>(next() | (next() << 8)); }
    bool more() const { return at < size; }
};

struct Fixture {
    COvEnsembleViewer* control = MakeFuzzControlWithResources(L"" OV_MODULE_FOLDER);
};

// Members that would open or name files from the bytes, and the wait for
// a section that no load will bring.
bool Skipped(const wchar_t* name, WORD access)
{
    if (access != OvPut && access != OvMethod)
        return false;
    for (const wchar_t* skipped : {L"SourcePath", L"fileName", L"_ViewerParams", L"DocumentName", L"WaitForPageLoaded"})
        if (OvSameMemberName(name, skipped))
            return true;
    return false;
}

constexpr double Guard = 1234.5;

struct Arguments {
    std::vector<VARIANT> values;
    std::vector<SAFEARRAY*> arrays;
    std::vector<std::vector<double>> doubles;
    std::vector<VARIANT> referenced;
    ~Arguments()
    {
        for (VARIANT& value : values)
            if (value.vt == VT_BSTR)
                SysFreeString(value.bstrVal);
        for (SAFEARRAY* array : arrays)
            SafeArrayDestroy(array);
        for (VARIANT& value : referenced)
            VariantClear(&value);
    }
};

void Build(Bytes& in, Arguments& out, IDispatch* const* objects, std::size_t objectCount)
{
    const unsigned count = in.next() % 9;
    out.values.reserve(count);
    out.arrays.reserve(count);
    out.doubles.reserve(count);
    out.referenced.reserve(count);
    for (unsigned i = 0; i < count && in.more(); ++i) {
        VARIANT value{};
        switch (in.next() % 10) {
        case 0: break;
        case 1: value.vt = VT_I2; value.iVal = static_cast<SHORT>(in.next16()); break;
        case 2: value.vt = VT_I4; value.lVal = static_cast<LONG>(in.next16() | (in.next16() << 16)); break;
        case 3: value.vt = VT_UI2; value.uiVal = in.next16(); break;
        case 4: {
            std::vector<wchar_t> text(in.next() % 8);
            for (wchar_t& unit : text)
                unit = static_cast<wchar_t>(in.next16());
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            break;
        }
        case 5: value.vt = VT_BOOL; value.boolVal = static_cast<VARIANT_BOOL>(in.next16()); break;
        case 6: {
            value.vt = VT_DISPATCH;
            const std::size_t which = in.next() % (objectCount + 1);
            value.pdispVal = which < objectCount ? objects[which] : nullptr;
            break;
        }
        case 7: {
            // An array of any rank, bounds and element type, by reference.
            const UINT rank = 1 + in.next() % 2;
            SAFEARRAYBOUND bounds[2];
            for (UINT d = 0; d < rank; ++d) {
                bounds[d].cElements = in.next() % 6;
                bounds[d].lLbound = static_cast<std::int8_t>(in.next());
            }
            const VARTYPE types[] = {VT_VARIANT, VT_I4, VT_R8, VT_BSTR};
            SAFEARRAY* array = SafeArrayCreate(types[in.next() % 4], rank, bounds);
            if (array == nullptr)
                break;
            VARTYPE type = VT_EMPTY;
            SafeArrayGetVartype(array, &type);
            if (type == VT_VARIANT && rank == 1) {
                VARIANT* elements = nullptr;
                if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) {
                    for (ULONG e = 0; e < bounds[0].cElements; ++e) {
                        elements[e].vt = (in.next() & 1) != 0 ? VT_I4 : VT_R8;
                        if (elements[e].vt == VT_I4)
                            elements[e].lVal = static_cast<std::int8_t>(in.next());
                        else
                            elements[e].dblVal = static_cast<std::int8_t>(in.next());
                    }
                    SafeArrayUnaccessData(array);
                }
            }
            out.arrays.push_back(array);
            value.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
            value.pparray = &out.arrays.back();
            break;
        }
        case 8: {
            // Three doubles and a guard after them.
            out.doubles.push_back({1, 2, 3, Guard});
            value.vt = VT_BYREF | VT_R8;
            value.pdblVal = out.doubles.back().data();
            break;
        }
        default: {
            out.referenced.push_back(VARIANT{});
            value.vt = VT_BYREF | VT_VARIANT;
            value.pvarVal = &out.referenced.back();
            break;
        }
        }
        out.values.push_back(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    COvEnsembleViewer& control = *fixture.control;
    KVTComPtr<IDispatch> sheets;
    KVTComPtr<IDispatch> pages;
    if (FAILED(control.get_DocumentHandler(sheets.out())) || FAILED(control.get_Viewer(pages.out())))
        std::abort();
    IDispatch* objects[] = {sheets.get(), pages.get(), static_cast<IDispatch*>(&control)};

    std::size_t sheetCount = 0;
    std::size_t pageCount = 0;
    const OvProxyMember* sheetRows = OvLaminaViewerMembers(sheetCount);
    const OvProxyMember* pageRows = OvPageViewerMembers(pageCount);
    Bytes in{data, size};
    while (in.more()) {
        const std::uint8_t target = in.next() % 3;
        const std::uint16_t row = in.next16();
        const wchar_t* name = target == 1 ? pageRows[row % pageCount].name : sheetRows[row % sheetCount].name;
        const WORD access =
            target == 1 ? pageRows[row % pageCount].access : sheetRows[row % sheetCount].access;
        const WORD chosen = (access & OvGet) != 0 ? OvGet : (access & OvPut) != 0 ? OvPut : OvMethod;
        if (Skipped(name, chosen))
            continue;
        Arguments arguments;
        Build(in, arguments, objects, 3);
        KVTVariant result;
        const bool withResult = (in.next() & 3) != 0;
        OvCallMember(objects[target], name, chosen, arguments.values.data(),
                     static_cast<UINT>(arguments.values.size()), withResult ? &result : nullptr);
        for (const std::vector<double>& doubles : arguments.doubles)
            if (doubles[3] != Guard)
                std::abort();
    }
    // Detached, the sheet viewer proxy fails; the control makes a new one.
    KVTComPtr<IOvComProxy> plug;
    if (FAILED(sheets->QueryInterface(IID_IOvComProxy, plug.outVoid())))
        std::abort();
    plug->put_Parent(VARIANT{});
    KVTVariant color;
    if (OvCallMember(sheets.get(), L"BackColor", OvGet, nullptr, 0, &color) != E_FAIL)
        std::abort();
    control.m_documentHandler->Release();
    control.m_documentHandler = nullptr;
    control.m_viewer->Release();
    control.m_viewer = nullptr;
    // Commands asked for before a window would run once it exists.
    for (auto& [name, value] : control.m_pendingCommands)
        SysFreeString(name);
    control.m_pendingCommands.clear();
    // The print manager's record of requests would grow run after run.
    OvClearPrintRequests();
    return 0;
}
