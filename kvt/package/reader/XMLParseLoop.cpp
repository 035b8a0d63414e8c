#define KVT_SOURCE_UNIT L"kvt/package/reader/XMLParseLoop"

#include "kvt/package/reader/XMLParseLoop.h"

#include "kvt/package/Property.h"
#include "kvt/package/reader/XMLCallback.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/posix/Rpc.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace KVTToolkit {

namespace {

const char* const kvtParseFunction = "KVTToolkit::KVTXMLParseLoop::parse";

// What the expat handlers share. An exception of the callback is kept here
// and the parser stopped, so that nothing unwinds through expat.
struct ParseContext {
    KVTXMLCallback* callback;
    XML_Parser parser;
    std::exception_ptr failure;
};

template <typename Call>
void forward(void* data, Call&& call) noexcept
{
    auto* context = static_cast<ParseContext*>(data);
    if (context->failure)
        return;
    try {
        call(*context->callback);
    } catch (...) {
        context->failure = std::current_exception();
        XML_StopParser(context->parser, XML_FALSE);
    }
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    forward(data, [&](KVTXMLCallback& c) { c.notifyStartElement(name, attributes); });
}

void XMLCALL endElement(void* data, const XML_Char* name)
{
    forward(data, [&](KVTXMLCallback& c) { c.notifyEndElement(name); });
}

void XMLCALL characterData(void* data, const XML_Char* text, int length)
{
    forward(data, [&](KVTXMLCallback& c) { c.notifyCharacterData(text, length); });
}

// Frees the parser however the parse ends.
struct ParserHolder {
    XML_Parser parser;
    ~ParserHolder() { XML_ParserFree(parser); }
};

// The first two bytes of a document in UTF-16, with or without a byte order
// mark: a UTF-16 document must keep its zero bytes.
bool looksLikeUTF16(const unsigned char* first, std::size_t count)
{
    if (count < 2)
        return false;
    unsigned a = first[0], b = first[1];
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == '<' && b == 0) ||
           (a == 0 && b == '<');
}

// The Unicode value of each byte of a single-byte encoding the C library's
// converter knows (-1 for a byte it refuses). False for names that are no
// plain encoding name, for encodings it does not know, and for any encoding
// that is not one byte a character (multi-byte and stateful ones).
bool singleByteMap(const char* name, int map[256])
{
    const std::size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || length > 40)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '-' || c == '_' || c == '.' || c == ':' || c == '+'))
            return false; // "//" would ask the converter for more than a table
    }
    iconv_t converter = iconv_open("UTF-32LE", name);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::unique_ptr<void, int (*)(iconv_t)> closer(converter, iconv_close);
    for (int byte = 0; byte < 256; ++byte) {
        char in = static_cast<char>(byte);
        char out[16];
        char* inPointer = &in;
        char* outPointer = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno != EILSEQ)
                return false; // the start of a longer sequence
            map[byte] = -1;
            continue;
        }
        // Some converters hold a character back until they know the next.
        if (iconv(converter, nullptr, nullptr, &outPointer, &outLeft) == static_cast<std::size_t>(-1))
            return false;
        const std::size_t produced = sizeof out - outLeft;
        if (produced != 4)
            return false; // nothing (a shift) or more than one character
        const auto* u = reinterpret_cast<const unsigned char*>(out);
        const std::uint32_t code = u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t(u[3]) << 24);
        map[byte] = code <= 0x10FFFF ? static_cast<int>(code) : -1;
    }
    return true;
}

// Documents that declare a single-byte encoding expat lacks (the
// windows-125x code pages above all) are read through the C library's
// tables; for others expat reports "unknown encoding".
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) noexcept
{
    if (!singleByteMap(name, info->map))
        return XML_STATUS_ERROR;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Raises the parse's failure, if it failed.
void check(ParseContext& context, XML_Status status)
{
    if (status != XML_STATUS_ERROR)
        return;
    if (context.failure)
        std::rethrow_exception(context.failure);
    KVTCore::KVTString message(XML_ErrorString(XML_GetErrorCode(context.parser)));
    char line[32];
    std::snprintf(line, sizeof line, " [line: %lu]",
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(context.parser)));
    message.append(line);
    KVT_THROW(KVTIOException, message, kvtParseFunction);
}

// The work buffer, grown when a token outlasts a block.
class WorkBuffer {
public:
    unsigned char* get(std::size_t bytes)
    {
        if (bytes > _capacity) {
            std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[bytes]);
            if (!grown)
                KVT_THROW(KVTMemoryException, L"Failed to allocate work buffer", kvtParseFunction);
            _block = std::move(grown);
            _capacity = bytes;
        }
        return _block.get();
    }

