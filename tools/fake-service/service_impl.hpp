#pragma once
// The fake service's server: listener, connection threads, rules, holds and
// journal. Shared by the HTTP answers (service.cpp), the recognition stream
// (stream.cpp) and the control API (control.cpp).

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "codec.hpp"
#include "fake_service.hpp"
#include "routes.hpp"
#include "runtime/log.hpp"
#include "state.hpp"

namespace parlavo::fake_service {
namespace server_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kStreamPath = "/v1/transcribe-stream";
// Stands for "nobody ever releases this": never-answer and the reset.
inline constexpr std::string_view kNever = "\x01never";

inline std::string reason_of(int status) {
  return std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
}

inline bool has_body(int status) { return status >= 200 && status != 204 && status != 304; }

inline JournalEntry entry_of(const http::request<http::string_body>& request, std::uint64_t connection) {
  JournalEntry entry;
  entry.connection = connection;
  entry.method = std::string(request.method_string());
  entry.target = std::string(request.target());
  const auto question = entry.target.find('?');
  entry.path = entry.target.substr(0, question);
  if (question != std::string::npos) entry.query = entry.target.substr(question + 1);
  for (const auto& field : request)
    entry.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  entry.body = request.body();
  return entry;
}

}  // namespace server_detail

using namespace server_detail;

class FakeService::Impl {
 public:
  explicit Impl(Config config)
      : config_(std::move(config)),
        state_(State::Options{config_.data_dir, config_.model, config_.seed_email, config_.seed_refresh_token,
                              config_.signing_key.empty() ? test_signing_key() : config_.signing_key,
                              config_.platform}),
        started_(Clock::now()),
        acceptor_(io_) {
    state_.releases.set_faults(config_.release_faults);
  }

  ~Impl() { stop(); }

  Status prepare();

  Result<std::uint16_t> listen();

  std::uint16_t port() const { return port_; }
  const std::string& base() const { return base_; }
  const Config& config() const { return config_; }
  State& state() { return state_; }

  // ---- scripts, holds, journal --------------------------------------------

  void load(std::vector<Rule> rules);

  void release(std::string_view name);

  bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                std::chrono::milliseconds timeout) const;

  bool wait_for_held(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;

  std::vector<JournalEntry> journal() const;

  void reset();

  void stop();

 private:
  struct ActiveRule {
    Rule rule;
    std::uint64_t seen = 0;
    bool spent = false;
    std::uint64_t serial_at_load = 0;
  };

  // What one request gets: the action of the rule that applies, if any.
  struct Decision {
    std::uint64_t index = 0;
    std::optional<Action> action;
    std::uint64_t serial_at_load = 0;
    std::uint64_t hold_mark = 0;
    std::uint64_t resets = 0;
  };

  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  double now_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - started_).count(); }

  Decision record(JournalEntry entry);

  template <class Change>
  void update_entry(std::uint64_t index, std::uint64_t resets, Change change) {
    std::lock_guard lock(mutex_);
    if (resets != resets_ || index >= journal_.size()) return;
    change(journal_[index]);
    changed_.notify_all();
  }

  // Counts this answer as held on `name` and waits for a release after
  // `mark`; false when the service stops or resets first.
  bool hold(const std::string& name, std::uint64_t mark, std::uint64_t resets);

  std::uint64_t release_mark(const std::string& name);

  // Sleeps unless the service stops or resets first.
  bool pause(std::chrono::milliseconds delay, std::uint64_t resets);

  // ---- connections ----------------------------------------------------------

  void accept_loop();

  // Joins the threads of connections that have ended (caller holds mutex_).
  // A socket is closed only here, so stop() never shuts down a descriptor
  // number that was handed out again.
  void prune_finished();

  void serve(tcp::socket& socket, std::uint64_t connection);

  void write_simple(tcp::socket& socket, int status, std::string_view body);

  // The answer a rule's action makes, or nullopt for the default answer.
  std::optional<Response> scripted(const JournalEntry& entry, const Decision& decision);
  // "{redirect_uri}" (decoded), "{state}" (form-encoded) from the request's
  // query, and "{code}", a fresh sign-in code, filled into a scripted header.
  std::string fill_placeholders(std::string text, const JournalEntry& entry);

  // Delay, hold and never-answer before the head; false: close instead.
  bool wait_before_head(const Decision& decision);

  bool answer(tcp::socket& socket, JournalEntry entry, bool& keep);

  bool write_response(tcp::socket& socket, const Response& response, const Action* action, const std::string& method,
                      bool& keep, std::uint64_t resets);

  bool send_body(tcp::socket& socket, const Response& response, std::optional<std::uint64_t> drop,
                 const std::optional<std::pair<std::uint64_t, std::string>>& stall, std::uint64_t resets);

  // ---- the recognition stream ----------------------------------------------

  class Stream;
  void serve_stream(tcp::socket& socket, http::request<http::string_body>& request, JournalEntry entry);

  // ---- control --------------------------------------------------------------

  Response control(const JournalEntry& entry);

  Config config_;
  State state_;
  Clock::time_point started_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ActiveRule> rules_;
  std::vector<JournalEntry> journal_;
  std::map<std::string, std::uint64_t> released_;
  std::map<std::string, std::uint64_t> held_;
  std::uint64_t resets_ = 0;
  bool stopping_ = false;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string base_;
  std::thread accept_thread_;
  std::list<Connection> connections_;
};

}  // namespace parlavo::fake_service
