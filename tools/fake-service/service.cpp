/*
 * Runs the fake service on the loopback address: one thread accepts, and each connection gets a
 * thread that reads requests in a loop. A plain request is recorded in the journal and matched to
 * a rule under one lock, then answered by script or by default, after the waits the rule asks for.
 * `mutex_` guards the rules, journal, counters and connection list, and `changed_` is signalled
 * when they change in a way a waiter looks for. Waits carry the reset count their request was
 * recorded under, so that a reset or a stop ends them. The public class at the end forwards to the
 * implementation.
 */
#include "codec.hpp"
#include "fake_service.hpp"
#include "service_impl.hpp"
#include "state.hpp"

namespace parlavo::fake_service {

namespace fs = std::filesystem;

// Runs before listen(), so that accounts, models and the offered release are in place when the
// first request arrives. The first failure ends it.
Status FakeService::Impl::prepare() {
  if (config_.keep_accounts) {
    if (auto kept = state_.accounts.keep_in(config_.data_dir / "accounts.json"); !kept) return kept;
  }
  if (config_.stand_in_models) {
    if (auto written = state_.releases.write_stand_in_models(); !written) return written;
  }
  return state_.releases.offer(config_.release_version, config_.release_notes);
}

Result<std::uint16_t> FakeService::Impl::listen() {
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), config_.port);
  acceptor_.open(endpoint.protocol(), error);
  // Allows a quick restart on the same port while old connections still linger in the system's
  // TIME_WAIT state.
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail("cannot listen on 127.0.0.1:" + std::to_string(config_.port) + ": " + error.message());
  // With a configured port of 0 the system picks a free one, so the real number has to be read
  // back. `port_` and `base_` are set before the accept thread starts, because connection threads
  // read `base_`.
  port_ = acceptor_.local_endpoint().port();
  base_ = "http://127.0.0.1:" + std::to_string(port_);
  accept_thread_ = std::thread([this] { accept_loop(); });
  return port_;
}

// The rules of one call share a serial. scripted() compares it with a token's serial to tell
// tokens issued before the load from renewed ones.
void FakeService::Impl::load(std::vector<Rule> rules) {
  const auto serial = state_.accounts.next_serial();
  std::lock_guard lock(mutex_);
  for (auto& rule : rules) rules_.push_back({std::move(rule), 0, false, serial});
}

// Counts releases instead of setting a flag. A hold ends when the count differs from the mark it
// was given, so one release frees all the current waiters of that name and does not free later
// ones that take a new mark.
void FakeService::Impl::release(std::string_view name) {
  std::lock_guard lock(mutex_);
  ++released_[std::string(name)];
  changed_.notify_all();
}

// Counts over the whole journal since the last reset, so requests that came before the call count
// too. The probe borrows rule_matches() to give method and path the same meaning as in a rule; its
// mode plays no part.
bool FakeService::Impl::wait_for(std::string_view method, std::string_view path, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  Rule probe{std::string(method), std::string(path), Rule::Mode::Sticky, 1, {}};
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& entry : journal_) seen += rule_matches(probe, entry.method, entry.path, entry.query) ? 1 : 0;
    return seen >= count;
  });
}

// `held_` counts arrivals at a hold and is not lowered when a hold ends. After two holds of the
// same name, one after the other, a count of 2 is met even if nobody is waiting now.
bool FakeService::Impl::wait_for_held(std::string_view name, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto found = held_.find(std::string(name));
    return found != held_.end() && found->second >= count;
  });
}

std::vector<JournalEntry> FakeService::Impl::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void FakeService::Impl::reset() {
  {
    std::lock_guard lock(mutex_);
    rules_.clear();
    journal_.clear();
    held_.clear();
    // Tells requests recorded before this point that they are outdated: their waits return false
    // and their connections end. `released_` may keep its counts, since holds only look for a
    // change from their mark.
    ++resets_;
    changed_.notify_all();
  }
  state_.reset();
}

