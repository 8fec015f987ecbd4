// The flush threads and the order in which their outcomes are collected,
// as flushes.h says.
#include "platform/flushes.h"

#include <chrono>
#include <new>
#include <system_error>

#include "platform/os.h"

namespace platform {

namespace {

// A flush longer than this goes to the threads from then on: a disk's
// flush takes a millisecond or more, one in memory a few microseconds.
constexpr std::chrono::microseconds kSlowFlush{100};

Flushes::Job& job_at(Flushes& flushes, size_t place) {
  return flushes.ring[(flushes.head + place) % flushes.ring.size()];
}

void flush_jobs(Flushes& flushes) {
  std::unique_lock<std::mutex> held(flushes.lock);
  for (;;) {
    flushes.work.wait(held, [&] {
      return flushes.ending || flushes.next_job < flushes.started ||
             !flushes.closing.empty();
    });
    if (!flushes.closing.empty()) {
      const Handle file = flushes.closing.back();
      flushes.closing.pop_back();
      held.unlock();
      os::close_handle(file);
      held.lock();
      continue;
    }
    if (flushes.next_job == flushes.started) return;  // ending
    const size_t place = flushes.next_job++;
    if (job_at(flushes, place).done) continue;  // done when handed over
    const Handle file = job_at(flushes, place).file;
    // The job's place in the ring moves as older jobs are collected: it
    // is found again by its ticket.
    const uint64_t ticket = flushes.first_ticket + place;
    held.unlock();
    const bool flushed = os::flush_file(file);
    const int error = flushed ? 0 : os::last_error();
    held.lock();
    Flushes::Job& job = job_at(flushes, ticket - flushes.first_ticket);
    job.done = true;
    job.error = flushed ? 0 : (error != 0 ? error : -1);
    flushes.finished.notify_all();
  }
}

// Starts the threads; false when the system gives none (the flushes then
// stay on the run's own thread).
bool start_threads(Flushes& flushes) {
  try {
    const size_t room = closing_bound();
    flushes.closing.reserve(room);
    flushes.closing_room = room;
    for (size_t i = 0; i < kFlushThreads; ++i) {
      flushes.threads.emplace_back(flush_jobs, std::ref(flushes));
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  return !flushes.threads.empty();
}

// Flushes on the run's own thread; the system's reason when it fails.
int flush_here(Handle file) {
  if (os::flush_file(file)) return 0;
  return os::last_error() != 0 ? os::last_error() : -1;
}

}  // namespace

bool start_flush(Flushes& flushes, Handle file, uint64_t* ticket) {
  if (flushes.ring.empty()) {
    try {
      flushes.ring.resize(kMostWaiting);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (flushes.count == flushes.ring.size()) return false;
  bool done = false;
  int error = 0;
  if (!flushes.threaded) {
    const auto start = std::chrono::steady_clock::now();
    error = flush_here(file);
    done = true;
    flushes.threaded = std::chrono::steady_clock::now() - start > kSlowFlush;
  }
  if (!done && flushes.threads.empty() && !start_threads(flushes)) {
    error = flush_here(file);
    done = true;
  }
  std::lock_guard<std::mutex> held(flushes.lock);
  job_at(flushes, flushes.count) = Flushes::Job{file, done, error};
  ++flushes.count;
  *ticket = flushes.first_ticket + flushes.count - 1;
  return true;
}

void close_later(Flushes& flushes, Handle file) {
  if (file == kNoHandle) return;
  {
    std::lock_guard<std::mutex> held(flushes.lock);
    if (!flushes.threads.empty() &&
        flushes.closing.size() < flushes.closing_room) {
      flushes.closing.push_back(file);
      file = kNoHandle;
    }
  }
  if (file == kNoHandle) {
    flushes.work.notify_one();
  } else {
    os::close_handle(file);
  }
}

void start_waiting_flushes(Flushes& flushes) {
  {
    std::lock_guard<std::mutex> held(flushes.lock);
    if (flushes.started == flushes.count) return;
    flushes.started = flushes.count;
  }
  flushes.work.notify_all();
}

bool flush_done(Flushes& flushes, uint64_t ticket) {
  std::lock_guard<std::mutex> held(flushes.lock);
  return job_at(flushes, ticket - flushes.first_ticket).done;
}

bool collect_flush(Flushes& flushes, uint64_t ticket, int* error) {
  start_waiting_flushes(flushes);
  std::unique_lock<std::mutex> held(flushes.lock);
  flushes.finished.wait(held, [&] {
    return job_at(flushes, ticket - flushes.first_ticket).done;
  });
  *error = job_at(flushes, 0).error;
  // Collected in order: the oldest job goes.
  flushes.head = (flushes.head + 1) % flushes.ring.size();
  --flushes.count;
  ++flushes.first_ticket;
  // A job done before any thread passed it (flushed on the run's own
  // thread) was never counted among those taken.
  if (flushes.next_job > 0) --flushes.next_job;
  --flushes.started;
  return *error == 0;
}

Flushes::~Flushes() { stop_flushes(*this); }

void stop_flushes(Flushes& flushes) {
  {
    std::lock_guard<std::mutex> held(flushes.lock);
    flushes.ending = true;
    flushes.started = flushes.count;
  }
  flushes.work.notify_all();
  for (std::thread& thread : flushes.threads) thread.join();
  flushes.threads.clear();
  flushes.ending = false;
}

}  // namespace platform
