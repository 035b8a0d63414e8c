#pragma once

#include "tegula/CodecInterface.h"
#include "tegula/RunTime.h"
#include "tegula/StringBuffer.h"

#include <cstdint>
#include <memory>

namespace Tegula {

class DelayLoadPageSystem;
class DirectReadPagingSystem;
class ImageRep;
class JobManager;
class PagingSystemInterface;
class TemporaryPagingAndJobManager;

// The client's monitor of long copies; false asks them to stop.
class ProgressMonitor {
public:
    virtual ~ProgressMonitor() = default;
    virtual bool progress(int rowsDone, int rowsTotal) = 0;
};

class TEGULASettingsInterface {
public:
    virtual bool setPagingFile(const FileSpecifier& file, std::int64_t sizeLimit) = 0;
    virtual int setMemoryLimit(int kilobytes) = 0;
    virtual int memoryLimit() const = 0;
    virtual bool isApiVersionSupported(const FormatCodecApiVersionInterface& version) const = 0;
    virtual bool registerCodec(ImageFormatCodec* codec) = 0;
    virtual int codecCount() const = 0;
    virtual ImageFormatCodec* codecAt(int index) const = 0;
    virtual SideFileLocator* setIdentifyContext(SideFileLocator* context) = 0;
    virtual int setPagingOption(int value) = 0;
    virtual ProgressMonitor* setProgressMonitor(ProgressMonitor* monitor) = 0;
    virtual void setPagingMode(int mode) = 0;
    virtual int pagingMode() const = 0;
    virtual void disableDirectTileReads(bool flag) = 0;
    virtual bool directTileReadsEnabled() const = 0;
    virtual void setFileRetention(int mode) = 0;
    virtual int fileRetention() const = 0;
    // Detaches every registered tiled image that shares the image's file
    // pages from its file (images do not register themselves).
    virtual void releaseSharedTiles(ImageRep* image) = 0;
    virtual int version(int& a, int& b, int& c, int& d, int& e) const = 0;
    virtual ~TEGULASettingsInterface() = default;
};

// The process-wide session: the run time, the codec registry and the
// settings of paging and reading. Used from one thread at a time.
class TEGULASession : public TEGULASettingsInterface {
public:
    ~TEGULASession() override;

    bool setPagingFile(const FileSpecifier& file, std::int64_t sizeLimit) override;
    int setMemoryLimit(int kilobytes) override;
    int memoryLimit() const override;
    bool isApiVersionSupported(const FormatCodecApiVersionInterface& version) const override;
    bool registerCodec(ImageFormatCodec* codec) override;
    int codecCount() const override { return _codecCount; }
    ImageFormatCodec* codecAt(int index) const override;
    SideFileLocator* setIdentifyContext(SideFileLocator* context) override;
    int setPagingOption(int value) override;
    ProgressMonitor* setProgressMonitor(ProgressMonitor* monitor) override;
    void setPagingMode(int mode) override;
    int pagingMode() const override { return _pagingMode; }
    void disableDirectTileReads(bool flag) override { _directTileReadsDisabled = flag; }
    bool directTileReadsEnabled() const override { return !_directTileReadsDisabled; }
    void setFileRetention(int mode) override { _fileRetention = mode; }
    int fileRetention() const override { return _fileRetention; }
    void releaseSharedTiles(ImageRep* image) override;
    int version(int& a, int& b, int& c, int& d, int& e) const override;

    // Asks the codecs in three passes; the codec that recognised the file is
    // given with the answer.
    int findFormatCodec(const FileSpecifier& file, ImageFormatCodec*& codec) const;

    int codecCapacity() const noexcept { return _codecCapacity; }
    SideFileLocator* identifyContext() const noexcept { return _identifyContext; }
    ProgressMonitor* progressMonitor() const noexcept { return _progressMonitor; }
    int pagingOption() const noexcept { return _pagingOption; }
    RunTimeInterface* runTime() const noexcept { return _runTime; }
    IdList& images() noexcept { return _images; }
    MutexLock* lock() const noexcept { return _lock; }
    // The paging volume; throws SystemException "Invalid Page Volume" (2)
    // while the session has none.
    PagingSystemInterface* pagingSystem() const;
    TemporaryPagingAndJobManager* pagingManager() const noexcept { return _pagingManager; }
    JobManager* jobManager() const noexcept { return _jobManager; }
    // Made on first request.
    DelayLoadPageSystem* delayLoadPageSystem();
    DirectReadPagingSystem* directReadPagingSystem();

private:
    friend TEGULASession* getOrCreateSession(const FileSpecifier& pageFile, std::int64_t pagingFileLimit);
    TEGULASession();

    TemporaryPagingAndJobManager* _pagingManager = nullptr;
    DelayLoadPageSystem* _delayLoadPageSystem = nullptr;
    DirectReadPagingSystem* _directReadPagingSystem = nullptr;
    ImageFormatCodec** _codecs = nullptr;
    int _codecCount = 0;
    int _codecCapacity = 0;
    SideFileLocator* _identifyContext = nullptr;
    int _pagingOption = 0;
    ProgressMonitor* _progressMonitor = nullptr;
    RunTimeInterface* _runTime = nullptr;
    JobManager* _jobManager = nullptr;
    IdList _images;
    int _fileRetention = 1;
    int _pagingMode = 0;
    bool _directTileReadsDisabled = false;
    MutexLock* _lock = nullptr;
};

// The global session, made on first use (null when it cannot be made; a
// later call ignores its arguments). Throws FileIOException "Unable to create
// temporary file" (1 no room on the volume, 3 not created, 9 no memory, 10
// any other reason) when the first paging file cannot be made.
TEGULASession* getOrCreateSession(const FileSpecifier& pageFile, std::int64_t pagingFileLimit);
TEGULASession* getSession() noexcept;
void destroySession();
// The global session's lookup; 2 and no codec without a session.
int findFormatCodec(const FileSpecifier& file, ImageFormatCodec*& codec);

} // namespace Tegula
