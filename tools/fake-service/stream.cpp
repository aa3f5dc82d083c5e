/*
 * Answers a WebSocket request on the fake service, then plays a script against the client.
 * serve_stream journals the request, settles on a refusal or a list of steps, and hands the socket
 * to a Stream. Its run loop blocks on reads and turns the handshake, start, binary blocks and stop
 * into events, each running the steps that match it. Reading and sending share one thread, so a
 * delayed step also holds up reading, and a false from a step ends the loop. Audio gathers in
 * samples_ beside an optional live recognition, and a Final step chooses between the two.
 */
#include <boost/beast/core/buffers_to_string.hpp>

#include "recognizer.hpp"
#include "service_impl.hpp"
#include "state.hpp"

namespace parlavo::fake_service {

// One accepted recognition stream: the client's start message, binary PCM
// blocks and stop message; the service's scripted steps and its final.
class FakeService::Impl::Stream {
 public:
  Stream(Impl& service, tcp::socket& socket, std::uint64_t index, std::uint64_t resets, std::vector<StreamStep> steps)
      : service_(service), ws_(socket), index_(index), resets_(resets), steps_(std::move(steps)) {
    // Scripted steps without a recognised final need no recognition.
    live_started_ = std::none_of(steps_.begin(), steps_.end(),
                                 [](const StreamStep& step) { return step.kind == StreamStep::Kind::Final; });
    // One binary block is 960 bytes; a client never sends near 1 MiB.
    ws_.read_message_max(1024 * 1024);
    // Each message leaves as a single frame, so one journal entry stands for one frame on the
    // wire.
    ws_.auto_fragment(false);
    // Pings, pongs and closes never come back from read() as messages; this callback, run from
    // inside a read, is where they reach the journal.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const char* type = kind == websocket::frame_type::ping   ? "ping"
                         : kind == websocket::frame_type::pong ? "pong"
                                                               : "close";
      note({true, type, std::string(payload), 0});
      if (kind == websocket::frame_type::close) close_received();
    });
  }

  void run(const http::request<http::string_body>& request) {
    boost::system::error_code error;
    ws_.accept(request, error);
    // A malformed handshake is refused with 400 by the WebSocket layer.
    const int status = error ? 400 : 101;
    service_.update_entry(index_, resets_, [&](JournalEntry& entry) { entry.status = status; });
    if (error) return;
    if (!steps(StreamStep::When::Connect, 0)) return;
    beast::flat_buffer buffer;
    for (;;) {
      // read() appends to the buffer, so without this a message would begin with the bytes of the
      // one before.
      buffer.clear();
      ws_.read(buffer, error);
      if (error) return;
      const std::string payload = beast::buffers_to_string(buffer.data());
      const bool text = ws_.got_text();
      note({true, text ? "text" : "binary", payload, 0});
      if (!text) {
        if (!take_audio(payload)) return;
        // Counted before matching, so the first block is number 1 and a step for frames 3 runs
        // right after the third block has been stored.
        if (!steps(StreamStep::When::Binary, ++frames_)) return;
        continue;
      }
      // With exceptions off, malformed JSON gives a discarded value that is no object; its type
      // stays null and the message is journalled but otherwise ignored.
      const auto message = json::parse(payload, nullptr, false);
      const auto type = message.is_object() ? message.value("type", json()) : json();
      // Start and stop each take effect once; repeats are ignored. Neither ends the loop, so audio
      // before start or after stop is still collected.
      if (type == "start" && !started_) {
        started_ = true;
        if (message.value("language", json()).is_string()) language_ = message["language"].get<std::string>();
        if (!steps(StreamStep::When::Start, 0)) return;
      } else if (type == "stop" && !stopped_) {
        stopped_ = true;
        if (!steps(StreamStep::When::Stop, 0)) return;
      }
    }
  }

 private:
  // Stamps the time here, which is why callers pass 0 for it.
  void note(StreamFrame frame) {
    frame.time_ms = service_.now_ms();
    service_.update_entry(index_, resets_, [&](JournalEntry& entry) { entry.frames.push_back(frame); });
  }
  void close_received() {
    service_.update_entry(index_, resets_, [](JournalEntry& entry) { entry.close_received = true; });
  }

  // Appends 16-bit little-endian samples: bytes 34 12 (hex) become 0x1234, and FF FF becomes -1.
  // An odd last byte is left out, so 5 bytes give 2 samples. A block that would pass the limit is
  // not stored at all; the stream closes as too big.
  bool take_audio(const std::string& bytes) {
    const auto count = bytes.size() / 2;
    if (samples_.size() + count > kMaxStreamSamples) {
      boost::system::error_code ignored;
      ws_.close(websocket::close_code::too_big, ignored);
      return false;
    }
    const auto first = samples_.size();
    for (std::size_t i = 0; i < count; ++i) {
      samples_.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                   (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8)));
    }
    // Passes on only the new samples. The view points into samples_ and is good only until the
    // next block makes the vector grow.
    feed_live(std::span(samples_).subspan(first));
    return true;
  }

  // The audio is recognised while it arrives, from the first block on; the
  // engine decodes on its own thread, so this returns at once. A live
  // recognition that fails is dropped: the final then comes from the whole
  // recording.
  void feed_live(std::span<const std::int16_t> block) {
    // Set before the attempt and never cleared, so recognition is started at most once, even if it
    // yields nothing or is dropped later.
    if (!live_started_) {
      live_started_ = true;
      live_ = service_.state_.recognizer.start_live();
    }
    if (live_ && !live_->feed(block)) live_.reset();
  }

  // Runs the steps of this event; false when the stream ended.
  bool steps(StreamStep::When when, std::uint64_t frames) {
    // Steps of one event run in list order; the first that fails or ends the stream cancels those
    // after it.
    for (const auto& step : steps_) {
      if (step.when != when || (when == StreamStep::When::Binary && step.frames != frames)) continue;
      if (!service_.pause(step.delay, resets_)) return false;
      if (!perform(step)) return false;
    }
    return true;
  }

  // The journal lists a message before it goes out, so a client that got
  // it finds it there.
  bool send(bool text, const std::string& payload) {
    note({false, text ? "text" : "binary", payload, 0});
    boost::system::error_code error;
    ws_.text(text);
    ws_.write(asio::buffer(payload), error);
    return !error;
  }

  bool perform(const StreamStep& step) {
    boost::system::error_code error;
    switch (step.kind) {
      case StreamStep::Kind::Text:
        return send(true, step.payload);
      case StreamStep::Kind::Binary:
        return send(false, step.payload);
      case StreamStep::Kind::Ping:
        // A WebSocket control frame carries at most 125 payload bytes, so the journal shows the
        // same shortened text that is sent.
        note({false, "ping", step.payload.substr(0, 125), 0});
        ws_.ping(websocket::ping_data(step.payload.substr(0, 125)), error);
        return !error;
      case StreamStep::Kind::Close:
        note({false, "close", std::to_string(step.close_code), 0});
        ws_.close(websocket::close_reason(step.close_code), error);
        return false;
      case StreamStep::Kind::Drop:
        // Cuts the TCP connection without a close frame, so the client sees an abrupt loss;
        // nothing is journalled for it.
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, error);
        return false;
      case StreamStep::Kind::Final:
        return send(true, final_message());
    }
    return false;
  }

  // The text of everything received: the live recognition's when it took
  // all of it, else the whole recording recognised now.
  Result<std::string> recognised_text() {
    // Taken out of the member because it can be finished only once. A second Final step finds none
    // left and recognises the whole recording, including audio that came in between.
    auto live = std::move(live_);
    if (live && live->fed() == samples_.size()) {
      auto text = live->finish();
      if (text) {
        journal_final("live", live->fed());
        return text;
      }
    }
    journal_final("whole", live ? live->fed() : 0);
    return service_.state_.recognizer.recognise(samples_);
  }
  void journal_final(const char* recognition, std::uint64_t live_samples) {
    service_.update_entry(index_, resets_, [&](JournalEntry& entry) {
      entry.final_recognition = recognition;
      entry.live_samples_at_final = live_samples;
    });
  }

  // The recognised text of everything received, as the service's final.
  std::string final_message() {
    auto text = recognised_text();
    // Returned as an ordinary message, so the stream goes on after it, and no dictation number is
    // used up.
    if (!text) return ordered_json{{"type", "error"}, {"error", "recognition_failed"}}.dump();
    std::uint64_t quiet = 0;
    // Counts back from the end to the first sample of magnitude 300 or more. At 16000 samples a
    // second, 8000 quiet ones report 500 ms; an empty recording reports 0.
    for (auto it = samples_.rbegin(); it != samples_.rend() && std::abs(*it) < 300; ++it) ++quiet;
    // Invalid UTF-8 in the text is replaced when dumping; the default handler would throw.
    return ordered_json{{"type", "final"},
                        {"text", *text},
                        {"dictation_id", "d-" + std::to_string(service_.state_.next_dictation())},
                        {"quiet_tail_ms", quiet * 1000 / 16000},
                        {"detected_language", language_.value_or("en")}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
  }

  Impl& service_;
  // Borrows the caller's socket, which must outlive this object.
  websocket::stream<tcp::socket&> ws_;
  std::uint64_t index_;
  std::uint64_t resets_;
  std::vector<StreamStep> steps_;
  std::vector<std::int16_t> samples_;
  bool live_started_ = false;  // or not wanted
  std::unique_ptr<LiveRecognition> live_;
  std::uint64_t frames_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  std::optional<std::string> language_;
};

