#include "tegula/Session.h"

#include "tegula/Exception.h"
#include "tegula/Processor.h"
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
    gSession = this;
    _runTime = new (std::nothrow) PosixRunTime;
    if (_runTime)
        _lock = _runTime->createMutexLock();
}

TEGULASession::~TEGULASession()
{
    delete _identifyContext;
    delete _lock;
    delete _runTime;
    delete[] _codecs;
    if (gSession == this)
        gSession = nullptr;
}

bool TEGULASession::setPagingFile(const FileSpecifier&, std::int64_t)
{
    // No paging manager yet: no paging file can be added.
    return false;
}

int TEGULASession::setMemoryLimit(int)
{
    return 0;
}

int TEGULASession::memoryLimit() const
{
    return 0;
}

PagingSystemInterface* TEGULASession::pagingSystem() const
{
    raise<SystemException>("Invalid Page Volume", 2);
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
    SideFileLocator* previous = _identifyContext;
    _identifyContext = context;
    return previous;
}

int TEGULASession::setPagingOption(int value)
{
    const int previous = _pagingOption;
    _pagingOption = value;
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
    const int registered = _images.count();
    _images.unlock();
    if (registered > 0)
        raise<TEGULASettingsException>("Must be called before loading any images", 0);
    _pagingMode = mode;
}

void TEGULASession::releaseSharedTiles(Image*)
{
    // Only tiled images share tiles, and none registers with the session yet:
    // the walk finds nothing to detach.
    _lock->lock();
    _images.lock();
    _images.unlock();
    _lock->unlock();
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

int TEGULASession::findFormatCodec(const FileSpecifier& file, ImageFormatCodec*& codec) const
{
    codec = nullptr;
    if (_codecCount == 0)
        return NotRecognised;
    for (int i = 0; i < _codecCount; ++i) {
        if (_codecs[i]->identifiesLate())
            continue;
        const int answer = _codecs[i]->identify(file, _identifyContext);
        if (answer != NotRecognised) {
            codec = _codecs[i];
            return answer;
        }
    }
    for (int i = 0; i < _codecCount; ++i) {
        if (_codecs[i]->identifiesLate() && _codecs[i]->identify(file, _identifyContext) == Readable) {
            codec = _codecs[i];
            return Readable;
        }
    }
    int last = NotRecognised;
    for (int i = 0; i < _codecCount; ++i) {
        if (!_codecs[i]->identifiesLate())
            continue;
        last = _codecs[i]->identify(file, _identifyContext);
        if (last == UnsupportedVariant) {
            codec = _codecs[i];
            return UnsupportedVariant;
        }
    }
    return last;
}

TEGULASession* getOrCreateSession(const FileSpecifier&, std::int64_t)
{
    if (gSession)
        return gSession;
    // The page file and its limit wait for the paging manager.
    auto* session = new (std::nothrow) TEGULASession;
    if (!session)
        return nullptr;
    if (!session->_runTime || !session->_lock) {
        delete session;
        gSession = nullptr;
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
    delete gSession;
    gSession = nullptr;
}

int findFormatCodec(const FileSpecifier& file, ImageFormatCodec*& codec)
{
    codec = nullptr;
    return gSession ? gSession->findFormatCodec(file, codec) : NotRecognised;
}

} // namespace Tegula
