#include "kvt/package/utility/DuplicateAttributeFilter.h"

#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <cstring>

namespace KVTToolkit {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isQuote(unsigned char c) { return c == '"' || c == '\''; }

bool startsWith(const unsigned char* b, std::size_t at, std::size_t count, const char* text)
{
    for (std::size_t k = 0; text[k]; ++k)
        if (at + k >= count || b[at + k] != static_cast<unsigned char>(text[k]))
            return false;
    return true;
}

// Comments, processing instructions and CDATA sections hold free text, where
// an apostrophe or an "=" means nothing. For one that begins at the "<" at
// position at, the position of its last byte (the last byte read when it does
// not end in this read); otherwise at itself.
std::size_t endOfFreeText(const unsigned char* b, std::size_t at, std::size_t count)
{
    static const char* const forms[][2] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& form : forms) {
        if (!startsWith(b, at, count, form[0]))
            continue;
        for (std::size_t i = at + std::strlen(form[0]); i < count; ++i)
            if (startsWith(b, i, count, form[1]))
                return i + std::strlen(form[1]) - 1;
        return count - 1;
    }
    return at;
}

} // namespace

KVTDuplicateAttributeFilter::KVTDuplicateAttributeFilter(KVTCore::KVTInputStream* source, bool own)
    : KVTCore::KVTBufferInputStream(source, own)
{
}

// One pass over the bytes just read. Every tag is examined within this read
// only: a tag split between two reads is filtered in its first part.
std::size_t KVTDuplicateAttributeFilter::read(void* buffer, std::size_t bytes)
{
    std::size_t count = KVTCore::KVTBufferInputStream::read(buffer, bytes);
    if (count == 0)
        return 0;

    auto* b = static_cast<unsigned char*>(buffer);
    KVTCore::KVTStringKeySkipList<bool> seen;
    bool inTag = false;
    bool blanking = false;      // a repeated attribute is being overwritten
    bool unquotedValue = false; // ... and its value has no quotation marks
    unsigned char quote = 0;    // the quotation mark of the value we are in
    std::size_t nameStart = 0;
    bool inName = false;        // a word has started and not ended

    for (std::size_t i = 0; i < count; ++i) {
        unsigned char c = b[i];
        if (!inTag) {
            if (c == '<') {
                std::size_t end = endOfFreeText(b, i, count);
                if (end != i) {
                    i = end;
                    continue;
                }
                inTag = true;
                inName = false;
            }
            continue;
        }
        if (quote) {
            // Inside a value nothing is structure; a blanked value ends at
            // its closing mark, which goes too.
            if (blanking)
                b[i] = ' ';
            if (c == quote) {
                quote = 0;
                blanking = false;
            }
            continue;
        }
        if (c == '>') {
            inTag = false;
            blanking = false;
            inName = false;
            seen.clear();
            continue;
        }
        if (blanking) {
            if (isQuote(c) && !unquotedValue) {
                quote = c;
                b[i] = ' ';
            } else if (isSpace(c)) {
                if (unquotedValue)
                    blanking = false;
            } else if (c == '/' && unquotedValue) {
                blanking = false;
            } else {
                unquotedValue = true;
                b[i] = ' ';
            }
            continue;
        }
        if (isQuote(c)) {
            quote = c;
            inName = false;
        } else if (isSpace(c)) {
            inName = false;
        } else if (c == '=') {
            if (inName && i > nameStart) {
                KVTCore::KVTString name;
                name.assign(reinterpret_cast<const char*>(b + nameStart), i - nameStart);
                if (seen.find(name)) {
                    for (std::size_t j = nameStart; j <= i; ++j)
                        b[j] = ' ';
                    blanking = true;
                    unquotedValue = false;
                } else {
                    seen.insert(name, true, false);
                }
            }
            inName = false;
        } else if (!inName) {
            inName = true;
            nameStart = i;
        }
    }
    return count;
}

} // namespace KVTToolkit