// The order matters. The flag is set and the sockets are shut down under the lock, so the accept
// loop either has its connection in the list already or sees the flag and adds none. A second
// call, such as the destructor's after an explicit stop, returns at once.
void FakeService::Impl::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    changed_.notify_all();
    // Wakes the blocked accept and every blocked read or write.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    for (auto& connection : connections_) ::shutdown(connection.socket->native_handle(), SHUT_RDWR);
  }
  // Joined before the list is taken, as this thread is the one that adds to it.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::list<Connection> remaining;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined from a local list, without the lock: a connection that is finishing
    // may still need `mutex_`, and joining it while holding the lock would never end.
    remaining.swap(connections_);
  }
  for (auto& connection : remaining) connection.thread.join();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

// Picks the rule and writes the journal entry in one step under the lock, so concurrent requests
// get distinct indexes and a rule meant for one request is not used twice. With a sticky, a once
// and an "nth 2" rule on the same path, the first request takes the once rule, the second the nth
// and the third the sticky one.
FakeService::Impl::Decision FakeService::Impl::record(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  Decision decision;
  decision.index = journal_.size();
  decision.resets = resets_;
  entry.index = decision.index;
  entry.time_ms = now_ms();
  ActiveRule* chosen = nullptr;
  int chosen_rank = 0;  // nth 3, once 2, sticky 1
  for (auto& active : rules_) {
    if (active.spent || !rule_matches(active.rule, entry.method, entry.path, entry.query)) continue;
    // Counted for every unspent match, chosen or not, so an nth rule also counts the requests that
    // other rules answered.
    ++active.seen;
    int rank = 0;
    if (active.rule.mode == Rule::Mode::Nth && active.seen == active.rule.nth) rank = 3;
    if (active.rule.mode == Rule::Mode::Once) rank = 2;
    if (active.rule.mode == Rule::Mode::Sticky) rank = 1;
    // Strictly greater, so among equals the rule loaded first wins. Two once rules therefore
    // answer two requests in the order they were loaded.
    if (rank > chosen_rank) {
      chosen = &active;
      chosen_rank = rank;
    }
  }
  if (chosen != nullptr) {
    if (chosen->rule.mode != Rule::Mode::Sticky) chosen->spent = true;
    decision.action = chosen->rule.action;
    decision.serial_at_load = chosen->serial_at_load;
    // The mark is taken before the request becomes visible in the journal. A test that sees the
    // request and releases at once is then not missed, even if this thread has not reached hold()
    // yet.
    if (decision.action->hold) decision.hold_mark = released_[*decision.action->hold];
  }
  journal_.push_back(std::move(entry));
  changed_.notify_all();
  return decision;
}

// Returns true when released, and false when a stop or reset means the request should be given up.
// If the release already came after the mark was taken, the wait ends immediately, but the arrival
// is still counted for wait_for_held().
bool FakeService::Impl::hold(const std::string& name, std::uint64_t mark, std::uint64_t resets) {
  std::unique_lock lock(mutex_);
  if (resets != resets_) return false;
  ++held_[name];
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || resets_ != resets || released_[name] != mark; });
  return !stopping_ && resets_ == resets;
}

// The mark for waits that begin now: releases made earlier do not count. A name not seen before
// starts at 0.
std::uint64_t FakeService::Impl::release_mark(const std::string& name) {
  std::lock_guard lock(mutex_);
  return released_[name];
}

// A sleep that a stop or reset can cut short. It returns true when the full delay has passed;
// wait_for() gives the predicate's value, hence the negation.
bool FakeService::Impl::pause(std::chrono::milliseconds delay, std::uint64_t resets) {
  if (delay.count() <= 0) return true;
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [&] { return stopping_ || resets_ != resets; });
}

void FakeService::Impl::accept_loop() {
  std::uint64_t next_connection = 1;
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code error;
    acceptor_.accept(*socket, error);
    // Held from the check of the flag until the connection is in the list, so stop() cannot miss a
    // thread started here.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (error) continue;
    // Heads and bodies go out as they are ready, not after a delayed ACK.
    socket->set_option(tcp::no_delay(true), error);
    prune_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto id = next_connection++;
    std::thread thread([this, socket, done, id] {
      serve(*socket, id);
      boost::system::error_code ignored;
      // The list keeps the socket object alive after serve() returns, so without this the client
      // would not see the connection end until the entry is removed.
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      // Must stay last: prune_finished() takes the flag to mean that join() will return promptly.
      done->store(true);
    });
    connections_.push_back({socket, done, std::move(thread)});
  }
}

