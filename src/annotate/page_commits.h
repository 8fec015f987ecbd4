// Pages whose new files go to the disk while the run goes on with the
// next pages. On a disk, flushing a page's new file costs about as much as
// all the rest of the page's work, and several flushes at once cost little
// more than one: a page whose new file is written whole is handed over
// here and the pages after it are read and written meanwhile; once the
// queue is full (or a page must wait for one in it, or the run ends), the
// flushes of the queue run together on threads of their own and the
// queue settles whole. Each page still takes its page's place
// only after its own flush, in page order, and what the run shows is what
// it would show had each page been replaced before the next was read: the
// run log and standard error keep back what later pages write until the
// earlier pages' outcome (a PAGE NOT SAVED found late) has gone in front
// of it, and a page or link that leads to a page under way waits for it.
//
// In a walk over a site the queue spans directories: a directory's run
// may end with pages of its own still under way, and the next runs go on
// meanwhile. Such a run keeps its log, its directory and its lock until
// the last of its pages has its outcome; then it is finished (its log
// closed, its directory flushed and unlocked). Standard error, which the
// runs share, keeps back what later runs say until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "annotate/held_output.h"
#include "platform/flushes.h"
#include "textio/text.h"

namespace annotate {

struct RunState;
struct RunShared;

struct PendingPage {
  RunState* run = nullptr;  // whose page it is: its log and its names
  textio::Text name;        // as listed
  platform::Source source;  // the page as it was read
  platform::NewFile file;   // its new content, written whole
  uint64_t ticket = 0;      // its flush
  textio::Text problem;     // why it cannot be saved, found before the flush
  // How much its run's log and standard error kept back when it was
  // handed over: what follows belongs to later pages.
  OutputMark mark;
};

struct PageCommits {
  platform::Flushes flushes;
  std::deque<PendingPage> pending;
  // Runs that ended with pages of theirs under way, in walk order (the
  // walk owns them), and how much their logs keep back together.
  std::deque<RunState*> ending;
  size_t kept_by_ending = 0;
};

// How many pages may be under way at once; 0 when each page must take its
// place before the next is read.
size_t pages_in_flight(const RunState& run);
// Hands over the page just read (its source, taken from the page channel)
// with its new file, written whole, for its flush and then its place;
// settles the queue first when it is full.
void hand_over_page(RunState& run, platform::Source source,
                    platform::NewFile file);
// Gives the pages whose flush is done their places, in page order; with
// `all`, waits for every page under way (of every run that shares the
// queue), and finishes the runs that waited for them.
void settle_pages(RunState& run, bool all);
void settle_pages(RunShared& shared, bool all);
// Waits for the pages under way once what the later pages keep back has
// grown past its bound; called after every line, so that a page of many
// links cannot make the run hold its whole log in memory.
void bound_kept_back(RunState& run);
// Whether `id` is the file of a page under way: what it holds is still to
// change.
bool page_under_way(const RunState& run, const platform::FileId& id);
// Lets go of every page under way without saving it (memory ran out):
// its page keeps its old bytes; what the runs keep back goes on, and the
// runs that waited for them are finished.
void abandon_pages(RunShared& shared);
// At the end of a run that may end with its pages under way: true when
// some are, and the run now waits for them (its log open, its directory
// locked) until settle_pages finishes it; false when it is to be
// finished now.
bool end_with_pages_under_way(RunState& run);

}  // namespace annotate
