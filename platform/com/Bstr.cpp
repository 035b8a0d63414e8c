/*
 * Allocates strings whose byte count sits in front of the text, so the length is read back without
 * a scan. SysAllocStringLen builds the blocks for the other allocating functions, and
 * SysFreeString steps back over the same prefix, so it must only be given pointers that came from
 * here. KVTBstr ties one string to an object's lifetime and turns a failed copy into an exception.
 */
#include "platform/com/Bstr.h"

#include "kvtcore/Exception.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#define KVT_SOURCE_UNIT L"platform/com/Bstr"

namespace {

// The byte count sits in the slot just before the text; the slot is as wide
// as the text's alignment so the text stays aligned.
constexpr std::size_t Prefix = alignof(std::max_align_t);
// Keeps the count within 32 bits: 0x3FFFFFF0 units store 0x7FFFFFE0 bytes.
constexpr UINT MaxUnits = 0x3FFFFFF0u;

std::uint32_t* countOf(BSTR text) noexcept
{
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT units) noexcept
{
    if (units > MaxUnits)
        return nullptr;
    // The extra unit holds the terminator, which the count leaves out: 3 units store 6, and
    // SysStringLen gives back 3.
    char* block = static_cast<char*>(std::malloc(Prefix + (static_cast<std::size_t>(units) + 1) * sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    BSTR out = reinterpret_cast<BSTR>(block + Prefix);
    *countOf(out) = units * 2u;
    if (text != nullptr)
        std::memmove(out, text, units * sizeof(OLECHAR));
    else
        std::memset(out, 0, units * sizeof(OLECHAR));
    out[units] = 0;
    return out;
}

BSTR SysAllocString(const OLECHAR* text) noexcept
{
    if (text == nullptr)
        return nullptr;
    const std::size_t units = std::wcslen(text);
    return units > MaxUnits ? nullptr : SysAllocStringLen(text, static_cast<UINT>(units));
}

void SysFreeString(BSTR text) noexcept
{
    if (text != nullptr)
        std::free(reinterpret_cast<char*>(text) - Prefix);
}

BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT units) noexcept
{
    if (target == nullptr)
        return FALSE;
    // Allocated before the old string is freed, so a failure leaves *target intact and text may
    // point into it.
    BSTR fresh = SysAllocStringLen(text, units);
    if (fresh == nullptr)
        return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

BOOL SysReAllocString(BSTR* target, const OLECHAR* text) noexcept
{
    // A null text gives an allocated empty string here, where SysAllocString returns null.
    const std::size_t units = text == nullptr ? 0 : std::wcslen(text);
    return units > MaxUnits ? FALSE : SysReAllocStringLen(target, text, static_cast<UINT>(units));
}

UINT SysStringLen(BSTR text) noexcept { return text == nullptr ? 0 : *countOf(text) / 2u; }

UINT SysStringByteLen(BSTR text) noexcept { return text == nullptr ? 0 : *countOf(text); }

KVTBstr::KVTBstr(const OLECHAR* text)
{
    if (text != nullptr && (_text = SysAllocString(text)) == nullptr)
        KVT_THROW(KVTMemoryException, L"Could not allocate BSTR", "KVTBstr::KVTBstr");
}

KVTBstr::KVTBstr(const KVTBstr& other)
{
    // Copies by stored length, since a scan would stop at a zero unit inside the text.
    if (other._text != nullptr && (_text = SysAllocStringLen(other._text, other.length())) == nullptr)
        KVT_THROW(KVTMemoryException, L"Could not allocate BSTR", "KVTBstr::KVTBstr");
}

BSTR* KVTBstr::out() noexcept
{
    SysFreeString(_text);
    _text = nullptr;
    return &_text;
}

// Takes ownership: the caller must not free text afterwards.
void KVTBstr::attach(BSTR text) noexcept
{
    SysFreeString(_text);
    _text = text;
}
