/*
 * Keeps the one process-wide session and finds the codec for a file. getOrCreateSession builds the
 * session in a fixed order: run time, combined job and paging manager, first paging file, lock.
 * The failures it handles on the way destroy the half-built session again. The constructor
 * publishes the object in gSession and the destructor withdraws it, and the free functions at the
 * end work through that pointer. Codecs are asked in the order of their registration, early ones
 * before late ones.
 */
#include "tegula/Session.h"

#include "tegula/Exception.h"
#include "tegula/FilePagingSystems.h"
#include "tegula/PagingManager.h"
#include "tegula/PixelWorkers.h"
#include "tegula/Processor.h"
#include "tegula/TiledImage.h"
#include "tegula/platform/PosixRunTime.h"

#include <cstdlib>
#include <new>

namespace Tegula {

namespace {

TEGULASession* gSession = nullptr;

constexpr char kVersionText[] = "4,0,2,0,0068,0002,Tegula,TEGULATHEBUILD";

} // namespace

TEGULASession::TEGULASession()
{
    // Published before the session is complete, so getOrCreateSession has to clear the pointer
    // again when a later step fails.
    gSession = this;
    _runTime = new (std::nothrow) PosixRunTime;
}

TEGULASession::~TEGULASession()
{
    // The file-backed systems give their kept pages back to the manager.
    delete _delayLoadPageSystem;
    delete _directReadPagingSystem;
    delete _pagingManager;
    // The session owns the context installed last; one that was replaced has gone back to the
    // caller of setIdentifyContext.
    delete _identifyContext;
    delete _lock;
    // Goes after the lock, which this run time created. _jobManager is not deleted because it is
    // the same object as _pagingManager.
    delete _runTime;
    // Frees only the table; the registered codecs and the progress monitor are not deleted here.
    delete[] _codecs;
    if (gSession == this)
        gSession = nullptr;
}

bool TEGULASession::setPagingFile(const FileSpecifier& file, std::int64_t sizeLimit)
{
    if (!_pagingManager)
        return false;
    int index = -1;
    try {
        return _pagingManager->addPagingFile(file, sizeLimit, index);
    } catch (TemporaryFilePagingSystemException* e) {
        // Exceptions are thrown as pointers, so the handler that swallows one must delete it.
        delete e;
        return false;
    }
}

int TEGULASession::setMemoryLimit(int kilobytes)
{
    if (!_jobManager)
        return 0;
    _jobManager->setReadAheadMemory(kilobytes);
    // Read back from the manager, so the caller gets the limit in force rather than an echo of its
    // argument.
    return _jobManager->readAheadMemoryKB();
}

int TEGULASession::memoryLimit() const
{
    return _jobManager ? _jobManager->readAheadMemoryKB() : 0;
}

PagingSystemInterface* TEGULASession::pagingSystem() const
{
    if (!_pagingManager)
        raise<SystemException>("Invalid Page Volume", 2);
    return _pagingManager;
}

DelayLoadPageSystem* TEGULASession::delayLoadPageSystem()
{
    // When there is no paging manager, pagingSystem() throws and the field stays null, so a later
    // call tries again.
    if (!_delayLoadPageSystem)
        _delayLoadPageSystem = new DelayLoadPageSystem(pagingSystem());
    return _delayLoadPageSystem;
}

DirectReadPagingSystem* TEGULASession::directReadPagingSystem()
{
    if (!_directReadPagingSystem)
        _directReadPagingSystem = new DirectReadPagingSystem;
    return _directReadPagingSystem;
}

bool TEGULASession::isApiVersionSupported(const FormatCodecApiVersionInterface& version) const
{
    return version.major() == 4;
}

bool TEGULASession::registerCodec(ImageFormatCodec* codec)
{
    if (!codec)
        return false;
    int major = 0, minor = 0;
    codec->apiVersion(major, minor);
    if (major != 4)
        return false;
    // The table grows by ten: with 10 of 10 entries used, the next codec moves it to 20. If the
    // allocation fails, the old table stays as it was. Duplicates are not looked for, so a codec
    // registered twice takes two places.
    if (_codecCount == _codecCapacity) {
        auto* grown = new (std::nothrow) ImageFormatCodec*[static_cast<std::size_t>(_codecCapacity) + 10];
        if (!grown)
            return false;
        for (int i = 0; i < _codecCount; ++i)
            grown[i] = _codecs[i];
        delete[] _codecs;
        _codecs = grown;
        _codecCapacity += 10;
    }
    _codecs[_codecCount++] = codec;
    return true;
}

ImageFormatCodec* TEGULASession::codecAt(int index) const
{
    return index >= 0 && index < _codecCount ? _codecs[index] : nullptr;
}

SideFileLocator* TEGULASession::setIdentifyContext(SideFileLocator* context)
{
    // Ownership changes hands both ways: the session will delete the new context, and the caller
    // receives the previous one, which may be null.
    SideFileLocator* previous = _identifyContext;
    _identifyContext = context;
    return previous;
}

int TEGULASession::setPagingOption(int value)
{
    const int previous = _pagingOption;
    _pagingOption = value;
    if (_pagingManager)
        _pagingManager->setPagingOption(value);
    return previous;
}

ProgressMonitor* TEGULASession::setProgressMonitor(ProgressMonitor* monitor)
{
    ProgressMonitor* previous = _progressMonitor;
    _progressMonitor = monitor;
    return previous;
}

void TEGULASession::setPagingMode(int mode)
{
    _images.lock();
    // Only images entered in _images count here, and the list is locked just for the count.
    const int registered = _images.count();
    _images.unlock();
    if (registered > 0)
        raise<TEGULASettingsException>("Must be called before loading any images", 0);
    _pagingMode = mode;
}

void TEGULASession::releaseSharedTiles(ImageRep* image)
{
    // Null and images of other types give a null cast and are ignored.
    auto* tiled = dynamic_cast<TiledImage*>(image);
    if (!tiled)
        return;
    // The session lock is taken before the list lock. Locals are destroyed in reverse, so the list
    // is released first, also when a detach throws.
    MutexHold hold(_lock);
    _images.lock();
    struct Unlock {
        IdList& list;
        ~Unlock() { list.unlock(); }
    } unlock{_images};
    for (std::int32_t n = 0; n < _images.count(); ++n) {
        auto* other = dynamic_cast<TiledImage*>(static_cast<ImageRep*>(_images.at(n)));
        // The pair of paging system and page set identifies shared pages. The given image is not
        // skipped, so it is detached too if it is registered.
        if (other && other->pagingSystem() == tiled->pagingSystem() && other->pageSet() == tiled->pageSet())
            other->detachFromFile();
    }
}

int TEGULASession::version(int& a, int& b, int& c, int& d, int& e) const
{
    int* fields[5] = {&a, &b, &c, &d, &e};
    const char* p = kVersionText;
    for (int* field : fields) {
        char* end = nullptr;
        *field = static_cast<int>(std::strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    return e;
}

namespace {

// A codec whose library gave up on the file's headers (JFIF's identify
// throws) has recognised its format in a damaged file: the caller gets an
// answer, never the exception.
int identifyWith(const ImageFormatCodec& codec, const FileSpecifier& file, SideFileLocator* context)
{
    try {
        return codec.identify(file, context);
    } catch (TEGULAException* e) {
        delete e;
        return Damaged;
    }
}

} // namespace

// Early codecs come first, and any answer but NotRecognised settles the search, even Damaged. Late
// codecs are then asked for Readable only, and asked again for UnsupportedVariant, so a readable
// match wins over an unsupported one whatever the order. A late codec can thus see the same file
// twice in one search.
int TEGULASession::findFormatCodec(const FileSpecifier& file, ImageFormatCodec*& codec) const
{
    codec = nullptr;
    if (_codecCount == 0)
        return NotRecognised;
    for (int i = 0; i < _codecCount; ++i) {
        if (_codecs[i]->identifiesLate())
            continue;
        const int answer = identifyWith(*_codecs[i], file, _identifyContext);
        if (answer != NotRecognised) {
            codec = _codecs[i];
            return answer;
        }
    }
    for (int i = 0; i < _codecCount; ++i) {
        if (_codecs[i]->identifiesLate() && identifyWith(*_codecs[i], file, _identifyContext) == Readable) {
            codec = _codecs[i];
            return Readable;
        }
    }
    // Without an unsupported match, the answer of the last late codec is returned and codec stays
    // null. With no late codecs that answer is NotRecognised.
    int last = NotRecognised;
    for (int i = 0; i < _codecCount; ++i) {
        if (!_codecs[i]->identifiesLate())
            continue;
        last = identifyWith(*_codecs[i], file, _identifyContext);
        if (last == UnsupportedVariant) {
            codec = _codecs[i];
            return UnsupportedVariant;
        }
    }
    return last;
}

TEGULASession* getOrCreateSession(const FileSpecifier& pageFile, std::int64_t pagingFileLimit)
{
    if (gSession)
        return gSession;
    auto* session = new (std::nothrow) TEGULASession;
    if (!session)
        return nullptr;
    // Works at every stage of the build, because members not yet made are null and deleting null
    // does nothing.
    auto fail = [&] {
        delete session;
        gSession = nullptr;
    };
    if (!session->_runTime) {
        fail();
        return nullptr;
    }
    session->_jobManager = createPagingAndJobManager();
    // Both fields point to one object, seen as job manager and as paging manager; a null result
    // stays null through the cast and is caught below.
    session->_pagingManager = static_cast<TemporaryPagingAndJobManager*>(session->_jobManager);
    if (!session->_pagingManager) {
        fail();
        return nullptr;
    }
    int index = -1;
    try {
        session->_pagingManager->addPagingFile(pageFile, 0, index);
    } catch (TemporaryFilePagingSystemException* e) {
        // The code is read before the exception is deleted, and the session is torn down before
        // the new throw, so no half-built session stays global. Reasons 0, 1 and 2 become 1, 3 and
        // 9; others become 10.
        const std::int32_t reason = e->code();
        delete e;
        fail();
        raise<FileIOException>("Unable to create temporary file",
                               reason == 0 ? 1 : reason == 1 ? 3 : reason == 2 ? 9 : 10);
    }
    // The file was added with a limit of 0; a zero or negative argument leaves it at that.
    if (pagingFileLimit > 0)
        session->_pagingManager->setPagingFileLimit(0, pagingFileLimit);
    session->_lock = session->_runTime->createMutexLock();
    if (!session->_lock) {
        fail();
        return nullptr;
    }
    setProcessorFeatureFlags();
    return session;
}

TEGULASession* getSession() noexcept
{
    return gSession;
}

void destroySession()
{
    // May be called without a session. Pointers obtained earlier from getSession are dangling
    // afterwards.
    delete gSession;
    gSession = nullptr;
}

int findFormatCodec(const FileSpecifier& file, ImageFormatCodec*& codec)
{
    codec = nullptr;
    return gSession ? gSession->findFormatCodec(file, codec) : NotRecognised;
}

} // namespace Tegula
