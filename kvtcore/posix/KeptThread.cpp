#include "kvtcore/KeptThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace KVTCore {

struct KVTKeptThread::Work {
    std::function<void()> body;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread::id runner;
    std::thread own; // when no kept thread could take the work
};

namespace {

using Work = KVTKeptThread::Work;

// Threads kept at most: more work at once gets threads of its own.
constexpr std::size_t KeptAtMost = 8;

// Runs the work; `done` comes after it and before the join returns.
template <class Done> void perform(Work& work, Done done) noexcept
{
    {
        std::lock_guard<std::mutex> hold(work.lock);
        work.runner = std::this_thread::get_id();
    }
    try {
        work.body();
    } catch (...) {
        std::terminate(); // as an exception leaving a std::thread's body
    }
    work.body = nullptr; // what it captured goes before the join returns
    done();
    {
        std::lock_guard<std::mutex> hold(work.lock);
        work.done = true;
    }
    work.ended.notify_all();
}

struct Kept {
    std::thread thread;
    std::mutex lock;
    std::condition_variable ready;
    std::shared_ptr<Work> work;
    bool ending = false;
};

class Keeper {
public:
    ~Keeper()
    {
        std::vector<Kept*> all;
        {
            std::lock_guard<std::mutex> hold(_lock);
            _ending = true;
            all.swap(_all);
            _idle.clear();
        }
        // A forked child has none of the parent's threads: nothing to end.
        if (::getpid() != _process)
            return;
        for (Kept* kept : all) {
            {
                std::lock_guard<std::mutex> hold(kept->lock);
                kept->ending = true;
            }
            kept->ready.notify_one();
        }
        for (Kept* kept : all) {
            if (kept->thread.get_id() == std::this_thread::get_id())
                kept->thread.detach(); // the process ends from this thread's work
            else
                kept->thread.join();
            delete kept;
        }
    }

    // False when no kept thread takes the work.
    bool hand(const std::shared_ptr<Work>& work)
    {
        Kept* idle = nullptr;
        {
            std::lock_guard<std::mutex> hold(_lock);
            if (_ending || ::getpid() != _process)
                return false;
            if (!_idle.empty()) {
                idle = _idle.back();
                _idle.pop_back();
            } else if (_all.size() >= KeptAtMost) {
                return false;
            }
        }
        if (idle != nullptr) {
            {
                std::lock_guard<std::mutex> hold(idle->lock);
                idle->work = work;
            }
            idle->ready.notify_one();
            return true;
        }
        auto made = std::make_unique<Kept>();
        made->work = work;
        Kept* kept = made.get();
        made->thread = std::thread([this, kept] { _run(*kept); });
        std::lock_guard<std::mutex> hold(_lock);
        _all.push_back(made.release());
        return true;
    }

private:
    void _run(Kept& kept)
    {
        for (;;) {
            std::shared_ptr<Work> work;
            {
                std::unique_lock<std::mutex> hold(kept.lock);
                kept.ready.wait(hold, [&kept] { return kept.work != nullptr || kept.ending; });
                if (kept.work == nullptr)
                    return;
                work = std::move(kept.work);
            }
            // Idle again before the join returns, so that the work the
            // joiner starts next finds this thread.
            bool ending = false;
            perform(*work, [this, &kept, &ending] {
                std::lock_guard<std::mutex> hold(_lock);
                ending = _ending;
                if (!ending)
                    _idle.push_back(&kept);
            });
            work.reset();
            if (ending)
                return;
        }
    }

    std::mutex _lock;
    std::vector<Kept*> _all;
    std::vector<Kept*> _idle;
    bool _ending = false;
    const pid_t _process = ::getpid();
};

Keeper& keeper()
{
    static Keeper kept;
    return kept;
}

} // namespace

KVTKeptThread::KVTKeptThread() noexcept = default;

KVTKeptThread::KVTKeptThread(std::function<void()> work) : _work(std::make_shared<Work>())
{
    _work->body = std::move(work);
    if (!keeper().hand(_work)) {
        Work* own = _work.get();
        _work->own = std::thread([own] { perform(*own, [] {}); });
    }
}

KVTKeptThread::~KVTKeptThread()
{
    if (joinable())
        join();
}

KVTKeptThread::KVTKeptThread(KVTKeptThread&& other) noexcept : _work(std::move(other._work)) {}

KVTKeptThread& KVTKeptThread::operator=(KVTKeptThread&& other)
{
    if (this != &other) {
        if (joinable())
            join();
        _work = std::move(other._work);
    }
    return *this;
}

void KVTKeptThread::join()
{
    if (!_work)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    {
        std::unique_lock<std::mutex> hold(_work->lock);
        if (!_work->done && _work->runner == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        _work->ended.wait(hold, [this] { return _work->done; });
    }
    if (_work->own.joinable())
        _work->own.join();
    _work.reset();
}

std::thread::id KVTKeptThread::get_id() const noexcept
{
    if (!_work)
        return {};
    std::lock_guard<std::mutex> hold(_work->lock);
    return _work->runner;
}

} // namespace KVTCore
