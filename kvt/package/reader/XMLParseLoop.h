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

    // Parses the whole stream into the callback, in blocks of BlockBytes (a
    // document that fits in one, as it tells its size, in one piece: the
    // parser then counts lines only where asked). Without characterData only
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

    // Largest document parseWhole reads in one piece.
    static constexpr unsigned WholeBytes = 64u << 20;

    // As parse, for a document whose text may stay in memory beside what
    // is built of it: when the stream tells its size (up to WholeBytes) it
    // is read whole and parsed in one piece, which spares the parser
    // counting lines through every block (the same lines are reported). A
    // failure of the stream then comes before any event.
    static void parseWhole(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                           bool characterData = true);

private:
    static void _parse(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream,
                       bool characterData, unsigned blockBytes, bool whole);
};

} // namespace KVTToolkit
