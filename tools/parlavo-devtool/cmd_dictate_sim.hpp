#pragma once
// One whole dictation without a desktop: the transcribe action's start and
// stop, the recording manager capturing a WAV recording played in real time
// through an in-memory microphone, the after-stop pipeline on the real
// recognition manager, history and (in hosted mode) hosted clients, and the
// hand-off into a sink that records what would have been pasted. The
// dictation gate is open through an account signed in with a refresh token
// held in memory.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::settings {
struct AppSettings;
}

namespace parlavo::devtool::dictate_sim {

struct SimOptions {
  std::filesystem::path wav;  // 16 kHz mono
  bool hosted = false;        // recognition_mode hosted, else local
  bool streaming = false;     // the hosted live stream while recording
  std::string model = "tier-light";
  std::filesystem::path models_dir;
  // history.db; its folder gets the recordings. Empty: a scratch folder.
  std::filesystem::path history_db;
  std::string service_base = "http://127.0.0.1:9";  // no service: nothing listens there
  std::string refresh_token = "dictate-sim";
  // Changes the stored settings once more before the start (a dictionary,
  // say); nothing when empty.
  std::function<void(settings::AppSettings&)> configure;
};

struct SimRun {
  std::string delivered;  // the text pasted, trailing space included
  // From the stop to the hand-off of the text to the main thread.
  std::chrono::steady_clock::duration stop_to_handoff{};
  // Of it, the time the recognisers took (live finish, upload, stream
  // final, whole recording).
  std::chrono::steady_clock::duration recognition{};
  std::size_t recorded_samples = 0;  // of the WAV file
};

class DictationSim {
 public:
  // Loads the model before the first dictation, as a running application
  // would have it.
  static Result<std::unique_ptr<DictationSim>> create(SimOptions options);
  ~DictationSim();
  DictationSim(const DictationSim&) = delete;
  DictationSim& operator=(const DictationSim&) = delete;

  // One dictation of the WAV file; an error when it delivered nothing.
  Result<SimRun> dictate();

  struct Parts;

 private:
  explicit DictationSim(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace parlavo::devtool::dictate_sim