// The caller holds `mutex_`. Joining under it cannot deadlock, because a thread that has set
// `done` no longer takes the lock.
void FakeService::Impl::prune_finished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = connections_.erase(it);
  }
}

void FakeService::Impl::serve(tcp::socket& socket, std::uint64_t connection) {
  // Lives as long as the connection, since a read may take in the start of the next request. The
  // parser is made anew for each message.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(kMaxBodyBytes);
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    // The client has gone, between requests or in the middle of one, so there is nobody to answer.
    if (error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
        error == http::error::partial_message) {
      return;
    }
    if (error) {
      // Malformed or oversized: refused, and this connection ends; the
      // service goes on serving every other.
      const int status = error == http::error::body_limit ? 413 : 400;
      write_simple(socket, status, R"({"error":"bad_request"})");
      return;
    }
    auto request = parser.release();
    auto entry = entry_of(request, connection);
    bool keep = request.keep_alive();
    // Control requests bypass record(), so a rule for every path cannot disturb them and they add
    // nothing to the counts tests wait for.
    if (entry.path.starts_with(kControlPrefix)) {
      if (!write_response(socket, control(entry), nullptr, entry.method, keep, 0) || !keep) return;
      continue;
    }
    if (websocket::is_upgrade(request)) {
      // The stream takes over the socket, so no further HTTP request is read from this connection.
      serve_stream(socket, request, std::move(entry));
      return;
    }
    if (!answer(socket, std::move(entry), keep) || !keep) return;
  }
}

// States that the connection closes, and ignores a write error because the caller ends the
// connection in either case.
void FakeService::Impl::write_simple(tcp::socket& socket, int status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + std::string(body);
  boost::system::error_code ignored;
  asio::write(socket, asio::buffer(out), ignored);
}

// An empty result asks for the route's default answer. `until_renewed` is looked at first, so a
// status in the same rule has no effect.
std::optional<Response> FakeService::Impl::scripted(const JournalEntry& entry, const Decision& decision) {
  if (!decision.action) return std::nullopt;
  const auto& action = *decision.action;
  if (action.until_renewed) {
    const auto header = entry.header("Authorization");
    const auto owner =
        header && header->starts_with("Bearer ") ? state_.accounts.owner(header->substr(7)) : std::nullopt;
    // For a rule loaded at serial 5, a token of serial 4 gets the 401, while one of serial 5 or
    // more gets the default answer. A missing or unknown token counts as old.
    if (!owner || owner->serial < decision.serial_at_load) {
      return json_response(401, ordered_json{{"error", "unauthorized"}});
    }
    return std::nullopt;
  }
  if (!action.status) return std::nullopt;
  Response response;
  response.status = *action.status;
  response.headers = action.headers;
  for (auto& header : response.headers) header.value = fill_placeholders(header.value, entry);
  response.body = action.body;
  return response;
}

// Lets a scripted sign-in page send the browser back where the client asked,
// with the client's state and a code that the exchange takes.
std::string FakeService::Impl::fill_placeholders(std::string text, const JournalEntry& entry) {
  // The value is made anew at each occurrence, so a code is issued only where "{code}" appears.
  // The search goes on behind the inserted text, so a value that contains its own placeholder does
  // not loop forever.
  const auto replace = [&](std::string_view placeholder, const auto& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
      const std::string with = value();
      text.replace(at, placeholder.size(), with);
      at += with.size();
    }
  };
  // Inserted without encoding because it forms the start of the target address, whereas the state
  // and the code stand inside its query and are encoded.
  replace("{redirect_uri}", [&] { return query_value(entry.query, "redirect_uri").value_or(""); });
  replace("{state}", [&] { return form_encode(query_value(entry.query, "state").value_or("")); });
  replace("{code}", [&] { return form_encode(state_.accounts.issue_code()); });
  return text;
}

// Delay comes first, then the hold, then the endless wait. False means that no answer is sent and
// the connection ends.
bool FakeService::Impl::wait_before_head(const Decision& decision) {
  if (!decision.action) return true;
  const auto& action = *decision.action;
  if (!pause(action.delay, decision.resets)) return false;
  if (action.hold && !hold(*action.hold, decision.hold_mark, decision.resets)) return false;
  if (action.never_answer) {
    // The result is ignored on purpose: however this wait ends, nothing is sent.
    hold(std::string(kNever), release_mark(std::string(kNever)), decision.resets);
    return false;
  }
  return true;
}

