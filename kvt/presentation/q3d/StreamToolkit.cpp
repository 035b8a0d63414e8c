/*
 * Joins the blocks handed to the accumulator and keeps the error count and the tags. Reading goes
 * through supply, writing through setOutput, and both rest on the accumulator's count of remaining
 * bytes.
 */
#include "kvt/presentation/q3d/StreamToolkit.h"

Q3DStreamToolkit::Q3DStreamToolkit() = default;

void Q3DStreamToolkit::supply(const void* data, std::size_t size)
{
    const std::size_t left = _accumulator.remaining();
    // With 10 bytes held and 3 unread, a block of 5 leaves 8: the 3 old ones, then the new.
    if (left != 0 && !_input.empty())
        _input.erase(_input.begin(), _input.end() - static_cast<std::ptrdiff_t>(left));
    else
        _input.clear();
    const auto* bytes = static_cast<const unsigned char*>(data);
    _input.insert(_input.end(), bytes, bytes + size);
    // Inserting may move the vector's storage, so the accumulator gets the address again.
    _accumulator.setInput(_input.data(), _input.size());
}

void Q3DStreamToolkit::setOutput(void* block, std::size_t size)
{
    // From here remaining() counts free output space, which a later supply must not take for
    // unread input.
    _input.clear();
    _outputSize = block != nullptr ? size : 0;
    _accumulator.setOutput(static_cast<unsigned char*>(block), size);
}

int Q3DStreamToolkit::Error(const char* message)
{
    ++_errorCount;
    _lastError = message != nullptr ? message : "";
    return Q3DStatus::Failed;
}

int Q3DStreamToolkit::Tag(Q3DKey key)
{
    if (key == -1)
        key = currentKey();
    if (key == -1)
        return Error("No key to tag the record with");
    _tags.push_back({key, _recordStart});
    return Q3DStatus::Done;
}
