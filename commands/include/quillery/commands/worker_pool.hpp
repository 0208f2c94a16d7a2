#pragma once
// A fixed set of threads working through a queue of jobs. Task commands run
// on one pool; key derivation and key wrapping on another, so a task waiting
// for its derivation never holds up the thread that would run it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillery::commands {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; nothing waits for it.
    void post(std::function<void()> job);
    std::size_t size() const { return threads_.size(); }

private:
    void work();

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// What a pooled job that ended by an exception reports instead of its result.
std::string pooled_job_failure_text(const std::exception_ptr& error);

}  // namespace quillery::commands