// The answer is worked out before the waits, so what a route changes in the state has already
// happened while the request is held. The journal gets its status only after the waits, so an
// abandoned request is left without one.
bool FakeService::Impl::answer(tcp::socket& socket, JournalEntry entry, bool& keep) {
  const auto method = entry.method;
  const auto decision = record(entry);
  auto response = scripted(entry, decision);
  if (!response) {
    response = answer_default(state_, entry, base_);
    if (decision.action) {
      for (const auto& header : decision.action->headers) response->headers.push_back(header);
    }
  }
  if (!wait_before_head(decision)) return false;
  update_entry(decision.index, decision.resets, [&](JournalEntry& e) { e.status = response->status; });
  return write_response(socket, *response, decision.action ? &*decision.action : nullptr, method, keep,
                        decision.resets);
}

// Returns whether the connection can carry another request, and clears `keep` when the body has to
// end with the connection. A false result makes serve() return, which is how the scripted breaks
// close the socket.
bool FakeService::Impl::write_response(tcp::socket& socket, const Response& response, const Action* action,
                                       const std::string& method, bool& keep, std::uint64_t resets) {
  const bool stated = response.content_length && !(action != nullptr && action->omit_content_length);
  // May differ from the real size on purpose: with 10 body bytes and a scripted 20, the client
  // goes on waiting for 10 more.
  const std::uint64_t declared =
      action != nullptr && action->content_length ? *action->content_length : response.body_size();
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (stated && has_body(response.status)) head += "Content-Length: " + std::to_string(declared) + "\r\n";
  // Without a stated length the body ends with the connection.
  if (!stated && has_body(response.status)) keep = false;
  if (!keep) head += "Connection: close\r\n";
  head += "\r\n";
  const auto close = action != nullptr ? action->close : Action::Close::None;
  boost::system::error_code error;
  if (close == Action::Close::BeforeHead) return false;
  if (close == Action::Close::MidHead) {
    asio::write(socket, asio::buffer(head.data(), head.size() / 2), error);
    return false;
  }
  // A HEAD request gets the same head, Content-Length included, but no body.
  const bool body = method != "HEAD" && has_body(response.status);
  std::optional<std::uint64_t> drop = response.drop_after;
  // Half of the real body, in place of a release fault's own limit: 100 bytes break off after 50.
  if (close == Action::Close::MidBody) drop = response.body_size() / 2;
  std::optional<std::pair<std::uint64_t, std::string>> stall;
  if (action != nullptr && action->stall_after)
    stall = std::pair{*action->stall_after, action->stall_name};
  else if (response.stall_after)
    stall = std::pair{*response.stall_after, std::string("stall")};
  // An undisturbed text answer goes out in one write.
  if (body && !response.file && !drop && !stall && response.piece_delay.count() == 0) {
    head += response.body;
    asio::write(socket, asio::buffer(head), error);
    return !error;
  }
  asio::write(socket, asio::buffer(head), error);
  if (error) return false;
  if (!body) return true;
  // A drop ends the connection even if its limit lies at or beyond the end of the body and every
  // byte was sent.
  return send_body(socket, response, drop, stall, resets) && !drop;
}

