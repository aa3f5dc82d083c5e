/*
 * A small HTTP server for tests that serves a folder of files on the loopback address and can
 * misbehave on request. One thread accepts connections, and each connection gets a thread that
 * reads a single request, records it, takes a copy of the current faults, chooses an answer in
 * route and writes it in pieces. One mutex and one condition variable tie these threads to the
 * caller, who can change faults, wait for a stall, release it or stop the server. Stopping shuts
 * the sockets down to wake blocked threads and then joins them all.
 */
#include "release_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

namespace parlavo::release_server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

std::string reason_of(int status) {
  return std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
}

// Admits only a bare name, so the path joined from it stays directly inside the served folder:
// "a.onnx" passes, while "", "..", ".hidden" and "x/a.onnx" do not.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit 64 bits; "", "12x", "-1" and an overflow all give
  // nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=N-" gives N; other forms are not understood (the whole file is sent).
std::optional<std::uint64_t> range_start(const std::optional<std::string>& header) {
  if (!header || !header->starts_with("bytes=") || !header->ends_with("-")) return std::nullopt;
  // For "bytes=100-" the size is 10, so 3 characters from position 6 give "100". A header that
  // passes the test above has at least 7 characters, so the length cannot wrap; "bytes=-" leaves
  // an empty text, which is refused.
  return parse_number(std::string_view(*header).substr(6, header->size() - 7));
}

// The same text with every hexadecimal digit of its first word moved on by
// one: still a well-formed checksum, of other content.
std::string spoil_checksum(std::string text) {
  for (char& c : text) {
    // Stops at the first blank, so a file name after the checksum is kept: "09af  m.bin" becomes
    // "1ab0  m.bin".
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') break;
    if (c >= '0' && c <= '8') {
      ++c;
    } else if (c == '9') {
      c = 'a';
    } else if ((c >= 'a' && c <= 'e') || (c >= 'A' && c <= 'E')) {
      ++c;
    } else if (c == 'f' || c == 'F') {
      c = '0';
    }
  }
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What an answer's body comes from.
struct BodySource {
  fs::path file;       // read from `offset` on when set
  std::string text;    // else this text
  std::uint64_t offset = 0;
  // Both the announced Content-Length and the number of bytes send_body aims to write. For a text
  // body the offset is not used.
  std::uint64_t length = 0;
};

// Content-Length and Connection are not among these headers; send adds them.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  BodySource body;
};

Answer text_answer(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain");
  // The size is read before the text is moved from in the next statement.
  answer.body.length = text.size();
  answer.body.text = std::move(text);
  return answer;
}

Answer redirect_answer(std::string location) {
  Answer answer = text_answer(302, "");
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

}  // namespace

class ReleaseServer::Impl {
 public:
  // Members are initialised in the order of their declaration, so config_ is filled before faults_
  // reads it, and io_ exists before the acceptor is made from it.
  explicit Impl(Config config) : config_(std::move(config)), faults_(config_.faults), acceptor_(io_) {}

  // Destroying a thread that is still joinable ends the process, so the joins in stop must come
  // first.
  ~Impl() { stop(); }