private:
    std::unique_ptr<unsigned char[]> _block;
    std::size_t _capacity = 0;
};

// Hands the document to expat. A zero byte that ends the stream (a C string
// written out with its terminator) is no part of the document, nor are the
// two of a UTF-16 terminator: zero bytes that end a block are held until
// the next block shows whether the stream goes on.
class Feeder {
public:
    explicit Feeder(ParseContext& context) : _context(context) {}

    // Zero bytes of earlier blocks wait to be handed over first.
    bool holding() const { return _held != 0; }

    // A block the caller read into expat's own buffer (XML_GetBuffer), which
    // spares copying it; only while nothing is held.
    void blockInPlace(const unsigned char* bytes, std::size_t count)
    {
        _inPlace = true;
        block(bytes, count);
        _inPlace = false;
    }

    void block(const unsigned char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count && _headCount < 2; ++i)
            _head[_headCount++] = bytes[i];
        _total += count;
        std::size_t zeros = 0;
        while (zeros < count && zeros < 2 && bytes[count - 1 - zeros] == 0)
            ++zeros;
        if (zeros == count && _held + zeros <= 2) {
            _held += zeros;
            return;
        }
        _releaseHeld(_held + zeros > 2 && zeros == count ? _held + zeros - 2 : _held);
        if (zeros == count) {
            _held = 2;
            return;
        }
        feed(_context, bytes, count - zeros, false);
        _held = zeros;
    }

    void end()
    {
        _releaseHeld(_held - _dropAtEnd());
        feed(_context, nullptr, 0, true);
    }

    // The whole document, read into expat's own buffer before anything was
    // handed over, given to expat as the end: expat keeps line positions by
    // counting through every block but the last, so one last block spares
    // that count (lines are found where asked). The same bytes as block
    // and end.
    void whole(const unsigned char* bytes, std::size_t count)
    {
        std::size_t zeros = 0;
        while (zeros < count && zeros < 2 && bytes[count - 1 - zeros] == 0)
            ++zeros;
        if (zeros == count) {
            blockInPlace(bytes, count);
            end();
            return;
        }
        for (std::size_t i = 0; i < count && _headCount < 2; ++i)
            _head[_headCount++] = bytes[i];
        _total = count;
        _held = zeros;
        const std::size_t drop = _dropAtEnd();
        _held = 0;
        _inPlace = true;
        feed(_context, bytes, count - drop, true);
        _inPlace = false;
    }

    // Bytes handed to expat so far.
    std::uint64_t fed() const { return _fed; }

private:
    // The held zero bytes that end the stream and are no part of it.
    std::size_t _dropAtEnd() const
    {
        if (looksLikeUTF16(_head, _headCount) && _total % 2 == 0)
            return _held == 2 ? 2 : 0; // one zero unit
        return _held > 0 ? 1 : 0;
    }
    void _releaseHeld(std::size_t n)
    {
        static const unsigned char zeros[2] = {0, 0};
        if (n > 0)
            feed(_context, zeros, n, false);
        _held = 0;
    }
    void feed(ParseContext& context, const unsigned char* bytes, std::size_t count, bool final)
    {
        if (_inPlace)
            check(context, XML_ParseBuffer(context.parser, static_cast<int>(count), final ? XML_TRUE : XML_FALSE));
        else
            check(context, XML_Parse(context.parser, reinterpret_cast<const char*>(bytes), static_cast<int>(count),
                                     final ? XML_TRUE : XML_FALSE));
        _fed += count;
    }

    ParseContext& _context;
    unsigned char _head[2] = {0, 0};
    std::size_t _headCount = 0;
    std::uint64_t _total = 0;
    std::uint64_t _fed = 0;
    std::size_t _held = 0;
    bool _inPlace = false;
};

} // namespace

void KVTXMLParseLoop::parse(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                            bool withCharacterData, unsigned blockBytes)
{
    _parse(callback, stream, withCharacterData, blockBytes, false);
}

void KVTXMLParseLoop::parseWhole(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                                 bool withCharacterData)
{
    _parse(callback, stream, withCharacterData, BlockBytes, true);
}

