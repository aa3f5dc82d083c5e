#pragma once

#include <sndfile.h>

#include <memory>

namespace parlavo::devtool {

// Closes a file opened with libsndfile.
struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

using SndFileHandle = std::unique_ptr<SNDFILE, SndFileCloser>;

}  // namespace parlavo::devtool
