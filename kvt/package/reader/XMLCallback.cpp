/*
 * Lets a callback own or borrow its stream filter and answers line queries during a parse.
 */
#include "kvt/package/reader/XMLCallback.h"

#include "kvtcore/BufferInputStream.h"

namespace KVTToolkit {

KVTXMLCallback::~KVTXMLCallback()
{
    if (_ownsStreamFilter)
        delete _streamFilter;
}

std::uint64_t KVTXMLCallback::currentLine() const
{
    return _lineOf ? _lineOf(_lineSource) : 0;
}

void KVTXMLCallback::setStreamFilter(KVTCore::KVTBufferInputStream* filter, bool own)
{
    // Setting the same filter again keeps it and changes only the ownership.
    if (_ownsStreamFilter && _streamFilter != filter)
        delete _streamFilter;
    _streamFilter = filter;
    _ownsStreamFilter = own;
}

} // namespace KVTToolkit
