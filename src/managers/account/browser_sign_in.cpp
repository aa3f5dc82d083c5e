/*
 * Signs in through the system browser: it listens on a loopback port, opens the login page with
 * that port and a random state, and waits for the browser to come back with a code. One poll loop
 * watches the cancel signal, the listener and the open connections; each request line is parsed
 * and answered, and only one carrying the right state can end the wait. The code is then traded
 * for a token pair, which is installed in the session under its lock. The listener is closed
 * before that exchange.
 */
#include "managers/account/browser_sign_in.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "managers/account/cancel_signal.hpp"
#include "managers/account/log_targets.hpp"
#include "runtime/connection_set.hpp"
#include "runtime/log.hpp"

namespace parlavo::account {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 512;
// Compared only while no line feed has arrived: 8192 bytes without one still wait for more, 8193
// get the 400.
constexpr std::size_t kMaxRequestLine = 8192;
// Connections read at once; a newer one pushes out the oldest.
constexpr std::size_t kMaxConnections = 64;

// Owns a descriptor. Copying is deleted because two owners would close the same number twice;
// reset leaves -1 so that the destructor does nothing more.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// via_oauth_done records which return path was used, and with it which exchange endpoint takes the
// code.
struct Callback {
  std::string code;
  bool via_oauth_done = false;
};

enum class Outcome { KeepWaiting, CodeAccepted, Refused };

void write_answer(int fd, std::string_view answer) {
  while (!answer.empty()) {
    // MSG_NOSIGNAL keeps a browser that has already gone from raising SIGPIPE. A send may take
    // only part, hence the loop; any error, a full buffer of the non-blocking socket included,
    // gives up the rest.
    ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    answer.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41+b" becomes "A b", while an incomplete or non-hex escape such as "%4" or "%zz" stays as it
// stands. Decoded bytes that are not UTF-8 are replaced, so the result is always valid text.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
  std::string repaired(valid);
  g_free(valid);
  return repaired;
}

// RFC 3986 dot-segment removal, as the URL parse does for a path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Skips the leading slash, which the caller has checked. "/a/../callback" collects a, drops it
  // at the dots and yields "/callback"; dots beyond the root are ignored.
  std::size_t start = 1;
  bool trailing_slash = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    bool last = end == path.size();
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else if (segment == ".") {
      trailing_slash = last;
    } else {
      segments.push_back(segment);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (auto segment : segments) out += "/" + std::string(segment);
  // A path ending in a dot segment keeps its slash: "/callback/." becomes "/callback/", which is
  // not a return path.
  if (out.empty() || trailing_slash) out += "/";
  return out;
}

// The request line's pieces, split at runs of white space.
std::vector<std::string_view> split_blank(std::string_view line) {
  // Needs valid UTF-8, since the stepping trusts each lead byte for the length of its character.
  // Several blanks in a row make no empty pieces.
  std::vector<std::string_view> pieces;
  const char* p = line.data();
  const char* end = line.data() + line.size();
  const char* piece = nullptr;
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    bool blank = g_unichar_isspace(g_utf8_get_char(p));
    if (blank && piece) {
      pieces.emplace_back(piece, static_cast<std::size_t>(p - piece));
      piece = nullptr;
    } else if (!blank && !piece) {
      piece = p;
    }
    p = next;
  }
  if (piece) pieces.emplace_back(piece, static_cast<std::size_t>(end - piece));
  return pieces;
}

// Answers a request line: 404 for anything but a GET of one of the two
// return paths, 400 for a request that is not this sign-in's return.
Outcome answer_request_line(int fd, const std::string& line, std::string_view state, const std::string& done,
                            Callback& out) {
  // Has to come before split_blank, which would step wrongly through malformed bytes.
  if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
    write_answer(fd, kAnswer400);
    return Outcome::KeepWaiting;
  }
  auto pieces = split_blank(line);
  // The method matches in any letter case; the length test turns away longer words such as GETX. A
  // target starting with two slashes would name a host in URL terms, not a path.
  if (pieces.size() < 2 || g_ascii_strncasecmp(pieces[0].data(), "GET", 3) != 0 || pieces[0].size() != 3 ||
      !pieces[1].starts_with('/') || pieces[1].starts_with("//")) {
    write_answer(fd, kAnswer404);
    return Outcome::KeepWaiting;
  }
  std::string_view target = pieces[1];
  // The fragment goes first, so a question mark inside it does not start a query.
  target = target.substr(0, target.find('#'));
  auto question = target.find('?');
  std::string path = remove_dot_segments(target.substr(0, question));
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  if (path != "/callback" && path != "/oauth-done") {
    write_answer(fd, kAnswer404);
    return Outcome::KeepWaiting;
  }
  std::optional<std::string> code, received_state, error;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // Without an equals sign eq is npos, so the whole piece is the key and its value is empty.
    std::string key = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : form_decode(piece.substr(eq + 1));
    std::optional<std::string>* slot = key == "code"    ? &code
                                       : key == "state" ? &received_state
                                       : key == "error" ? &error
                                                        : nullptr;
    if (slot != nullptr && !*slot) *slot = std::move(value);  // the first occurrence decides
  }
  // Checked before error and code, so that a request without this sign-in's state can neither
  // refuse nor complete it.
  if (!received_state || !same_state(state, *received_state)) {
    account_log()->warn("account: a request on the callback port was not ours; still waiting");
    write_answer(fd, kAnswer400);
    return Outcome::KeepWaiting;
  }
  // An error wins over a code in the same request and ends the sign-in.
  if (error) {
    write_answer(fd, kAnswer400);
    return Outcome::Refused;
  }
  if (!code) {
    account_log()->warn("account: a request on the callback port was not ours; still waiting");
    write_answer(fd, kAnswer400);
    return Outcome::KeepWaiting;
  }
  // The browser is sent on before the code is exchanged, so the page it lands on says nothing
  // about whether the exchange succeeds.
  write_answer(fd, answer_302(done));
  out = Callback{std::move(*code), path == "/oauth-done"};
  return Outcome::CodeAccepted;
}

