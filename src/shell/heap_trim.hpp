#pragma once
// Gives the heap's free memory back to the system once the start-up's work
// is done. The start-up parses and copies a great deal it drops again (the
// settings and history, the model catalogue, the served pages, the word
// lists' files), and glibc keeps such freed memory in its arenas for reuse
// that an idle program never makes.

#include <chrono>

#include "runtime/main_loop.hpp"

namespace parlavo::shell {

// Main thread: trims the heap once, `delay` from now, on the loop's thread.
void trim_heap_after(MainLoop& loop, std::chrono::seconds delay);

}  // namespace parlavo::shell
