#include "platform/flushes.h"

#include <chrono>

namespace textio {

namespace {

void flush_jobs(Flushes& flushes) {
  std::unique_lock<std::mutex> held(flushes.lock);
  for (;;) {
    flushes.work.wait(held, [&] {
      return flushes.ending || flushes.next_job < flushes.jobs.size();
    });
    if (flushes.next_job == flushes.jobs.size()) return;  // ending
    const size_t at = flushes.next_job++;
    if (flushes.jobs[at].done) continue;  // failed already when handed over
    const Handle file = flushes.jobs[at].file;
    // The job's place in the deque may move while the flush runs: it is
    // found again by its ticket.
    const uint64_t ticket = flushes.first_ticket + at;
    held.unlock();
    const bool flushed = flush_file(file);
    const int error = flushed ? 0 : last_error();
    held.lock();
    Flushes::Job& job = flushes.jobs[ticket - flushes.first_ticket];
    job.done = true;
    job.error = flushed ? 0 : (error != 0 ? error : -1);
    flushes.finished.notify_all();
  }
}

}  // namespace

// A flush longer than this goes to the threads from then on: a disk's
// flush takes a millisecond or more, one in memory a few microseconds.
constexpr std::chrono::microseconds kSlowFlush{100};

uint64_t start_flush(Flushes& flushes, Handle file) {
  // A failure that a test asks for is decided here, on the run's thread.
  bool done = inject(injected_faults().flushes);
  int error = done ? last_error() : 0;
  if (!done && !flushes.threaded) {
    const auto start = std::chrono::steady_clock::now();
    done = true;
    if (!flush_file(file)) error = last_error() != 0 ? last_error() : -1;
    flushes.threaded = std::chrono::steady_clock::now() - start > kSlowFlush;
  }
  std::unique_lock<std::mutex> held(flushes.lock);
  if (done) {
    flushes.jobs.push_back({file, true, error});
    return flushes.first_ticket + flushes.jobs.size() - 1;
  }
  if (flushes.threads.empty()) {
    flushes.ending = false;
    for (size_t i = 0; i < kFlushThreads; ++i) {
      flushes.threads.emplace_back(flush_jobs, std::ref(flushes));
    }
  }
  flushes.jobs.push_back({file});
  const uint64_t ticket = flushes.first_ticket + flushes.jobs.size() - 1;
  flushes.work.notify_one();
  return ticket;
}

bool flush_done(Flushes& flushes, uint64_t ticket) {
  std::lock_guard<std::mutex> held(flushes.lock);
  return flushes.jobs[ticket - flushes.first_ticket].done;
}

bool collect_flush(Flushes& flushes, uint64_t ticket, int* error) {
  std::unique_lock<std::mutex> held(flushes.lock);
  flushes.finished.wait(
      held, [&] { return flushes.jobs[ticket - flushes.first_ticket].done; });
  *error = flushes.jobs.front().error;
  // Collected in order: the oldest job goes.
  flushes.jobs.pop_front();
  ++flushes.first_ticket;
  // A job done before any thread passed it (flushed on the run's own
  // thread) was never counted among those taken.
  if (flushes.next_job > 0) --flushes.next_job;
  return *error == 0;
}

Flushes::~Flushes() { stop_flushes(*this); }

void stop_flushes(Flushes& flushes) {
  {
    std::lock_guard<std::mutex> held(flushes.lock);
    flushes.ending = true;
  }
  flushes.work.notify_all();
  for (std::thread& thread : flushes.threads) thread.join();
  flushes.threads.clear();
}

}  // namespace textio
