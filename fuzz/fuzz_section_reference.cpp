// Bytes build section references for SectionAsynchronous put (texts, "?"
// parameter strings, descriptor paths, digits, numbers, live section and
// other objects, references to texts, null and empty values) and viewer
// parameter texts, on a control that loaded the sample package once: every
// call answers, a switch lands on a section of the document, and a stored
// request refuses every reference that differs from it.

#include "ControlHarness.h"
#include "FuzzBytes.h"
#include "SampleStage.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/locale/Locale.h"
#include "platform/ui/MessageLoop.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One byte sets the length, from 0 to most, and each unit takes another. The text ends early when
// the bytes run out.
std::wstring Text(FuzzBytes& bytes, std::size_t most)
{
    static const wchar_t pieces[] = L"?&=/\\.0123456789sectionpagespacexlayersexpression";
    std::wstring out;
    const std::size_t length = bytes.next() % (most + 1);
    for (std::size_t i = 0; i < length && !bytes.empty(); ++i) {
        const unsigned b = bytes.next();
        // The index leaves out the literal's closing NUL. Bytes from 200 up become units far
        // outside ASCII: 200 * 257 is 0xC8C8.
        out.push_back(b < 200 ? pieces[b % (sizeof pieces / sizeof pieces[0] - 1)] : static_cast<wchar_t>(b * 257));
    }
    return out;
}

// Picks one of seven forms around a section id of the sample, or around "S" when there are no ids.
std::wstring Reference(FuzzBytes& bytes, const std::vector<std::wstring>& ids)
{
    const std::wstring id = ids.empty() ? L"S" : ids[bytes.next() % ids.size()];
    switch (bytes.next() % 7) {
    case 0:
        return id;
    case 1:
        return L"?section=" + id + L"&" + Text(bytes, 12);
    case 2:
        // %5C is an escaped backslash, so the parameter names id\descriptor.xml and tests the
        // unescaping too.
        return L"?page=" + id + L"%5Cdescriptor.xml&" + Text(bytes, 12);
    case 3:
        return L"/" + id + L"/descriptor.xml";
    case 4:
        return std::to_wstring(bytes.next() % 6);
    case 5:
        return L"";
    default:
        return Text(bytes, 24);
    }
}

// Compares by pointer, so a section that the document no longer lists is not accepted even if an
// equal one has taken its place.
bool IsSectionOfDocument(COvEnsembleViewer& control, OvSection* section)
{
    for (int at = 0; at < control.GetSectionCount(); ++at)
        if (control.GetSectionAt(at) == section)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Stage& s = stage();
    COvEnsembleViewer& control = *s.control;
    FuzzBytes bytes(data, size);
    while (!bytes.empty()) {
        // Kinds 0 to 2 all pass a plain text, which makes it the commonest form; 8 sets the viewer
        // parameters instead.
        const unsigned kind = bytes.next() % 9;
        const bool storeRequest = bytes.next() % 5 == 0;
        if (storeRequest) {
            // The old value is released before its fields are overwritten, or its string would
            // leak.
            VariantClear(&control.m_initialSectionRequest);
            control.m_initialSectionRequest.vt = VT_BSTR;
            control.m_initialSectionRequest.bstrVal = SysAllocString(L"stored");
        }
        // Taken before the call, to show below that a refused reference did not move the control.
        OvSection* before = control.m_currentSection;
        // Drawn for every kind, also those that do not use it, so the bytes read here do not
        // depend on the kind.
        KVTBstr text(Reference(bytes, s.ids).c_str());
        KVTVariant reference;
        KVTVariant target;
        HRESULT hr = S_OK;
        switch (kind) {
        case 0:
        case 1:
        case 2:
            reference.vt = VT_BSTR;
            reference.bstrVal = SysAllocString(text.get());
            break;
        case 3:
            reference.vt = VT_I4;
            // Gives -1 to 6, so a negative index is tried as well.
            reference.lVal = static_cast<LONG>(bytes.next() % 8) - 1;
            break;
        case 4: {
            reference.vt = VT_DISPATCH;
            // The pointer starts as null because there may be no section at the index drawn. The
            // variant then becomes empty instead of carrying a null object.
            reference.pdispVal = nullptr;
            if (OvSection* section = control.GetSectionAt(static_cast<int>(bytes.next() % 4)))
                control.m_sectionFactory.GetApi(section, &reference.pdispVal);
            if (reference.pdispVal == nullptr)
                reference.vt = VT_EMPTY;
            break;
        }
        case 5:
            target.vt = VT_BSTR;
            target.bstrVal = SysAllocString(text.get());
            reference.vt = VT_BYREF | VT_VARIANT;
            // The reference borrows target and does not own it, so target has to live until the
            // call is over.
            reference.pvarVal = &target;
            break;
        case 6:
            reference.vt = bytes.next() % 2 ? VT_NULL : VT_EMPTY;
            break;
        case 7:
            reference.vt = VT_R8;
            // Sixteenths give fractions as well as whole numbers, from 0 to 15.9375: a byte of 40
            // gives 2.5.
            reference.dblVal = static_cast<double>(bytes.next()) / 16;
            break;
        default:
            break;
        }
        if (kind == 8)
            hr = control.put__ViewerParams(text);
        else
            hr = control.put_SectionAsynchronous(reference);
        if (kind == 5)
            reference.vt = VT_EMPTY; // the target is freed on its own
        if (storeRequest && kind != 8) {
            // Only the stored reference itself is followed.
            KVTVariant stored;
            stored.vt = VT_BSTR;
            stored.bstrVal = SysAllocString(L"stored");
            // Whatever is not equal counts as different, including VARCMP_NULL for a null
            // reference and a failed comparison. Such a call must answer S_FALSE and leave the
            // current section alone, which is checked before settle() can change anything.
            if (VarCmp(&reference, &stored, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) {
                FuzzCheck(hr == S_FALSE);
                FuzzCheck(control.m_currentSection == before);
            }
        }
        s.settle();
        // Having no current section is allowed; one that is not in the document is not.
        FuzzCheck(control.m_currentSection == nullptr || IsSectionOfDocument(control, control.m_currentSection));
        // Drops a request still stored, so that the next pass has one only if it stores its own.
        // The current section does carry over between passes.
        VariantClear(&control.m_initialSectionRequest);
    }
    return 0;
}
