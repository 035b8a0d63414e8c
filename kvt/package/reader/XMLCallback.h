#pragma once

#include <cstdint>

namespace KVTCore {
class KVTBufferInputStream;
}

namespace KVTToolkit {

// Receives the events of one XML document from the parse loop. Names and
// values are the parser's zero-terminated UTF-8 text, valid only during the
// call; an attribute list alternates name and value and ends with a null name.
class KVTXMLCallback {
public:
    KVTXMLCallback() = default;
    KVTXMLCallback(const KVTXMLCallback&) = delete;
    KVTXMLCallback& operator=(const KVTXMLCallback&) = delete;
    virtual ~KVTXMLCallback();

    virtual void notifyStartElement(const char* name, const char** attributes) = 0;
    virtual void notifyEndElement(const char* name) = 0;
    virtual void notifyStartNamespace(const char* prefix, const char* uri) = 0;
    virtual void notifyEndNamespace(const char* prefix) = 0;
    virtual void notifyCharacterData(const char* data, std::int32_t length) = 0;

    // Number of elements currently open; readers raise it at the end of their
    // start handler and lower it at the start of their end handler.
    std::uint32_t depth() const { return _depth; }

    // A filter the parse loop reads every document of this callback through.
    // A filter owned before is deleted when it is replaced.
    void setStreamFilter(KVTCore::KVTBufferInputStream* filter, bool own);
    KVTCore::KVTBufferInputStream* streamFilter() const { return _streamFilter; }

    // The line of the element being delivered (the line of its start tag in
    // notifyStartElement), while the parse loop drives this callback; 0
    // outside a parse. Computed on request: readers ask only to report one.
    std::uint64_t currentLine() const;

protected:
    std::uint32_t _depth = 0;

private:
    friend class KVTXMLParseLoop;

    const void* _lineSource = nullptr;
    std::uint64_t (*_lineOf)(const void* source) = nullptr;

    KVTCore::KVTBufferInputStream* _streamFilter = nullptr;
    bool _ownsStreamFilter = false;
};

} // namespace KVTToolkit
