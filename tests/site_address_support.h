// Reading the site address of a scratch directory as a run does.
#pragma once

#include <string>

#include "annotate/run_state.h"
#include "annotate/site_address.h"
#include "gtest/gtest.h"
#include "platform/directory_index.h"
#include "platform/os.h"
#include "support.h"

namespace annotate {

// The site address of `dir` as a run reads it, and whether the site file's
// channel was left open; a read that blocks or loops fails the test
// instead of hanging it.
inline Text site_address_of(const std::string& dir, bool* channel_left_open) {
  Text address;
  testing_support::finish_within(10, [&] {
    RunState run;
    set_up_run(run, {}, platform::os::directory_at(dir));
    address = read_site_address(run);
    *channel_left_open = textio::channel_open(run.io, kSiteFileChannel);
    textio::close_all(run.io);
    platform::release_directory(run.io.disk);
  });
  return address;
}

inline Text site_address_of(const std::string& dir) {
  bool left_open = false;
  Text address = site_address_of(dir, &left_open);
  EXPECT_FALSE(left_open) << "the site file's channel must end closed";
  return address;
}

}  // namespace annotate
