#pragma once

#include "kvt/presentation/q3d/StreamAccumulator.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Keys name the objects of a scene; -1 is no key.
using Q3DKey = std::int64_t;

// Stand-in for the part of the Q3D stream toolkit that record handlers use:
// the accumulator with the toolkit's block handling, the versions and
// options of the streams read and written, the current key, the logging
// state, the error report and tagging. The toolkit proper (opening streams,
// dispatching opcodes) belongs to the module that reads Q3D streams.
//
// Compression is zlib's standard format (deflateInit/inflateInit: zlib
// header and Adler-32 trailer), switched on between records through the
// accumulator.
//
// One thread at a time.
class Q3DStreamToolkit {
public:
    // The newest stream version the handlers know.
    static constexpr int CurrentVersion = 1305;

    // Where Tag put a key: the byte count written when the tagged record's
    // opcode went out.
    struct TagEntry {
        Q3DKey key;
        std::uint64_t offset;
    };

    Q3DStreamToolkit();
    Q3DStreamToolkit(const Q3DStreamToolkit&) = delete;
    Q3DStreamToolkit& operator=(const Q3DStreamToolkit&) = delete;

    Q3DStreamAccumulator& accumulator() { return _accumulator; }

    // Reading: appends a block to what the last read left unconsumed, so a
    // short uncompressed request finds its bytes together on the next call.
    void supply(const void* data, std::size_t size);
    std::size_t unconsumed() const { return _accumulator.remaining(); }
    // Writing: the next output block; outputUsed counts what went into it.
    void setOutput(void* block, std::size_t size);
    std::size_t outputUsed() const { return _outputSize - _accumulator.remaining(); }

    int readVersion() const { return _readVersion; }
    void setReadVersion(int version) { _readVersion = version; }
    int writeVersion() const { return _writeVersion; }
    void setWriteVersion(int version) { _writeVersion = version; }
    // Read option 0x01: report an unimplemented Execute.
    std::uint32_t readOptions() const { return _readOptions; }
    void setReadOptions(std::uint32_t options) { _readOptions = options; }
    // Write option 0x20: tag every cutting-plane record.
    std::uint32_t writeOptions() const { return _writeOptions; }
    void setWriteOptions(std::uint32_t options) { _writeOptions = options; }

    // The current key lives where the slot points: the toolkit's own place
    // unless a caller points it at its own (null goes back to the own one).
    Q3DKey currentKey() const { return *_keySlot; }
    void setCurrentKey(Q3DKey key) { *_keySlot = key; }
    void setCurrentKeySlot(Q3DKey* slot) { _keySlot = slot != nullptr ? slot : &_ownKey; }
    int currentKeyCompanion() const { return _keyCompanion; }
    void setCurrentKeyCompanion(int value) { _keyCompanion = value; }

    // Logging: the file is not owned. Log option 0x01 writes sequence numbers.
    bool logging() const { return _logging; }
    void setLogging(bool on) { _logging = on; }
    std::uint32_t logOptions() const { return _logOptions; }
    void setLogOptions(std::uint32_t options) { _logOptions = options; }
    std::FILE* logFile() const { return _logFile; }
    void setLogFile(std::FILE* file) { _logFile = file; }
    int logColumn() const { return _logColumn; }
    void setLogColumn(int column) { _logColumn = column; }
    int opcodeSequence() const { return _opcodeSequence; }
    void setOpcodeSequence(int sequence) { _opcodeSequence = sequence; }
    std::int64_t objectCount() const { return _objectCount; }
    void setObjectCount(std::int64_t count) { _objectCount = count; }
    // Called as an opcode goes out, so Tag knows where its record begins.
    void markRecordStart() { _recordStart = _accumulator.totalWritten(); }

    // Records the failure (message may be null) and answers Failed.
    int Error(const char* message);
    int errorCount() const { return _errorCount; }
    const std::string& lastError() const { return _lastError; }

    // Tags the record just written with key, -1 meaning the current key.
    // Without any key the tag is refused through Error.
    int Tag(Q3DKey key);
    const std::vector<TagEntry>& tags() const { return _tags; }

private:
    Q3DStreamAccumulator _accumulator;
    std::vector<unsigned char> _input;
    std::size_t _outputSize = 0;
    int _readVersion = CurrentVersion;
    int _writeVersion = CurrentVersion;
    std::uint32_t _readOptions = 0;
    std::uint32_t _writeOptions = 0;
    Q3DKey _ownKey = -1;
    Q3DKey* _keySlot = &_ownKey;
    int _keyCompanion = 0;
    bool _logging = false;
    std::uint32_t _logOptions = 0;
    std::FILE* _logFile = nullptr;
    int _logColumn = 0;
    int _opcodeSequence = 0;
    std::int64_t _objectCount = 0;
    std::uint64_t _recordStart = 0;
    int _errorCount = 0;
    std::string _lastError;
    std::vector<TagEntry> _tags;
};
