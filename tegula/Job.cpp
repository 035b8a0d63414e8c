/*
 * Ties a job to one manager, from submit until its destructor has the manager remove it.
 */
#include "tegula/Job.h"

namespace Tegula {

Job::~Job()
{
    if (_manager)
        _manager->removeJob(this);
}

void Job::submit(JobManager* manager)
{
    // A second submit or a null manager is ignored without any report.
    if (_manager || !manager)
        return;
    _manager = manager;
    _manager->submitJob(this);
}

void Job::execute(std::int32_t granted, void* buffer)
{
    _lastBuffer = buffer;
    _lastGranted = granted;
    _record = JobRecord{granted, unitSize(), buffer};
}

JobRecord* Job::acquire()
{
    if (_manager)
        _manager->acquireBuffer(this);
    return &_record;
}

void Job::release()
{
    if (_manager)
        _manager->releaseBuffer(this);
}

} // namespace Tegula
