#include "numerics/Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

#include "numerics/Cancellation.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {
namespace {

// One call's share of the pool: how many pool threads took it up and how many
// have finished it.
struct Job {
    const std::function<void()>* work = nullptr;
    // The caller's cancellation flag, which its helpers take up.
    const std::atomic<bool>* cancel = nullptr;
    unsigned started = 0;
    unsigned finished = 0;
    std::condition_variable done;
};

class ThreadPool {
  public:
    void Run(const std::function<void()>& work, unsigned helpers) {
        Job job;
        job.work = &work;
        job.cancel = CancellationFlag();
        {
            std::lock_guard lock(m_mutex);
            StartWorkers(helpers);
            helpers = std::min<unsigned>(helpers, static_cast<unsigned>(m_workers.size()));
            for (unsigned i = 0; i < helpers; ++i) m_queue.push_back(&job);
            m_queued.store(static_cast<unsigned>(m_queue.size()), std::memory_order_relaxed);
        }
        for (unsigned i = 0; i < helpers; ++i) m_wake.notify_one();
        work();
        std::unique_lock lock(m_mutex);
        // What no pool thread has taken up by now is left to nobody: the caller
        // has pulled every item there was.
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), &job), m_queue.end());
        m_queued.store(static_cast<unsigned>(m_queue.size()), std::memory_order_relaxed);
        job.done.wait(lock, [&job] { return job.finished == job.started; });
    }

  private:
    // Grows the pool on demand. A thread the system will not start leaves its
    // share to the caller.
    void StartWorkers(unsigned wanted) {
        wanted = std::min(wanted, kMaxWorkers);
        while (m_workers.size() < wanted && !m_refused) {
            try {
                m_workers.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                m_refused = true;
            }
        }
    }

    void Serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty()) {
                // A sweep hands out its distances block by block; waking a
                // sleeping thread for each block costs more than the gap
                // between two blocks, so a thread looks out for the next
                // block for a moment before it sleeps.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kLookOut;
                while (m_queued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
                    __builtin_ia32_pause();
                lock.lock();
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
            }
            Job* job = m_queue.front();
            m_queue.pop_front();
            m_queued.store(static_cast<unsigned>(m_queue.size()), std::memory_order_relaxed);
            ++job->started;
            lock.unlock();
            SetFloatingPointMode();
            {
                const CancellationScope cancellation(job->cancel);
                (*job->work)();
            }
            lock.lock();
            if (++job->finished == job->started) job->done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job*> m_queue;
    std::atomic<unsigned> m_queued{0};  // m_queue's size, for a look without the lock
    std::vector<std::thread> m_workers;
    bool m_refused = false;

    static constexpr unsigned kMaxWorkers = 255;
    static constexpr std::chrono::microseconds kLookOut{200};
};

// The pool lives until the process ends: its threads wait for work and are
// never joined, so leaving the process waits for nothing. A child made by
// fork() has none of its parent's threads and gets a pool of its own.
ThreadPool* g_pool = nullptr;
std::once_flag g_poolOnce;

ThreadPool& Pool() {
    std::call_once(g_poolOnce, [] {
        g_pool = new ThreadPool;
        ::pthread_atfork(nullptr, nullptr, [] { g_pool = new ThreadPool; });
    });
    return *g_pool;
}

}  // namespace

unsigned CoreCount() {
    // The cores this process may run on, which a container, a cluster's worker
    // or taskset may hold below the machine's.
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

void RunOnAllCores(const std::function<void()>& work, unsigned threads) {
    ThrowIfCancelled();
    if (threads == 0) threads = CoreCount();
    if (threads <= 1) {
        work();
        return;
    }
    Pool().Run(work, threads - 1);
}

void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads) {
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    RunOnAllCores(
        [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < count;) {
                // The items left are not worth starting once the call is to
                // stop; the one in hand is finished (it may look for itself).
                if (CancellationRequested()) break;
                try {
                    work(k);
                } catch (...) {
                    errors[k] = std::current_exception();
                    SetFloatingPointMode();
                }
            }
        },
        threads);
    ThrowIfCancelled();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace nlayered
