#pragma once

#include "tegula/Geometry.h"

#include <cstdint>

namespace Tegula {

class Job;

// Lends jobs blocks of memory for tiles.
class JobManager {
public:
    virtual ~JobManager() = default;
    // 0 asks for the automatic amount.
    virtual void setReadAheadMemory(int kilobytes) = 0;
    virtual int readAheadMemoryKB() = 0;
    virtual void submitJob(Job* job) = 0;
    virtual void removeJob(Job* job) = 0;
    // Answers by calling the job's execute before it returns.
    virtual void acquireBuffer(Job* job) = 0;
    virtual void releaseBuffer(Job* job) = 0;
};

struct JobRecord {
    std::int32_t granted = 0;
    std::int32_t unitSize = 0;
    void* buffer = nullptr;
};

// A request for granted x unitSize bytes from the session's job manager.
class Job {
public:
    Job() noexcept = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    virtual ~Job();
    virtual std::int32_t unitSize() const = 0;
    // width: records asked for in turn; height: units per record.
    virtual void extent(Size& out) const = 0;
    virtual bool isDescending() const = 0;
    virtual void progress(std::int32_t& current, std::int32_t& total) const = 0;

    void setJobManager(JobManager* manager) noexcept { _manager = manager; }
    // Sets the manager and submits the job to it, once.
    void submit(JobManager* manager);
    JobManager* jobManager() const noexcept { return _manager; }
    void execute(std::int32_t granted, void* buffer);
    JobRecord* acquire();
    void release();
    void setId(std::int32_t id) noexcept { _id = id; }
    std::int32_t id() const noexcept { return _id; }
    const JobRecord& record() const noexcept { return _record; }

private:
    JobManager* _manager = nullptr;
    JobRecord _record;
    void* _lastBuffer = nullptr;
    std::int32_t _lastGranted = 0;
    std::int32_t _id = -1;
};

} // namespace Tegula
