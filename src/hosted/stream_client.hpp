#pragma once
// The hosted live stream: while the user dictates, the kept speech goes to
// the service over a WebSocket, so that the text is ready a moment after
// the hotkey is released. At most one stream runs; `finish` waits for its
// final at most 5 s, `abandon` drops it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hosted/service_frame.hpp"
#include "managers/transcription/live_feed.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::hosted::stream_client {

// 300 s at 16 kHz; one sample more ends the stream.
inline constexpr std::uint64_t kMaxSamples = 4'800'000;
// Largest message read from the service; a longer one is unreadable.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

struct StreamFinal {
  std::string text;
  std::optional<std::string> dictation_id;
  std::optional<std::uint64_t> quiet_tail_ms;
  std::optional<std::string> detected_language;
  bool operator==(const StreamFinal&) const = default;
};

struct Timings {
  // How long `finish` waits for the outcome.
  std::chrono::milliseconds finish_wait{5'000};
  // How long the stream waits for the final after its stop message.
  std::chrono::milliseconds final_wait{3'000};
};

// ws:// or wss:// for an http or https base (exact, lower-case schemes);
// any other base unchanged; then "/v1/transcribe-stream".
std::string stream_url(std::string_view base);
// A final message, or nothing for every other or unreadable message.
std::optional<StreamFinal> parse_wire(std::string_view text);
// 16-bit little-endian PCM, two bytes per sample.
std::string pcm_bytes(const std::vector<float>& block);
// The setting when it is exactly two lower-case ASCII letters.
std::optional<std::string> language_for(std::string_view selected_language);
// {"type":"start"} or {"type":"start","language":"de"}.
std::string start_message(const std::optional<std::string>& language);

class StreamClient {
 public:
  explicit StreamClient(ServiceContext context, Timings timings = {});
  // Abandons the stream and waits a moment for the stream threads to end,
  // so none outlives what it logs and calls into.
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Abandons a stream still in the slot, attaches a new channel to the
  // feed's hosted slot and starts the stream task.
  void start(std::shared_ptr<transcription::LiveFeed> feed, std::optional<std::string> language);
  // Detaches the feed and waits for the final; nothing when the stream
  // failed, came too late or there is none (logged and counted here).
  std::optional<StreamFinal> finish();
  void abandon();

  struct Task;
  struct Outcome;

 private:
  struct ActiveStream {
    std::shared_future<std::shared_ptr<Outcome>> result;
    std::shared_ptr<transcription::LiveFeed> feed;
    std::shared_ptr<Task> task;
    Clock::SteadyTime started;
  };
  std::optional<ActiveStream> take();

  // The stream threads whose bodies still run, abandoned ones included,
  // and those whose bodies returned but are not joined yet: a returned body
  // still tears down its thread's state (the TLS library's among it), which
  // only a join waits for.
  struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    std::vector<std::thread::id> returned;
  };
  // Joins the threads whose bodies have returned.
  void join_returned();

  ServiceContext context_;
  Timings timings_;
  std::mutex mutex_;
  std::optional<ActiveStream> active_;
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
  // Touched only by start() and the destructor, on the owner's thread.
  std::vector<NamedThread> threads_;
};

}  // namespace parlavo::hosted::stream_client