void KVTXMLParseLoop::_parse(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                             bool withCharacterData, unsigned blockBytes, bool whole)
{
    if (blockBytes == 0 || blockBytes > BlockBytes)
        blockBytes = BlockBytes;
    WorkBuffer buffer;
    // A document's properties name the same few keys over and over: the
    // parse holds the ones it read, and each property takes its key with
    // no lock.
    const KVTProperty::ReadScope keys;

    ParserHolder holder{XML_ParserCreate(nullptr)};
    if (!holder.parser)
        KVT_THROW(KVTMemoryException, L"Failed to allocate XML parser", kvtParseFunction);
    // The hash salt from the process's seeded generator: expat would ask
    // the kernel for one at every parser, that is at every document read.
    unsigned long salt = 0;
    if (KVTCore::KVTRpc::DrawRandom(reinterpret_cast<unsigned char*>(&salt), sizeof salt))
        XML_SetHashSalt(holder.parser, salt);
    ParseContext context{&callback, holder.parser, nullptr};
    XML_SetUserData(holder.parser, &context);
    XML_SetElementHandler(holder.parser, startElement, endElement);
    if (withCharacterData)
        XML_SetCharacterDataHandler(holder.parser, characterData);
    XML_SetUnknownEncodingHandler(holder.parser, unknownEncoding, nullptr);

    // The callback can tell the line of what it is given, until the parse
    // ends (a parse within the parse restores the outer one's).
    struct LineSource {
        KVTXMLCallback& callback;
        const void* source;
        std::uint64_t (*lineOf)(const void*);
        ~LineSource()
        {
            callback._lineSource = source;
            callback._lineOf = lineOf;
        }
    } lineSource{callback, callback._lineSource, callback._lineOf};
    callback._lineSource = holder.parser;
    callback._lineOf = [](const void* parser) -> std::uint64_t {
        return XML_GetCurrentLineNumber(static_cast<XML_Parser>(const_cast<void*>(parser)));
    };

    // The filter lets go of the caller's stream however the parse ends.
    struct FilterHolder {
        KVTCore::KVTBufferInputStream* filter;
        ~FilterHolder()
        {
            if (filter)
                filter->attach(nullptr, false);
        }
    } filterHolder{callback.streamFilter()};
    KVTCore::KVTInputStream* source = &stream;
    if (filterHolder.filter) {
        filterHolder.filter->attach(&stream, false);
        source = filterHolder.filter;
    }

    // Expat scans a token that a block leaves unfinished again from its
    // start with every block, so a huge token read in small blocks costs
    // quadratic time. When a block brings no progress past such a token,
    // the next one is GrowthFactor times as large (up to what is left of
    // the document), which keeps the total work linear: the scans again
    // add up to a third of the token.
    constexpr std::size_t largestBlock = INT_MAX / 2;
    std::size_t readSize = blockBytes;
    XML_Index consumed = 0;
    Feeder feeder(context);
    const std::size_t wholeBytes = whole ? WholeBytes : blockBytes;
    bool tryWhole = true;
    while (std::size_t left = source->available()) {
        // Blocks go straight into expat's buffer unless zero bytes wait.
        const bool inPlace = !feeder.holding();
        // A document that fits in one block is read whole as well: the same
        // memory as the block, and no count of its lines.
        if (tryWhole && inPlace && feeder.fed() == 0 && left <= wholeBytes) {
            tryWhole = false; // one try: a stream that goes on past its size is read in blocks
            auto* block = static_cast<unsigned char*>(XML_GetBuffer(holder.parser, static_cast<int>(left)));
            if (!block)
                KVT_THROW(KVTMemoryException, L"Failed to allocate work buffer", kvtParseFunction);
            std::size_t count = 0;
            while (count < left) {
                const std::size_t got = std::min(source->read(block + count, left - count), left - count);
                if (got == 0)
                    break;
                count += got;
            }
            if (count == left && source->available() == 0) {
                feeder.whole(block, count);
                return;
            }
            if (count > 0) {
                feeder.blockInPlace(block, count);
                continue;
            }
        }
        auto* block = static_cast<unsigned char*>(inPlace ? XML_GetBuffer(holder.parser, static_cast<int>(readSize))
                                                          : buffer.get(readSize));
        if (!block)
            KVT_THROW(KVTMemoryException, L"Failed to allocate work buffer", kvtParseFunction);
        std::size_t count = std::min(source->read(block, readSize), readSize);
        if (count == 0)
            KVT_THROW(KVTIOException, L"XML document stream ended before its announced size",
                      kvtParseFunction);
        if (inPlace)
            feeder.blockInPlace(block, count);
        else
            feeder.block(block, count);

        const XML_Index now = XML_GetCurrentByteIndex(holder.parser);
        const std::uint64_t pending = now >= 0 ? feeder.fed() - static_cast<std::uint64_t>(now) : 0;
        if (now >= 0 && now == consumed && pending > 0) {
            const std::size_t rest = left > count ? left - count : 0;
            const std::uint64_t cap = std::max<std::uint64_t>(blockBytes, pending + rest);
            readSize = static_cast<std::size_t>(
                std::min<std::uint64_t>({std::uint64_t(readSize) * GrowthFactor, cap, largestBlock}));
        } else {
            readSize = blockBytes;
        }
        if (now >= 0)
            consumed = now;
    }
    feeder.end();
}

} // namespace KVTToolkit