// A scripted answer wins over the 404 for a wrong path, and that over the 401 for a missing or
// unknown bearer token. The wait comes before either outcome, so refusals are delayed too.
void FakeService::Impl::serve_stream(tcp::socket& socket, http::request<http::string_body>& request,
                                     JournalEntry entry) {
  entry.websocket = true;
  const auto decision = record(entry);
  auto refusal = scripted(entry, decision);
  if (!refusal && entry.path != kStreamPath) refusal = json_response(404, ordered_json{{"error", "not_found"}});
  if (!refusal) {
    const auto header = entry.header("Authorization");
    if (!header || !header->starts_with("Bearer ") || !state_.accounts.owner(header->substr(7))) {
      refusal = json_response(401, ordered_json{{"error", "unauthorized"}});
    }
  }
  if (!wait_before_head(decision)) return;
  if (refusal) {
    update_entry(decision.index, decision.resets, [&](JournalEntry& e) { e.status = refusal->status; });
    bool keep = false;
    write_response(socket, *refusal, decision.action ? &*decision.action : nullptr, entry.method, keep,
                   decision.resets);
    return;
  }
  std::vector<StreamStep> steps;
  // Without scripted steps the stream behaves plainly: one recognised final, sent with no delay
  // when stop arrives. The 1000 goes unread, as only Close steps use a close code.
  if (decision.action && !decision.action->stream.empty())
    steps = decision.action->stream;
  else
    steps.push_back({StreamStep::When::Stop, 0, {}, StreamStep::Kind::Final, {}, 1000});
  Stream(*this, socket, decision.index, decision.resets, std::move(steps)).run(request);
}

}  // namespace parlavo::fake_service
