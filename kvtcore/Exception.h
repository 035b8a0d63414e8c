#pragma once

#include "kvtcore/CoreMemory.h"

#include <cstdint>
#include <typeinfo>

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

// Every kind, listed once: what declares them and what raises one again as
// its own kind both expand this, so a kind added here is known to both.
#define KVT_EXCEPTION_KINDS(X)                                                               \
    X(KVTIOException)                                                                    \
    X(KVTMemoryException)                                                                \
    X(KVTInvalidArgumentException)                                                       \
    X(KVTNotImplementedException)                                                        \
    X(KVTOverflowException)                                                              \
    X(KVTIllegalStateException)                                                          \
    X(KVTDoesNotExistException)                                                          \
    X(KVTUnexpectedException)                                                            \
    X(KVTStringException)                                                                \
    X(KVTInvalidTypeException)                                                           \
    X(KVTInvalidPasswordException)                                                       \
    X(KVTTypeMismatchException)                                                          \
    X(KVTNullPointerException)

KVT_EXCEPTION_KINDS(KVT_DECLARE_EXCEPTION)

#undef KVT_DECLARE_EXCEPTION

// What tells one raised failure from another, all of it, as a copy keeps
// it: a note kept beside a failure finds it again by this.
class KVTRaisedMark {
public:
    void mark(const KVTException& e) noexcept;
    bool marks(const KVTException& e) const noexcept;

private:
    const std::type_info* _type = nullptr;
    const char* _function = nullptr;
    const wchar_t* _file = nullptr;
    unsigned _line = 0;
    wchar_t _message[KVTException::MaxMessageUnits + 1] = {};
};

} // namespace KVTCore

namespace KVTCore::KVTDetail {
struct KVTFileUnit {};
struct KVTNoFileUnit {};
// A class's own unit is found first; otherwise the lookup finds the tag below
// and the throw takes its file's unit.
template <class File>
constexpr const wchar_t* kvtThrowUnit(const wchar_t* classUnit, File) noexcept { return classUnit; }
constexpr const wchar_t* kvtThrowUnit(KVTFileUnit, const wchar_t* fileUnit) noexcept { return fileUnit; }
} // namespace KVTCore::KVTDetail

// A source file names its unit once, as a macro, so that files compiled
// together in one unity batch keep their own (the batch undefines it after
// each file, and a throw in a file without one then fails to compile):
//   #define KVT_SOURCE_UNIT L"kvtcore/ansi/String"
// A class may give its members a unit of its own, which shadows the tag:
//   static constexpr const wchar_t* kvtSourceUnit = L"kvtcore/Vector";
inline constexpr ::KVTCore::KVTDetail::KVTFileUnit kvtSourceUnit{};
// What KVT_SOURCE_UNIT stands for where a file has none (only a class's own
// unit may then be used), whether or not the file defined it before this.
#pragma push_macro("KVT_SOURCE_UNIT")
#undef KVT_SOURCE_UNIT
inline constexpr ::KVTCore::KVTDetail::KVTNoFileUnit KVT_SOURCE_UNIT{};
#pragma pop_macro("KVT_SOURCE_UNIT")

// The unit a throw here records.
#define KVT_THROW_UNIT ::KVTCore::KVTDetail::kvtThrowUnit(kvtSourceUnit, KVT_SOURCE_UNIT)

// Raises an exception of the family; the function is given as
// "namespace::class::operation".
#define KVT_THROW(ExceptionType, message, function)                                          \
    throw ::KVTCore::ExceptionType((message), (function), KVT_THROW_UNIT, __LINE__)
