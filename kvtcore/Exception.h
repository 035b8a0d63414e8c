#pragma once

#include "kvtcore/CoreMemory.h"

#include <cstdint>

namespace KVTCore {

// Base of every failure raised by the toolkit. The message lives inside the
// object so that raising, even for a failed allocation, never needs the heap.
class KVTException : public virtual KVTCoreMemory {
public:
    static constexpr unsigned MaxMessageUnits = 511;

    KVTException(const wchar_t* message, const char* function, const wchar_t* file,
                 unsigned int line) noexcept;
    KVTException(const KVTException& other) noexcept;
    KVTException& operator=(const KVTException& other) noexcept;
    ~KVTException() override = default;

    // The concrete class's name, without namespace.
    virtual const wchar_t* type() const noexcept = 0;

    const wchar_t* message() const noexcept { return _message; }
    const char* function() const noexcept { return _function; }
    const wchar_t* file() const noexcept { return _file; }
    unsigned int line() const noexcept { return _line; }

private:
    void _copyMessage(const wchar_t* message) noexcept;

    wchar_t _message[MaxMessageUnits + 1];
    const char* _function;
    const wchar_t* _file;
    std::uint32_t _line;
};

#define KVT_DECLARE_EXCEPTION(Name)                                                          \
    class Name : public KVTException {                                                       \
    public:                                                                                  \
        Name(const wchar_t* message, const char* function, const wchar_t* file,              \
             unsigned int line) noexcept                                                     \
            : KVTException(message, function, file, line) {}                                 \
        const wchar_t* type() const noexcept override { return L## #Name; }                  \
    };

KVT_DECLARE_EXCEPTION(KVTIOException)
KVT_DECLARE_EXCEPTION(KVTMemoryException)
KVT_DECLARE_EXCEPTION(KVTInvalidArgumentException)
KVT_DECLARE_EXCEPTION(KVTNotImplementedException)
KVT_DECLARE_EXCEPTION(KVTOverflowException)
KVT_DECLARE_EXCEPTION(KVTIllegalStateException)
KVT_DECLARE_EXCEPTION(KVTDoesNotExistException)
KVT_DECLARE_EXCEPTION(KVTUnexpectedException)
KVT_DECLARE_EXCEPTION(KVTStringException)
KVT_DECLARE_EXCEPTION(KVTInvalidTypeException)
KVT_DECLARE_EXCEPTION(KVTInvalidPasswordException)
KVT_DECLARE_EXCEPTION(KVTTypeMismatchException)
KVT_DECLARE_EXCEPTION(KVTNullPointerException)

#undef KVT_DECLARE_EXCEPTION

} // namespace KVTCore

// Raises an exception of the family from a source unit that defines
//   static const wchar_t* const kvtSourceUnit = L"kvtcore/ansi/String";
// The function is given as "namespace::class::operation".
#define KVT_THROW(ExceptionType, message, function)                                          \
    throw ::KVTCore::ExceptionType((message), (function), kvtSourceUnit, __LINE__)
