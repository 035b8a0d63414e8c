#pragma once

#include <cstdint>
#include <string>

namespace Tegula {

// Encodings of a StringBuffer. The ANSI code page of this platform is UTF-8,
// so 0, 1 and 4 all hold UTF-8 bytes; 2 and 3 hold UTF-16 little-endian.
enum StringEncoding : std::int32_t {
    EncodingAnsi = 0,
    EncodingUtf8 = 1,
    EncodingUtf16 = 2,
    EncodingUtf16Alt = 3,
    EncodingMultibyte = 4,
};

// An owned run of bytes tagged with its encoding. A failed allocation leaves
// the buffer empty (length 0, no bytes) and raises nothing.
class StringBuffer {
public:
    StringBuffer() noexcept = default;
    StringBuffer(std::int32_t byteLength, const void* bytes, std::int32_t encoding) noexcept;
    StringBuffer(const StringBuffer& other) noexcept;
    virtual ~StringBuffer();

    virtual const unsigned char* data() const noexcept { return _bytes; }
    virtual std::int32_t byteLength() const noexcept { return _length; }
    virtual std::int32_t encoding() const noexcept { return _encoding; }
    virtual StringBuffer& set(std::int32_t byteLength, const void* bytes, std::int32_t encoding) noexcept;
    virtual StringBuffer& operator=(const StringBuffer& other) noexcept;
    virtual bool isEmpty() const noexcept;

    // Writable bytes for a caller that sized the buffer with set(n, nullptr, e).
    unsigned char* mutableData() noexcept { return _bytes; }

    bool operator==(const StringBuffer& other) const noexcept;

    static std::int32_t byteLength(const void* text, std::int32_t encoding) noexcept;
    // Re-encodes through the session's run time (a session-less process uses
    // the platform's conversion directly).
    static void convert(const StringBuffer& source, StringBuffer& target, std::int32_t encoding);

private:
    std::int32_t _length = 0;
    unsigned char* _bytes = nullptr;
    std::int32_t _encoding = EncodingAnsi;
};

class AsciiStringBuffer : public StringBuffer {
public:
    explicit AsciiStringBuffer(const char* text) noexcept;
    virtual AsciiStringBuffer& assign(const char* text) noexcept;
};

// Names a file: a path and a kind (0 a local path, the only kind opened).
class FileSpecifier {
public:
    FileSpecifier() noexcept = default;
    FileSpecifier(const StringBuffer& path, std::int32_t kind) noexcept;
    FileSpecifier(const FileSpecifier& other) noexcept;
    virtual ~FileSpecifier() = default;

    virtual std::int32_t kind() const noexcept { return _kind; }
    virtual const StringBuffer& path() const noexcept { return _path; }
    virtual FileSpecifier& operator=(const FileSpecifier& other) noexcept;
    virtual bool operator==(const FileSpecifier& other) const noexcept;
    virtual bool operator!=(const FileSpecifier& other) const noexcept { return !(*this == other); }
    virtual StringBuffer& set(const StringBuffer& path, std::int32_t kind) noexcept;

private:
    StringBuffer _path;
    std::int32_t _kind = 1;
};

// Exact UTF-8 / UTF-16 conversion. Invalid sequences become U+FFFD; nothing
// is read past the given length; conversion stops at the first zero.
std::u16string utf8ToUtf16(const unsigned char* text, std::size_t length);
std::string utf16ToUtf8(const char16_t* text, std::size_t units);

// The text of a buffer as UTF-8 (up to its first zero, within its length).
std::string toUtf8(const StringBuffer& text);
// The text of a buffer as UTF-16 (up to its first zero, within its length).
std::u16string toUtf16Text(const StringBuffer& text);
// A UTF-16 buffer (encoding 2) holding the text and its terminator.
StringBuffer utf16Buffer(const std::u16string& text);
StringBuffer utf16Buffer(const char* utf8);

// File names are bytes. A path buffer carries any byte string through
// UTF-16 and back unchanged: well-formed UTF-8 decodes as usual, every other
// byte b becomes the lone unit U+DC00 + b, and such a unit (U+DC80..U+DCFF)
// is written back as the byte (the core library's file-name rule).
StringBuffer pathBuffer(const std::string& bytes);
std::string pathBytes(const StringBuffer& path);

// The bytes of the path the system opens for a specifier: false unless the
// kind is 0 and the path is not empty.
bool systemPath(const FileSpecifier& file, std::string& path);
// A kind-0 specifier of a path's bytes, held as UTF-16.
FileSpecifier localFile(const std::string& bytes);

} // namespace Tegula
