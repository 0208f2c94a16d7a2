#include "worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quillery::db::detail {
namespace {

void run_alone(std::size_t parts, const std::function<void(std::size_t)>& part, const std::function<void()>& lead) {
    if (lead) lead();
    for (std::size_t i = 0; i < parts; ++i) part(i);
}

struct Job {
    const std::function<void(std::size_t)>* part = nullptr;
    std::size_t parts = 0;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;     // under the pool's mutex
    std::size_t joined = 0;   // pool threads working on it, under the mutex
    std::size_t helpers = 0;  // pool threads that may still join, under the mutex
};

class Pool {
public:
    explicit Pool(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) std::thread([this] { serve(); }).detach();
    }

    void run(std::size_t parts, const std::function<void(std::size_t)>& part, const std::function<void()>& lead,
             std::size_t helpers) {
        Job job;
        job.part = &part;
        job.parts = parts;
        job.helpers = helpers;
        {
            std::unique_lock lock(mutex_);
            if (job_) {
                lock.unlock();
                run_alone(parts, part, lead);
                return;
            }
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        if (lead) lead();
        work(job);
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return job.done == job.parts && job.joined == 0; });
        job_ = nullptr;
    }

private:
    void work(Job& job) {
        std::size_t ran = 0;
        for (std::size_t i; (i = job.next.fetch_add(1)) < job.parts; ++ran) (*job.part)(i);
        std::lock_guard lock(mutex_);
        job.done += ran;
        if (job.done == job.parts) finished_.notify_all();
    }

    // Pool threads never end; the process ends them.
    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return job_ && generation_ != seen; });
            Job& job = *job_;
            seen = generation_;
            if (job.helpers == 0) continue;
            --job.helpers;
            ++job.joined;
            lock.unlock();
            work(job);
            lock.lock();
            if (--job.joined == 0) finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;  // one more for every job
};

// The cores this process may run on, which can be fewer than the machine has
// (a CPU set or affinity mask): more threads than that only take turns.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

std::size_t width() {
    static const std::size_t cores = std::clamp<std::size_t>(usable_cores(), 1, 8);
    return cores;
}

Pool& pool() {
    static Pool* const instance = new Pool(width() - 1);  // never destroyed: its threads outlive main
    return *instance;
}

}  // namespace

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part, const std::function<void()>& lead,
               std::size_t helpers) {
    if (parts <= 1 || width() == 1 || helpers == 0) {
        run_alone(parts, part, lead);
        return;
    }
    pool().run(parts, part, lead, helpers);
}

}  // namespace quillery::db::detail