// One connection's bytes so far: only the request line is read, and a
// line that does not end within the length limit gets 400.
ConnectionSet::Progress read_request_line(int fd, const std::string& received, std::string_view state,
                                          const std::string& done, Outcome& outcome, Callback& out) {
  auto lf = received.find('\n');
  if (lf == std::string::npos) {
    if (received.size() <= kMaxRequestLine) return ConnectionSet::Progress::NeedMore;
    write_answer(fd, kAnswer400);
    return ConnectionSet::Progress::Done;
  }
  // Cuts the line end: for "abc\r\n" the line feed is at 4 and three characters stay. The lf > 0
  // test keeps a leading line feed from indexing before the start.
  std::string line = received.substr(0, lf > 0 && received[lf - 1] == '\r' ? lf - 1 : lf);
  Callback callback;
  Outcome answered = answer_request_line(fd, line, state, done, callback);
  // A second return in the same round is answered, but the first decides.
  if (answered != Outcome::KeepWaiting && outcome == Outcome::KeepWaiting) {
    outcome = answered;
    out = std::move(callback);
  }
  return ConnectionSet::Progress::Done;
}

std::expected<Callback, AccountError> wait_for_callback(int listener, std::string_view state, const std::string& done,
                                                        Clock::time_point deadline, const SignInLimits& limits,
                                                        const CancelWatch& watch) {
  // Every connection is read beside the others, each within its own limit
  // for the whole request line: a local client that stays silent or sends
  // slowly cannot keep the browser's return waiting.
  Outcome outcome = Outcome::KeepWaiting;
  Callback callback;
  ConnectionSet connections(kMaxConnections, kReadChunk,
                            {.on_data =
                                 [&](int fd, const std::string& received) {
                                   return read_request_line(fd, received, state, done, outcome, callback);
                                 },
                             .on_cut = [](int fd) { write_answer(fd, kAnswer400); }});
  std::vector<pollfd> fds;
  while (true) {
    // Rebuilt each round because connections come and go. The order is fixed: cancel first,
    // listener second, connections from index 2, where serve expects them.
    fds.assign({pollfd{watch.fd(), POLLIN, 0}, pollfd{listener, POLLIN, 0}});
    connections.append_poll_fds(fds);
    // Wakes for whichever ends first, the whole wait or the earliest connection limit.
    const auto wake = std::min(deadline, connections.next_deadline().value_or(deadline));
    if (::poll(fds.data(), fds.size(), poll_timeout_until(wake)) < 0 && errno != EINTR) {
      return std::unexpected(AccountError::timed_out);
    }
    // Looked at before the connections, so a cancel wins over a return that arrives in the same
    // round.
    if (fds[0].revents != 0) {
      account_log()->info("account: the sign-in was cancelled in the app");
      return std::unexpected(AccountError::cancelled);
    }
    connections.serve(std::span(fds).subspan(2));  // those past their limit get 400 here
    // Tested before the deadline, so a return served in the last round still counts.
    if (outcome == Outcome::CodeAccepted) return callback;
    if (outcome == Outcome::Refused) return std::unexpected(AccountError::refused);
    if (Clock::now() >= deadline) {
      account_log()->info("account: nobody came back from the browser in time");
      return std::unexpected(AccountError::timed_out);
    }
    if (fds[1].revents == 0) continue;
    int fd = -1;
    while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
      // With 3 s of the wait left and a read limit of 10 s, the connection gets 3 s. It is added
      // after serve, so it is first polled in the next round.
      connections.add(fd, std::min(deadline, Clock::now() + limits.read));
    }
  }
}

}  // namespace

