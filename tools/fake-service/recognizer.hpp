#pragma once
// Hosted recognition for real: the project's engine library with a model
// file (the light tier), loaded on first use and shared by every request.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::fake_service {

class Recognizer;

// A recognition that runs while the audio arrives, as a streaming service
// does: the engine decodes each piece on its own thread once its speech
// pauses, so at the end only the tail is left. Dropping it gives its engine
// back for the next stream.
class LiveRecognition {
 public:
  struct Engine;
  LiveRecognition(Recognizer& owner, std::unique_ptr<Engine> engine);
  ~LiveRecognition();
  LiveRecognition(const LiveRecognition&) = delete;
  LiveRecognition& operator=(const LiveRecognition&) = delete;

  // Takes the next 16 kHz mono 16-bit samples; returns at once.
  Status feed(std::span<const std::int16_t> samples);
  // Waits for the last decodes and gives the text of everything fed. The
  // recognition takes nothing more afterwards.
  Result<std::string> finish();
  std::uint64_t fed() const { return fed_; }

 private:
  Recognizer& owner_;
  std::unique_ptr<Engine> engine_;
  std::uint64_t fed_ = 0;
  std::vector<float> scratch_;
};

class Recognizer {
 public:
  explicit Recognizer(std::optional<std::filesystem::path> model);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // The text of 16 kHz mono 16-bit samples.
  Result<std::string> recognise(std::span<const std::int16_t> samples);
  // A live recognition on an engine of its own (an upload or another
  // stream never waits for it); nullptr when the model cannot stream or
  // does not load: the caller then recognises the whole recording.
  std::unique_ptr<LiveRecognition> start_live();
  // Loads the model and recognises once now rather than at the first
  // request, with one engine ready for a live recognition.
  Status warm();

 private:
  friend class LiveRecognition;
  struct Loaded;
  Result<Loaded*> load();
  Result<std::unique_ptr<LiveRecognition::Engine>> take_live_engine();
  void give_back(std::unique_ptr<LiveRecognition::Engine> engine);

  std::optional<std::filesystem::path> model_;
  std::mutex mutex_;
  std::unique_ptr<Loaded> loaded_;
  // Engines of live recognitions that ended, kept for the next ones.
  std::mutex live_mutex_;
  std::vector<std::unique_ptr<LiveRecognition::Engine>> idle_live_;
  std::atomic<bool> cannot_stream_ = false;
};

// The light tier of a build tree, beside this executable's folder
// (bin/../engine-models), when there is one. The engine library itself is
// found as the bindings find it.
std::optional<std::filesystem::path> default_model_path();

}  // namespace parlavo::fake_service
