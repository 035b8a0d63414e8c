// Bytes as names and argument blocks for a bookmark tree's GetIDsOfNames
// and Invoke: any counts and types, objects and references live or null.
// Only HRESULTs; no toolkit address is ever taken from an argument; what
// the calls leave in the arguments is cleared (leaks show under ASan).

#include "EnsembleViewer/control/automation/Bookmark.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "fuzz/FuzzBytes.h"
#include "platform/com/ClassRegistry.h"

#include <string>

namespace {

// Each input makes a bookmark node and drives it through up to sixteen rounds, in which the bytes
// first spell names for GetIDsOfNames and then fill an argument block for Invoke. The node
// outlives the rounds, so what one call changes is there for the next. A second bookmark supplies
// the live objects among the arguments. Each round clears its result and its arguments before the
// next begins, so references balance round by round.
const wchar_t* const Fragments[] = {L"Children", L"pVal",  L"get_", L"put__", L"Href",            L"Name",
                                    L"_arg1",    L"_Child", L"s",    L"CHILD", L"_SetKvtBookmark", L"Parent"};
const DISPID Ids[] = {0, 1, 2, 3, 0x32, 0x33, 0x34, 0x35, 0x65, 7, -1};

struct Setup {
    Setup()
    {
        CoInitialize(nullptr);
        OvRegisterCollectionStandIn();
        OvRegisterBookmarkClass();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    FuzzBytes bytes(data, size);
    KVTComPtr<IOvBookmark> node;
    if (FAILED(CoCreateInstance(CLSID_COvBookmark, nullptr, CLSCTX_INPROC_SERVER, IID_IOvBookmark, node.outVoid())))
        return 0;
    // The result goes unchecked: if this one stays null, the object arguments below are null too.
    KVTComPtr<IOvBookmark> other;
    CoCreateInstance(CLSID_COvBookmark, nullptr, CLSCTX_INPROC_SERVER, IID_IOvBookmark, other.outVoid());
    for (int round = 0; round < 16 && !bytes.empty(); ++round) {
        // Names.
        std::wstring names[3];
        LPOLESTR pointers[3];
        const unsigned count = bytes.next() % 4;
        for (unsigned at = 0; at < count; ++at) {
            const unsigned parts = 1 + bytes.next() % 3;
            // Parts run together into one name: draws of 2 and 4 give get_Href, and a draw of 14
            // wraps to 2 among the twelve fragments.
            for (unsigned part = 0; part < parts; ++part)
                names[at] += Fragments[bytes.next() % std::size(Fragments)];
            // Taken once the name is whole, since appending can move its text.
            pointers[at] = names[at].data();
        }
        DISPID ids[3] = {};
        const HRESULT named = node->GetIDsOfNames(IID_IUnknown, pointers, count, 0, ids);
        FuzzCheck(named == S_OK || named == DISP_E_UNKNOWNNAME);

        // An argument block.
        VARIANT arguments[3];
        VARIANT inner;
        VariantInit(&inner);
        LONG number = 5;
        const unsigned argumentCount = bytes.next() % 4;
        for (unsigned at = 0; at < argumentCount; ++at) {
            VARIANT& v = arguments[at];
            VariantInit(&v);
            switch (bytes.next() % 10) {
            case 0:
                break;
            case 1:
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(bytes.next());
                break;
            case 2:
                v.vt = VT_BSTR;
                v.bstrVal = bytes.next() % 2 ? SysAllocString(L"text") : nullptr;
                break;
            case 3:
                v.vt = VT_DISPATCH;
                v.pdispVal = bytes.next() % 2 && other ? other.get() : nullptr;
                // Clearing the variant after the call releases its object, so it needs a reference
                // of its own beside the one other holds.
                if (v.pdispVal != nullptr)
                    v.pdispVal->AddRef();
                break;
            case 4: {
                v.vt = VT_UNKNOWN;
                KVTComPtr<IUnknown> children;
                if (bytes.next() % 2 && other)
                    other->get_Children(children.out());
                v.punkVal = children.get();
                // The smart pointer drops its reference when this case ends; a second one keeps
                // the object alive for the call.
                if (v.punkVal != nullptr)
                    v.punkVal->AddRef();
                break;
            }
            case 5:
                v.vt = VT_BYREF | VT_VARIANT;
                // The variant only refers to inner, which is cleared on its own after the
                // arguments.
                v.pvarVal = bytes.next() % 2 ? &inner : nullptr;
                break;
            case 6:
                v.vt = VT_BYREF; // an address a script made up
                v.byref = &number;
                break;
            case 7:
                v.vt = VT_BYREF | VT_I4;
                v.plVal = &number;
                break;
            case 8:
                v.vt = VT_BOOL;
                v.boolVal = VARIANT_TRUE;
                break;
            default:
                v.vt = static_cast<VARTYPE>(bytes.next());
                // All eight bytes are zero, so a drawn type that holds a pointer, such as VT_BSTR,
                // holds null and clearing it frees nothing.
                v.llVal = 0;
                break;
            }
        }
        DISPPARAMS params{argumentCount != 0 ? arguments : nullptr, nullptr, argumentCount, 0};
        const DISPID id = Ids[bytes.next() % std::size(Ids)];
        VARIANT result;
        VariantInit(&result);
        UINT argumentError = 0;
        const HRESULT hr = node->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, bytes.next() % 8 ? &params : nullptr,
                                        bytes.next() % 2 ? &result : nullptr, nullptr, &argumentError);
        // This id has to fail whatever the arguments are, a null parameter block included.
        if (id == BookmarkDispSetKvtBookmark)
            FuzzCheck(FAILED(hr));
        VariantClear(&result);
        // By-reference arguments own nothing: the ones built above point at inner or number on the
        // stack. A type that VariantClear refuses is set to VT_EMPTY instead.
        for (unsigned at = 0; at < argumentCount; ++at)
            if ((arguments[at].vt & VT_BYREF) == 0 && VariantClear(&arguments[at]) != S_OK)
                arguments[at].vt = VT_EMPTY;
        VariantClear(&inner);
    }
    return 0;
}
