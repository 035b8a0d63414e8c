#pragma once

#include "tegula/StringBuffer.h"

#include <cstdint>

namespace Tegula {

// Failures of the imaging library are thrown as pointers to objects made with
// new, typed as their own class; the catcher reads them and deletes them.
class TEGULAException {
public:
    TEGULAException() noexcept = default;
    explicit TEGULAException(const StringBuffer& message) noexcept : _message(message) {}
    virtual ~TEGULAException() = default;
    virtual const StringBuffer& message() const noexcept { return _message; }

private:
    StringBuffer _message;
};

#define TEGULA_DECLARE_EXCEPTION(Name)                                                       \
    class Name : public TEGULAException {                                                    \
    public:                                                                                  \
        Name(const StringBuffer& message, std::int32_t code) noexcept                        \
            : TEGULAException(message), _code(code) {}                                       \
        virtual std::int32_t code() const noexcept { return _code; }                         \
                                                                                             \
    private:                                                                                 \
        std::int32_t _code;                                                                  \
    };

TEGULA_DECLARE_EXCEPTION(TEGULASettingsException)
TEGULA_DECLARE_EXCEPTION(SystemException)
TEGULA_DECLARE_EXCEPTION(FileIOException)
TEGULA_DECLARE_EXCEPTION(FileDescriptorException)
TEGULA_DECLARE_EXCEPTION(ImageConstructionException)
TEGULA_DECLARE_EXCEPTION(ImageException)
TEGULA_DECLARE_EXCEPTION(ImageFilterException)
TEGULA_DECLARE_EXCEPTION(RgbPaletteModelException)
TEGULA_DECLARE_EXCEPTION(ImageContextException)
TEGULA_DECLARE_EXCEPTION(FormatCodecException)
TEGULA_DECLARE_EXCEPTION(TemporaryFilePagingSystemException)

#undef TEGULA_DECLARE_EXCEPTION

// Throws a new exception of the given class with a literal message.
template <class E>
[[noreturn]] void raise(const char* message, std::int32_t code)
{
    throw new E(AsciiStringBuffer(message), code);
}

} // namespace Tegula