std::string make_sign_in_state() {
  // Runs once per process; sodium_init returns 1 when the library was already set up, which also
  // counts as ready.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // 32 bytes encode to 43 characters without padding, plus the terminating zero that the string is
  // built up to.
  std::array<char, 64> encoded{};
  sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(encoded.data());
}

// Each byte is encoded by itself, so "/" gives "%2F" and a multi-byte character gives one escape
// per byte. The unsigned type keeps both hex indexes within 0 to 15.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool same_state(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return false;
  // Collects the differing bits of all bytes and does not stop at the first mismatch, so the time
  // taken does not tell where it lies.
  unsigned char acc = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    acc |= static_cast<unsigned char>(expected[i] ^ received[i]);
  }
  return acc == 0;
}

// The location goes into the header unescaped, so it must not contain line breaks.
std::string answer_302(std::string_view location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
         "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

std::expected<AccountStatus, AccountError> browser_sign_in(AccountState& state, bool register_account,
                                                           const OpenUrl& open_url, SignInLimits limits,
                                                           const std::function<void(int)>& on_listening) {
  CancelWatch watch(state.sign_in_cancel());
  std::string secret = make_sign_in_state();
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname reads back below for the redirect
  // address.
  address.sin_port = 0;
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), static_cast<int>(kMaxConnections)) != 0) {
    account_log()->error("account: could not bind a loopback port: {}", std::strerror(errno));
    return std::unexpected(AccountError::local);
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(AccountError::local);
  }
  int port = ntohs(address.sin_port);
  std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  // The redirect is itself an address inside a query, so it is form-encoded; otherwise its own
  // punctuation could be read as part of the page's.
  std::string page = state.site_base() + "/login?redirect_uri=" + form_encode(redirect) + "&state=" +
                     form_encode(secret) + (register_account ? "&panel=register" : "");
  if (auto opened = open_url(page); !opened) {
    account_log()->error("account: the browser could not be opened: {}", opened.error().message);
    return std::unexpected(AccountError::local);
  }
  if (on_listening) on_listening(port);
  std::string done = state.site_base() + "/login/done";
  // The wait is counted from here, after the browser was opened, so a slow launch does not use it
  // up.
  auto deadline = Clock::now() + limits.wait;
  auto callback = wait_for_callback(listener.get(), secret, done, deadline, limits, watch);
  listener.reset();  // one-shot: the port is closed before the exchange
  if (!callback) return std::unexpected(callback.error());

  auto pair = callback->via_oauth_done
                  ? state.post_for_tokens("/auth/oauth/exchange", nlohmann::json{{"app_code", callback->code}})
                  : state.post_for_tokens("/auth/handover", nlohmann::json{{"code", callback->code}});
  if (!pair) return std::unexpected(pair.error());
  // Locked only now, so other users of the session are not held up while the user is in the
  // browser.
  auto session = state.lock_session();
  state.establish_session(*session, *pair, false);
  // Built from the guarded session; calling state.status() here would ask for the lock this
  // function already holds.
  AccountStatus status{session->access_token.has_value(), std::nullopt};
  if (status.signed_in) status.email = session->email;
  return status;
}

}  // namespace parlavo::account
