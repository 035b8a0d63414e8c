/*
 * Gives encoding streams a target and a reusable conversion block. A derived class calls
 * reserve(), converts its text into the block it gets, then calls emit() to pass the result to the
 * target. The block is kept when attach() changes the target, while the count of produced bytes
 * starts again.
 */
#include "kvtcore/EncodingOutputStream.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Utf16.h"

#include <cstdlib>
#include <cstring>

namespace KVTCore {

KVTEncodingOutputStream::KVTEncodingOutputStream(KVTOutputStream* target, bool own, bool wide,
                                                 const char* flushName,
                                                 const wchar_t* sourceUnit) noexcept
    : _target(target, own), _wide(wide), _flushName(flushName), _sourceUnit(sourceUnit)
{
}

KVTEncodingOutputStream::~KVTEncodingOutputStream()
{
    std::free(_block);
}

void KVTEncodingOutputStream::attach(KVTOutputStream* target, bool own)
{
    _target.reset(target, own);
    _produced = 0;
}

void KVTEncodingOutputStream::requireTarget(const char* function) const
{
    if (_target.get() == nullptr)
        throw KVTNullPointerException(L"No stream to write to", function, _sourceUnit, __LINE__);
}

void KVTEncodingOutputStream::flush()
{
    if (_target.get() == nullptr)
        throw KVTNullPointerException(L"No stream to flush", _flushName, _sourceUnit, __LINE__);
    _target.get()->flush();
}

std::size_t KVTEncodingOutputStream::_realBytes(std::size_t counted) const noexcept
{
    // In wide mode the count is of UTF-16 bytes while each unit takes a whole wchar_t, so the
    // block is larger than the count wherever wchar_t is wider than two bytes.
    return _wide ? KVTBytesToUnits(counted + 1) * sizeof(wchar_t) : counted;
}

void* KVTEncodingOutputStream::reserve(std::size_t needed, const char* function)
{
    if (needed > UINT32_MAX)
        throw KVTMemoryException(L"Failed to allocate buffer", function, _sourceUnit, __LINE__);
    if (needed > _capacity) {
        // With a capacity of 1000, a need of 1200 grows the block to 2000 and a need of 2500 to
        // just 2500.
        if (_block != nullptr) {
            std::size_t doubled = 2 * static_cast<std::size_t>(_capacity);
            if (doubled > needed && doubled <= UINT32_MAX)
                needed = doubled;
            // On failure the old block goes and a fresh one is tried.
            void* grown = std::realloc(_block, _realBytes(needed));
            if (grown == nullptr)
                std::free(_block);
            _block = grown;
        }
        if (_block == nullptr) {
            // Zeroed before malloc so that a throw leaves a null block with no capacity, and the
            // next call allocates afresh.
            _capacity = 0;
            _block = std::malloc(_realBytes(needed));
            if (_block == nullptr) {
                throw KVTMemoryException(L"Failed to allocate buffer", function, _sourceUnit,
                                         __LINE__);
            }
        }
        _capacity = static_cast<std::uint32_t>(needed);
    }
    std::memset(_block, 0, _realBytes(_capacity));
    return _block;
}

std::size_t KVTEncodingOutputStream::emit(std::size_t produced, const char* function)
{
    requireTarget(function);
    // Counted before the write, so the total covers bytes the target then refuses.
    _produced += static_cast<std::uint32_t>(produced);
    return _target.get()->write(_block, produced);
}

} // namespace KVTCore
