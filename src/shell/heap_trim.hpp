#pragma once
// Gives the heap's free memory back to the system once a burst of work is
// done. The start-up parses and copies a great deal it drops again (the
// settings and history, the model catalogue, the served pages, the word
// lists' files), and glibc keeps such freed memory in its arenas for reuse
// that an idle program never makes. A dictation's working memory (the
// recogniser's buffers, the pipeline's copies of the audio) is allocated on
// whichever threads run it that time, each with an arena of its own, so over
// the first tens of dictations every arena those threads rotate through
// would keep a dictation's worth of freed pages.

#include <chrono>
#include <string>

#include "runtime/main_loop.hpp"

namespace parlavo::shell {

// Before any thread starts: fixes the size from which glibc serves an
// allocation by a mapping of its own (given back whole when freed). glibc
// otherwise raises that size to the largest such block freed so far, and the
// size up to which it keeps an arena's free top twice as high: after the
// first dictation the recogniser's buffers of some megabytes come from the
// arenas, and every arena one of its threads used keeps them, unaffected by a
// trim.
void fix_heap_thresholds();

// Any thread: trims the heap once, `delay` from now, on the loop's thread.
// `after` says what freed the memory, for the log.
void trim_heap_after(MainLoop& loop, std::chrono::milliseconds delay, std::string after);

}  // namespace parlavo::shell
