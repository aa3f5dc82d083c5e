/*
 * A one-slot store guarded by a mutex. Only hold() raises the generation; take() hands it out with
 * the text, and put_back() compares it to detect a newer transcript.
 */
#include "commands/app_state.hpp"

namespace parlavo::commands {

void HeldBackTranscript::hold(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  ++generation_;
}

std::optional<HeldBackTranscript::Taken> HeldBackTranscript::take() {
  std::lock_guard lock(mutex_);
  if (!text_) return std::nullopt;
  Taken taken{std::move(*text_), generation_};
  text_.reset();
  return taken;
}

void HeldBackTranscript::put_back(Taken taken) {
  std::lock_guard lock(mutex_);
  // Take at generation 1, then hold (2) and take again: the slot is empty, yet the first text is
  // still refused.
  if (generation_ != taken.generation || text_) return;
  text_ = std::move(taken.text);
}

std::optional<std::string> HeldBackTranscript::peek() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace parlavo::commands