// Cuts the pieces so that a stall or drop falls on its exact byte. With 100 bytes, pieces of 40, a
// stall at 50 and a drop at 70, it sends 40, then 10, waits, sends 20 and returns false.
bool FakeService::Impl::send_body(tcp::socket& socket, const Response& response, std::optional<std::uint64_t> drop,
                                  const std::optional<std::pair<std::uint64_t, std::string>>& stall,
                                  std::uint64_t resets) {
  std::ifstream file;
  if (response.file) {
    file.open(*response.file, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(response.file_offset));
  }
  const std::uint64_t length = response.body_size();
  // At least one byte, or the loop would make no progress.
  std::vector<char> piece(std::max<std::size_t>(1, response.piece_size));
  std::uint64_t sent = 0;
  bool stalled = false;
  while (sent < length) {
    // Checked before the stall, so when both lie at the same byte the connection breaks without
    // waiting.
    if (drop && sent >= *drop) return false;
    if (stall && sent >= stall->first && !stalled) {
      stalled = true;
      if (!hold(stall->second, release_mark(stall->second), resets)) return false;
    }
    std::uint64_t count = std::min<std::uint64_t>(piece.size(), length - sent);
    if (drop && *drop > sent) count = std::min(count, *drop - sent);
    if (stall && !stalled && stall->first > sent) count = std::min(count, stall->first - sent);
    if (file.is_open())
      file.read(piece.data(), static_cast<std::streamsize>(count));
    else
      std::copy_n(response.body.data() + sent, count, piece.data());
    boost::system::error_code error;
    asio::write(socket, asio::buffer(piece.data(), count), error);
    if (error) return false;
    sent += count;
    if (!pause(response.piece_delay, resets)) return false;
  }
  // The loop ends before it can stall at the very end, so a stall at exactly the body's length, or
  // at 0 for an empty body, waits here with all bytes sent. A stall beyond the length is passed
  // over.
  if (stall && !stalled && sent >= stall->first) {
    if (!hold(stall->second, release_mark(stall->second), resets)) return false;
  }
  return true;
}

// ---- the public face ------------------------------------------------------

fs::path test_signing_key() { return fs::path(PARLAVO_FAKE_SERVICE_KEY_DIR) / "parlavo-test.key"; }
fs::path test_public_key() { return fs::path(PARLAVO_FAKE_SERVICE_KEY_DIR) / "parlavo-test.pub"; }

// A returned service is already listening, so clients may connect at once. If a step fails, the
// caller gets its error and no service.
Result<std::unique_ptr<FakeService>> FakeService::start(Config config) {
  auto impl = std::make_unique<Impl>(std::move(config));
  if (auto prepared = impl->prepare(); !prepared) return std::unexpected(prepared.error());
  if (auto port = impl->listen(); !port) return std::unexpected(port.error());
  return std::unique_ptr<FakeService>(new FakeService(std::move(impl)));
}

FakeService::FakeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The threads use the implementation through a bare pointer, so they must be joined before `impl_`
// is destroyed.
FakeService::~FakeService() { stop(); }

std::uint16_t FakeService::port() const { return impl_->port(); }
std::string FakeService::base() const { return impl_->base(); }
std::string FakeService::release_base() const { return impl_->base() + "/releases"; }
std::string FakeService::seed_refresh_token() const { return impl_->config().seed_refresh_token; }
void FakeService::load(Rule rule) { impl_->load({std::move(rule)}); }
void FakeService::load(std::vector<Rule> rules) { impl_->load(std::move(rules)); }
void FakeService::release(std::string_view name) { impl_->release(name); }
bool FakeService::wait_for(std::string_view method, std::string_view path, std::size_t count,
                           std::chrono::milliseconds timeout) const {
  return impl_->wait_for(method, path, count, timeout);
}
bool FakeService::wait_for_held(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait_for_held(name, count, timeout);
}
std::vector<JournalEntry> FakeService::journal() const { return impl_->journal(); }
void FakeService::reset() { impl_->reset(); }
std::string FakeService::sign_in(std::string_view email) {
  return impl_->state().accounts.sign_in(std::string(email)).refresh_token;
}
Result<std::int64_t> FakeService::add_member(std::int64_t id, std::string email) {
  auto& state = impl_->state();
  // The email is passed on without a move because the same call also looks up its account.
  auto member = state.dictionaries.add_member(id, email, state.accounts.account_of(email));
  if (!member) return fail("no shared dictionary " + std::to_string(id));
  return *member;
}
Status FakeService::warm_recognizer() { return impl_->state().recognizer.warm(); }

void FakeService::set_release_faults(ReleaseFaults faults) { impl_->state().releases.set_faults(std::move(faults)); }
ReleaseFaults FakeService::release_faults() const { return impl_->state().releases.faults(); }
Status FakeService::offer_release(std::string version, std::optional<std::string> notes) {
  return impl_->state().releases.offer(std::move(version), std::move(notes));
}
void FakeService::stop() { impl_->stop(); }

}  // namespace parlavo::fake_service
