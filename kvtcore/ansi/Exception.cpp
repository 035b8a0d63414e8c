/*
 * Exceptions carry their message in a buffer inside the object, so copying one allocates nothing
 * for the text, and a mark records an exception's type, origin and message to recognise an equal
 * one later.
 */
#include "kvtcore/Exception.h"

#include "kvtcore/Utf16.h"

#include <cstring>
#include <cwchar>

namespace KVTCore {

KVTException::KVTException(const wchar_t* message, const char* function, const wchar_t* file,
                           unsigned int line) noexcept
    : _function(function), _file(file), _line(line)
{
    _copyMessage(message);
}

KVTException::KVTException(const KVTException& other) noexcept
    : KVTCoreMemory(), _function(other._function), _file(other._file), _line(other._line)
{
    _copyMessage(other._message);
}

KVTException& KVTException::operator=(const KVTException& other) noexcept
{
    // Copying onto itself would lose the text, because _copyMessage clears the buffer before it
    // reads the source.
    if (this != &other) {
        _copyMessage(other._message);
        _function = other._function;
        _file = other._file;
        _line = other._line;
    }
    return *this;
}

void KVTException::_copyMessage(const wchar_t* message) noexcept
{
    // Clearing first leaves a null message empty and supplies the terminator, which the copy below
    // does not write.
    std::memset(_message, 0, sizeof(_message));
    if (message == nullptr)
        return;
    std::size_t units = std::wcslen(message);
    if (units > MaxMessageUnits) {
        units = MaxMessageUnits; // cut silently, no marker
        // A pair's first half kept alone would end the text unpaired.
        if (KVTIsHighSurrogate(static_cast<std::uint32_t>(message[units - 1])))
            --units;
    }
    std::wmemcpy(_message, message, units);
}

void KVTRaisedMark::mark(const KVTException& e) noexcept
{
    // The type_info object lives until the program ends, so the pointer outlasts the exception.
    _type = &typeid(e);
    _function = e.function();
    _file = e.file();
    _line = e.line();
    std::wcscpy(_message, e.message());
}

bool KVTRaisedMark::marks(const KVTException& e) const noexcept
{
    // The null test comes first, so an unset mark matches nothing.
    return _type != nullptr && typeid(e) == *_type && e.function() == _function && e.file() == _file &&
           e.line() == _line && std::wcscmp(e.message(), _message) == 0;
}

} // namespace KVTCore