  // Each step runs only if those before it succeeded, so the message carries the first error. The
  // accept thread starts last, and a failed listen leaves no thread behind.
  Result<std::uint16_t> listen() {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), config_.port);
    acceptor_.open(endpoint.protocol(), error);
    // Lets a fixed port be bound again while old connections from an earlier run are still winding
    // down.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("cannot listen on 127.0.0.1:" + std::to_string(config_.port) + ": " + error.message());
    // Asked of the socket, since the configured port may be 0 and the system then picks one.
    const auto port = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
    return port;
  }

  // Applies to requests read from now on; an answer already under way keeps the copy it took.
  void set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
  }
  Faults faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }
  const Config& config() const { return config_; }

  void release_stall() {
    std::lock_guard lock(mutex_);
    // A new generation frees every answer that is stalled now, but not one that stalls later.
    ++release_generation_;
    changed_.notify_all();
  }

  bool wait_for_stall(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The count of stalls only grows, so after the first one this returns true at once, even if
    // that stall has been released.
    return changed_.wait_for(lock, timeout, [this] { return stalls_ > 0; });
  }

  std::vector<RequestRecord> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      // A second call returns here at once, so calling stop and then destroying the server is
      // fine.
      if (stopping_) return;
      stopping_ = true;
      changed_.notify_all();
      // Wakes the blocked accept and every blocked read or write.
      ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
      for (auto& connection : connections_) ::shutdown(connection.socket->native_handle(), SHUT_RDWR);
    }
    // Joined without the lock, because accept_loop takes it after each accept and would otherwise
    // wait for this thread forever. Once it has ended, no connection can be added.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::list<Connection> remaining;
    {
      std::lock_guard lock(mutex_);
      // The list is moved out so the joins below run without the lock, which the connection
      // threads need for recording, stalling and pausing.
      remaining.swap(connections_);
    }
    for (auto& connection : remaining) connection.thread.join();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    // Shared with the thread, which can thus report its end without the lock or access to the
    // list.
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code error;
      acceptor_.accept(*socket, error);
      // Taken only after the blocking accept. Testing stopping_ and adding the connection under
      // one lock means a connection is either in the list when stop shuts the sockets down, or is
      // dropped here.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // A failed accept while the server is running is simply tried again.
      if (error) continue;
      // Finished connections are cleared only here, so the last ones stay in the list until
      // another client connects or the server stops.
      prune_finished();
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::thread thread([this, socket, done] {
        serve(*socket);
        // Must remain the thread's last step: prune_finished joins it while holding the mutex, so
        // nothing after this may take that lock.
        done->store(true);
      });
      // The new thread may already be running, but it waits at its first use of the mutex until
      // this entry is in the list.
      connections_.push_back({socket, done, std::move(thread)});
    }
  }

  // Joins the threads of connections that have ended (caller holds mutex_).
  void prune_finished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections_.erase(it);
    }
  }

  void serve(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    boost::system::error_code error;
    http::read(socket, buffer, request, error);
    // Also the way out when stop shuts the socket down during the read; such a request is not
    // recorded.
    if (error) return;
    RequestRecord record{std::string(request.method_string()), std::string(request.target()), std::nullopt};
    if (const auto range = request.find(http::field::range); range != request.end()) {
      record.range = std::string(range->value());
    }
    // One copy for the whole answer, so a change made meanwhile cannot mix two sets of faults.
    const Faults faults = this->faults();
    {
      std::lock_guard lock(mutex_);
      // Recorded before any byte is sent, so a client that has its answer also finds its request
      // in requests(). Refused methods are recorded too.
      requests_.push_back(record);
    }
    const Answer answer = request.method() == http::verb::get ? route(record, faults)
                                                              : text_answer(405, "only GET is served\n");
    send(socket, answer, faults);
    // The socket is closed when its connection is pruned, so stop() never
    // shuts down a descriptor number that was handed out again.
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  // The hop count travels in the path. With 2 hops, /models/a goes to /hop/1/models/a, then to
  // /hop/0/models/a, which serves the file: two redirects in all.
  Answer route(const RequestRecord& request, const Faults& faults) const {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path.starts_with("/hop/")) {
      const auto slash = path.find('/', 5);
      const auto hops = parse_number(std::string_view(path).substr(5, slash - 5));
      // Without a second slash there is no path to go on to, and the substr below would throw.
      if (!hops || slash == std::string::npos) return text_answer(404, "no such hop\n");
      const std::string rest = path.substr(slash);
      // Leaves the redirect fault out of account, which is what ends the chain.
      if (*hops == 0) return file_answer(rest, request.range, faults);
      // A location without a host, so the rest of the chain stays on the server the first redirect
      // led to.
      return redirect_answer("/hop/" + std::to_string(*hops - 1) + rest);
    }
    // Checksum files are answered directly unless the redirect asks for them as well.
    if (faults.redirect && (faults.redirect->checksums || !path.ends_with(".sha256"))) {
      const int hops = std::max(1, faults.redirect->hops);
      return redirect_answer(faults.redirect->base + "/hop/" + std::to_string(hops - 1) + path);
    }
    return file_answer(path, request.range, faults);
  }

  Answer file_answer(const std::string& path, const std::optional<std::string>& range, const Faults& faults) const {
    const std::string folder = config_.prefix + "/models/";
    if (!path.starts_with(folder)) return text_answer(404, "not found\n");
    const std::string name = path.substr(folder.size());
    const fs::path file = config_.files_dir / name;
    std::error_code error;
    // The name is tested first, so a refused one is not looked up on disk.
    if (!plain_file_name(name) || !fs::is_regular_file(file, error)) return text_answer(404, "not found\n");
    if (name.ends_with(".sha256")) {
      // A given text wins over the spoiled checksum, but the .sha256 file must still exist to get
      // this far. Ranges are not applied to checksum files.
      if (faults.checksum_text) return text_answer(200, *faults.checksum_text);
      std::string text = read_file(file);
      return text_answer(200, faults.wrong_checksum ? spoil_checksum(std::move(text)) : std::move(text));
    }
    const std::uint64_t size = fs::file_size(file, error);
    Answer answer;
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    answer.headers.emplace_back("Accept-Ranges", faults.honour_range ? "bytes" : "none");
    answer.body = BodySource{file, {}, 0, size};
    const auto start = faults.honour_range ? range_start(range) : std::nullopt;
    if (!start) return answer;
    // Also catches an empty file, whatever the start, so size - 1 below cannot wrap.
    if (*start >= size) {
      Answer refused = text_answer(416, "");
      refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
    // With size 1000, start 100 and a shift of 10, bytes 110-999 are sent, 890 in all, and
    // Content-Range states that shifted start. The cap leaves at least the last byte: start 995
    // gives 999.
    const std::uint64_t first = std::min(size - 1, *start + faults.range_shift);
    answer.status = 206;
    answer.headers.emplace_back("Content-Range",
                                "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
                                    std::to_string(size));
    answer.body.offset = first;
    answer.body.length = size - first;
    return answer;
  }

  void send(tcp::socket& socket, const Answer& answer, const Faults& faults) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    // Left out, the client can tell the end of the body only by the connection closing.
    if (faults.content_length) head += "Content-Length: " + std::to_string(answer.body.length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    boost::system::error_code error;
    asio::write(socket, asio::buffer(head), error);
    if (!error) send_body(socket, answer.body, faults);
  }

  // Writes the body piece by piece and trims pieces so that a fault falls on its exact byte: with
  // pieces of 4 and a drop after 10, it writes 4, 4 and 2 and then returns.
  void send_body(tcp::socket& socket, const BodySource& body, const Faults& faults) {
    std::ifstream file;
    if (!body.file.empty()) {
      file.open(body.file, std::ios::binary);
      file.seekg(static_cast<std::streamoff>(body.offset));
    }
    // At least one byte, since an empty piece would keep the loop below from advancing.
    std::vector<char> piece(std::max<std::size_t>(1, faults.piece_size));
    std::uint64_t sent = 0;
    bool stalled = false;
    while (sent < body.length) {
      // Tested before the stall, so a drop at the same byte wins.
      if (faults.drop_after && sent >= *faults.drop_after) return;
      if (faults.stall_after && sent >= *faults.stall_after && !stalled) {
        // An answer stalls once; after the release it runs on to its end or to a drop.
        stalled = true;
        if (!stall()) return;
      }
      std::uint64_t count = std::min<std::uint64_t>(piece.size(), body.length - sent);
      if (faults.drop_after && *faults.drop_after > sent) count = std::min(count, *faults.drop_after - sent);
      if (faults.stall_after && !stalled && *faults.stall_after > sent) count = std::min(count, *faults.stall_after - sent);
      if (file.is_open()) {
        file.read(piece.data(), static_cast<std::streamsize>(count));
      } else {
        std::copy_n(body.text.data() + sent, count, piece.data());
      }
      boost::system::error_code error;
      asio::write(socket, asio::buffer(piece.data(), count), error);
      // The client has gone, or stop has shut the socket down.
      if (error) return;
      sent += count;
      if (faults.piece_delay.count() > 0 && !pause(faults.piece_delay)) return;
    }
  }

  // Waits for release_stall(); false when the server stops first.
  bool stall() {
    std::unique_lock lock(mutex_);
    // Read under the same lock that announces the stall, so a release that follows wait_for_stall
    // cannot slip by unnoticed.
    const auto generation = release_generation_;
    ++stalls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
    return !stopping_;
  }

  // Sleeps unless the server stops first.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // Other notifications on the shared condition wake this too, but the predicate sends it back
    // to waiting for the rest of the delay.
    return !changed_.wait_for(lock, delay, [this] { return stopping_; });
  }

  Config config_;
  // Guards the faults, the request list, both counters, stopping_ and the connections. config_
  // does not change after construction and is read without it.
  mutable std::mutex mutex_;
  // Serves new stalls, releases and the stop alike, so it is signalled with notify_all and each
  // waiter tests its own condition.
  std::condition_variable changed_;
  Faults faults_;
  std::vector<RequestRecord> requests_;
  std::uint64_t release_generation_ = 0;
  std::uint64_t stalls_ = 0;
  bool stopping_ = false;
  // Declared before the acceptor and the connections, whose sockets depend on it, and so destroyed
  // after them. It is not run, as all the socket calls here block.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  std::list<Connection> connections_;
};

Result<std::unique_ptr<ReleaseServer>> ReleaseServer::start(Config config) {
  auto impl = std::make_unique<Impl>(std::move(config));
  auto port = impl->listen();
  // The Impl is destroyed on this path, and its destructor closes whatever listen had opened.
  if (!port) return std::unexpected(port.error());
  return std::unique_ptr<ReleaseServer>(new ReleaseServer(std::move(impl), *port));
}

ReleaseServer::ReleaseServer(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

ReleaseServer::~ReleaseServer() { stop(); }

std::string ReleaseServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + impl_->config().prefix;
}

void ReleaseServer::set_faults(Faults faults) { impl_->set_faults(std::move(faults)); }
Faults ReleaseServer::faults() const { return impl_->faults(); }
void ReleaseServer::release_stall() { impl_->release_stall(); }
bool ReleaseServer::wait_for_stall(std::chrono::milliseconds timeout) { return impl_->wait_for_stall(timeout); }
std::vector<RequestRecord> ReleaseServer::requests() const { return impl_->requests(); }
void ReleaseServer::stop() { impl_->stop(); }

}  // namespace parlavo::release_server
