/*
 * Forwards a loader's configuration and its load to one implementation, which the chosen open
 * creates: sequential for a stream, random access for a file. That pointer doubles as the state:
 * while it is null, configuring or loading throws, and once it is set, a further open throws. The
 * implementation gets the loader itself, on which it sends its messages.
 */
#include "kvtapp/Loader.h"

#include "kvtapp/loaders/RandomAccessLoaderImpl.h"
#include "kvtapp/loaders/SequentialLoaderImpl.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Stream.h"

#include <utility>
#include <new>

#define KVT_SOURCE_UNIT L"kvtapp/Loader"

namespace KVTApplicationFramework {

KVTAppLoader::Impl::Impl(KVTAppLoader* loader, KVTCore::KVTInputStream* stream) noexcept
    : _loader(loader), _stream(stream), _file(nullptr)
{
}

KVTAppLoader::Impl::Impl(KVTAppLoader* loader, KVTCore::KVTFile* file) noexcept
    : _loader(loader), _stream(nullptr), _file(file)
{
}

KVTAppLoader::~KVTAppLoader()
{
    // The implementation first: it may still stand on the stream.
    delete _impl;
    if (_ownsStream)
        delete _stream;
}

void KVTAppLoader::_refuseSecondOpen(const char* function) const
{
    // Nothing resets the pointer before destruction, so a loader serves one package; an open that
    // threw leaves it null, and another may follow.
    if (_impl)
        KVT_THROW(KVTUnexpectedException, L"Loader already initialized", function);
}

void KVTAppLoader::open(KVTCore::KVTInputStream* stream, bool ownsStream)
{
    const char* const function = "KVTApplicationFramework::KVTAppLoader::open";
    _refuseSecondOpen(function);
    if (!stream)
        KVT_THROW(KVTInvalidArgumentException, L"No stream provided", function);
    try {
        _impl = new KVTAppSequentialLoaderImpl(this, stream);
    } catch (const std::bad_alloc&) {
        // Memory running out inside the implementation's constructor ends here too; other
        // exceptions pass out unchanged.
        KVT_THROW(KVTMemoryException, L"Failed to allocate loader", function);
    }
    // Taken over only after construction succeeded: if open throws, the stream is still the
    // caller's to delete, even with ownsStream true.
    _stream = stream;
    _ownsStream = ownsStream;
}

void KVTAppLoader::open(KVTCore::KVTFile& file, KVTCore::tKVTOwnedBufferList* index)
{
    const char* const function = "KVTApplicationFramework::KVTAppLoader::open";
    _refuseSecondOpen(function);
    try {
        _impl = new KVTAppRandomAccessLoaderImpl(this, &file, index);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate loader", function);
    }
}

void KVTAppLoader::setSectionsLastFirst(std::function<bool()> ask)
{
    // Nothing is stored for a later open, so a call made too early throws instead of being lost.
    if (!_impl)
        KVT_THROW(KVTUnexpectedException, L"Loader not initialized",
                  "KVTApplicationFramework::KVTAppLoader::setSectionsLastFirst");
    _impl->setSectionsLastFirst(std::move(ask));
}

KVTToolkit::KVTSection::Factory*
KVTAppLoader::addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory)
{
    if (!_impl)
        KVT_THROW(KVTUnexpectedException, L"Loader not initialized",
                  "KVTApplicationFramework::KVTAppLoader::addToolkitSectionFactory");
    return _impl->addToolkitSectionFactory(factory);
}

bool KVTAppLoader::load()
{
    if (!_impl)
        KVT_THROW(KVTUnexpectedException, L"Loader not initialized",
                  "KVTApplicationFramework::KVTAppLoader::load");
    return _impl->load();
}

} // namespace KVTApplicationFramework
