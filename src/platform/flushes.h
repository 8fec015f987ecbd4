// Flushing new files to disk on threads of their own. On a disk, flushing
// a page's new file takes about as long as everything else the run does
// for the page; flushed one at a time, the flushes add up, while several
// at once cost little more than one (the disk writes them together). The
// run hands each new file here when its bytes are written, goes on with
// the next page, and asks for the outcome in page order before it renames
// the file over its page.
//
// The files handed over wait until the run lets their flushes start, all
// at once: a file system's journal writes what a flush asks for while it
// keeps the blocks of that write from other changes, so that making new
// files while flushes are under way waits for them again and again (on
// ext4 it made each new file several times as slow, and a run on a disk
// twice as long). Once started, each file is renamed over its page, in
// page order, as soon as its own flush is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/directory_index.h"
#include "platform/files.h"

namespace platform {

// How many flushes run at once, and how many files may wait for theirs.
inline constexpr size_t kFlushThreads = 8;
inline constexpr size_t kMostWaiting = kMostPagesInFlight;

struct Flushes {
  struct Job {
    Handle file = kNoHandle;
    bool done = false;
    int error = 0;  // the system's reason when the flush failed
  };
  std::mutex lock;
  std::condition_variable work;      // a job waits, or the pool is to end
  std::condition_variable finished;  // a job is done
  // The jobs in the order they were handed over, in a ring made once (so
  // that handing a file over never asks for memory): the first one is
  // that of `first_ticket`.
  std::vector<Job> ring;
  size_t head = 0;      // where the first job stands in the ring
  size_t count = 0;     // jobs handed over and not yet collected
  size_t next_job = 0;  // jobs, from the first, that a thread took or passed
  size_t started = 0;   // jobs, from the first, whose flush may start
  uint64_t first_ticket = 0;
  bool ending = false;
  // Files to close: on a disk the close that lets go of a replaced
  // page's last name frees its blocks, which waits for the journal as a
  // flush does (a room made once, closing_bound() in directory_index.h,
  // so that the handles waiting here stay within the process's limit).
  std::vector<Handle> closing;
  size_t closing_room = 0;
  std::vector<std::thread> threads;
  // Flushes are done on the run's own thread until one takes long enough
  // to be worth a thread of its own: on a file system in memory a flush
  // costs less than handing it over.
  bool threaded = false;
  Flushes() = default;
  Flushes(const Flushes&) = delete;
  // The threads end with it, once every file handed over is flushed.
  ~Flushes();
};

// Hands `file` over to be flushed; *ticket asks for its outcome. The
// threads start with the first file that is worth one. False, with
// nothing handed over, when memory runs out or kMostWaiting files wait.
bool start_flush(Flushes& flushes, Handle file, uint64_t* ticket);
// Lets the flushes of every file handed over so far start.
void start_waiting_flushes(Flushes& flushes);
// Waits until the flush of `ticket`, the oldest not yet collected, is done
// (starting the flushes that wait, should it be one of them) and gives its
// outcome: true when the file is on disk, else false with *error the
// system's reason. Tickets are collected in the order they were given.
bool collect_flush(Flushes& flushes, uint64_t ticket, int* error);
// Closes `file` on the threads where there are any, else at once: the
// caller lets go of it.
void close_later(Flushes& flushes, Handle file);
// Whether the flush of `ticket` is done (without waiting or starting it).
bool flush_done(Flushes& flushes, uint64_t ticket);
// Ends the threads (every job handed over is done by then).
void stop_flushes(Flushes& flushes);

}  // namespace platform
