static const wchar_t* const kvtSourceUnit = L"kvt/package/reader/XMLParseLoop";

#include "kvt/package/reader/XMLParseLoop.h"

#include "kvt/package/reader/XMLCallback.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/String.h"

#include <expat.h>

#include <cstdio>
#include <exception>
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

void feed(ParseContext& context, const char* bytes, std::size_t count, bool final)
{
    if (XML_Parse(context.parser, bytes, static_cast<int>(count), final ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_ERROR)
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

} // namespace

void KVTXMLParseLoop::parse(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                            bool withCharacterData, unsigned blockBytes)
{
    if (blockBytes == 0 || blockBytes > BlockBytes)
        blockBytes = BlockBytes;
    KVTCore::KVTPointer<unsigned char> buffer(new (std::nothrow) unsigned char[BlockBytes], true);
    if (!buffer.get())
        KVT_THROW(KVTMemoryException, L"Failed to allocate work buffer", kvtParseFunction);

    ParserHolder holder{XML_ParserCreate(nullptr)};
    if (!holder.parser)
        KVT_THROW(KVTMemoryException, L"Failed to allocate XML parser", kvtParseFunction);
    ParseContext context{&callback, holder.parser, nullptr};
    XML_SetUserData(holder.parser, &context);
    XML_SetElementHandler(holder.parser, startElement, endElement);
    if (withCharacterData)
        XML_SetCharacterDataHandler(holder.parser, characterData);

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

    unsigned char* block = buffer.get();
    unsigned char head[2];
    std::size_t headCount = 0;
    std::size_t total = 0;
    while (source->available() > 0) {
        std::size_t count = source->read(block, blockBytes);
        if (count == 0)
            KVT_THROW(KVTIOException, L"XML document stream ended before its announced size",
                      kvtParseFunction);
        for (std::size_t i = 0; i < count && headCount < 2; ++i)
            head[headCount++] = block[i];
        total += count;
        // A zero byte that ends the stream (a C string written out with its
        // terminator) is not part of the document; in UTF-16 it is.
        if (block[count - 1] == 0 && source->available() == 0 &&
            (!looksLikeUTF16(head, headCount) || total % 2 != 0))
            --count;
        feed(context, reinterpret_cast<const char*>(block), count, false);
    }
    feed(context, nullptr, 0, true);
}

} // namespace KVTToolkit
