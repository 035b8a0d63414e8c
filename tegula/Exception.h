#pragma once

#include "tegula/StringBuffer.h"

#include <cstdint>
#include <string>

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

// A frame whose declared size passes the image limit: refused before any of
// it is decoded.
class ImageLimitException : public TEGULAException {
public:
    ImageLimitException(std::int64_t width, std::int64_t height)
        : TEGULAException(utf16Buffer(("The frame declares " + std::to_string(width) + " \u00d7 " +
                                       std::to_string(height) + " pixels, beyond the image limit")
                                          .c_str())),
          _width(width), _height(height)
    {
    }
    std::int64_t width() const noexcept { return _width; }
    std::int64_t height() const noexcept { return _height; }

private:
    std::int64_t _width;
    std::int64_t _height;
};

// Throws a new exception of the given class with a literal message.
template <class E>
[[noreturn]] void raise(const char* message, std::int32_t code)
{
    throw new E(AsciiStringBuffer(message), code);
}

} // namespace Tegula
