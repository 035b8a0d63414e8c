// Automation values built from the bytes go through Copy, ChangeType,
// VarCmp and Clear: every failure is an HRESULT, nothing leaks (the
// sanitizer's leak check), and values stay valid after a failed call.

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Builds two VARIANTs from the input, then spends the remaining bytes on up to six copy, convert
// and compare calls, aborting on a result that is neither a failure nor a success code expected of
// that call. Reader feeds both phases. By-reference values point into one Referents shared by
// both, so it has to outlive them.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    // Reads past the end give 0, so a value can still be built from a truncated input.
    std::uint8_t byte() { return size ? (--size, *data++) : 0; }
    std::uint64_t wide()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | byte();
        return v;
    }
};

// An object whose value (its default property) is a number or text, or fails.
class Valued : public KVTComObject<IDispatch> {
public:
    explicit Valued(std::uint8_t kind) : _kind(kind) {}
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (result == nullptr || _kind % 3 == 0)
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        if (_kind % 3 == 1) {
            result->vt = VT_I4;
            result->lVal = _kind;
        } else {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(L"12");
        }
        return S_OK;
    }

private:
    std::uint8_t _kind;
};

// Storage the by-reference values point to; lives for one input.
struct Referents {
    // A by-reference value built later overwrites this, and earlier ones pointing here see the
    // change.
    std::uint64_t number = 0;
    BSTR text = nullptr;
    VARIANT inner;
    Referents() { VariantInit(&inner); }
    ~Referents()
    {
        SysFreeString(text);
        VariantClear(&inner);
    }
};

constexpr VARTYPE PlainTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH,
                                  VT_ERROR, VT_BOOL, VT_UNKNOWN, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8,
                                  VT_INT, VT_UINT};

// Yields 0 to 23 units, two input bytes each: printable ASCII, or a high surrogate (0xD800 to
// 0xD8FF) that may stand unpaired.
BSTR textFrom(Reader& r)
{
    const std::size_t units = r.byte() % 24;
    wchar_t buffer[24];
    for (std::size_t i = 0; i < units; ++i)
        buffer[i] = static_cast<wchar_t>(r.byte() % 5 == 0 ? 0xD800 + r.byte() : L' ' + r.byte() % 0x5F);
    return SysAllocStringLen(buffer, static_cast<UINT>(units));
}

// The top three bits of the first byte pick the shape and the whole byte modulo 21 the type: 50
// gives shape 1, an array, and entry 8, VT_BSTR. From 96 up it is a plain value.
void build(Reader& r, VARIANT& v, Referents& refs, int depth)
{
    VariantInit(&v);
    const std::uint8_t kind = r.byte();
    const VARTYPE base = PlainTypes[kind % (sizeof PlainTypes / sizeof PlainTypes[0])];
    const std::uint64_t bits = r.wide();
    switch (kind >> 5) {
    case 0: // by reference
        if (base == VT_BSTR) {
            // The value points at the refs.text field, not at the string, so replacing the string
            // leaves earlier references valid.
            SysFreeString(refs.text);
            refs.text = textFrom(r);
            v.vt = VT_BYREF | VT_BSTR;
            v.pbstrVal = &refs.text;
        } else if (base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_EMPTY || base == VT_NULL) {
            // Only depth 0 may use refs.inner; otherwise the nested build would make it refer to
            // itself. At depth 1 the value stays VT_EMPTY.
            if (depth == 0) {
                VariantClear(&refs.inner);
                build(r, refs.inner, refs, depth + 1);
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &refs.inner;
            }
        } else {
            refs.number = bits;
            v.vt = VT_BYREF | base;
            v.byref = &refs.number;
        }
        return;
    case 1: // an array
        if (base != VT_EMPTY && base != VT_NULL && base != VT_DISPATCH && base != VT_UNKNOWN) {
            // The lower bound runs from -128 to 127 with 0 to 3 elements; if creation fails, the
            // value stays VT_EMPTY.
            v.parray = SafeArrayCreateVector(base, static_cast<LONG>(r.byte()) - 128, r.byte() % 4);
            if (v.parray != nullptr)
                v.vt = VT_ARRAY | base;
        }
        return;
    case 2: // a tag nothing knows, over a value that owns nothing
        v.vt = static_cast<VARTYPE>(bits);
        // Tags that would make VariantClear free or release something are replaced, since the
        // payload is just zero.
        if (v.vt == VT_BSTR || v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN || (v.vt & (VT_ARRAY | VT_BYREF)))
            v.vt = VT_BYREF; // bare: always refused
        v.llVal = 0;
        return;
    default:
        break;
    }
    v.vt = base;
    if (base == VT_BSTR) {
        v.bstrVal = textFrom(r);
    } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
        Valued* object = bits & 1 ? nullptr : Valued::Create<Valued>(static_cast<std::uint8_t>(bits >> 8));
        v.pdispVal = object;
    } else {
        // Raw bits would allow NaN or infinity, so doubles and dates become a finite quotient
        // instead: all bits set gives -1 / 256.
        std::memcpy(&v.llVal, &bits, sizeof bits);
        if (base == VT_R8 || base == VT_DATE)
            v.dblVal = static_cast<double>(static_cast<std::int64_t>(bits)) / static_cast<double>((bits >> 56) + 1);
    }
}

// Clears a value built above; one with an unknown tag owns nothing.
void dispose(VARIANT& v)
{
    // VariantClear refuses an unknown tag and leaves it in place, so the value is reset by hand.
    if (VariantClear(&v) != S_OK)
        VariantInit(&v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader r{data, size};
    Referents refs;
    VARIANT a, b, c;
    build(r, a, refs, 0);
    // Depth 1 keeps this build from replacing refs.inner, which the first value may point to.
    build(r, b, refs, 1);
    VariantInit(&c);
    for (int step = 0; step < 6 && r.size; ++step) {
        const std::uint8_t op = r.byte();
        const VARTYPE to = PlainTypes[r.byte() % (sizeof PlainTypes / sizeof PlainTypes[0])];
        HRESULT hr = S_OK;
        switch (op % 5) {
        case 0: hr = VariantCopy(&c, &a); break;
        // Bit 7 picks the source and bits 5 and 6 the flags: 0xA1 (161 % 5 = 1) converts b with
        // flags 1.
        case 1: hr = VariantChangeType(&c, op & 0x80 ? &b : &a, static_cast<USHORT>(op >> 5 & 3), to); break;
        // Converts in place, so later steps see the new type.
        case 2: hr = VariantChangeType(&a, &a, 0, to); break;
        case 3: hr = VarCmp(&a, &b, 0x400, op >> 7); break;
        case 4: hr = VariantCopyInd(&c, &b); break;
        }
        // VarCmp reports its ordering through several success codes, so it is checked apart from
        // the calls that may succeed only with S_OK.
        if (op % 5 == 3 && hr != VARCMP_LT && hr != VARCMP_EQ && hr != VARCMP_GT && hr != VARCMP_NULL && !FAILED(hr))
            std::abort();
        if (op % 5 != 3 && hr != S_OK && !FAILED(hr))
            std::abort();
    }
    dispose(a);
    dispose(b);
    dispose(c);
    return 0;
}
