#pragma once

namespace KVTCore {
class KVTInputStream;
}

namespace KVTToolkit {

class KVTXMLCallback;

// Feeds one XML document, block by block, from a stream into a callback.
class KVTXMLParseLoop {
public:
    // Bytes read from the stream per block.
    static constexpr unsigned BlockBytes = 16384;
    // How much larger each next block is while one token outlasts them.
    static constexpr unsigned GrowthFactor = 4;

    // Parses the whole stream into the callback. Without characterData only
    // the element events are delivered. The stream stays the caller's.
    // A malformed or truncated document raises KVTIOException with the
    // parser's text and " [line: N]"; an exception of the callback or the
    // stream reaches the caller unchanged.
    static void parse(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                      bool characterData = true)
    {
        parse(callback, stream, characterData, BlockBytes);
    }

    // As above with a smaller block size (1 to BlockBytes), so that tests and
    // the fuzzer can split documents anywhere.
    static void parse(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                      bool characterData, unsigned blockBytes);
};

} // namespace KVTToolkit
