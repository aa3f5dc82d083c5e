/*
 * Drives AssetProtocol::serve against real files in a temporary folder. The fixture builds the
 * tree, allows one folder and captures the log; its tests send absolute paths through get and
 * check status, headers and body. The protocol is given the same scope object the fixture holds,
 * so a test can widen or narrow access after construction. The allow entry is added only once the
 * folder exists, because a missing folder cannot be allowed.
 */
#include "framework/protocol/asset_protocol.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <spdlog/sinks/ostream_sink.h>

#include "runtime/log.hpp"

namespace parlavo::fw {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A recordings folder with a file, a sub-folder, symlinks and a FIFO, a file
// beside it, and a second name for the folder reached through a symlink.
class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests of one process share
    // the name, so the folder is wiped before it is built.
    root = fs::path(::testing::TempDir()) / ("asset-scope-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "recordings" / "sub");
    // One byte of each value from 0 to 255, so a byte's value equals its offset. A text
    // conversion, or a stop at the zero byte, would show up in the comparison.
    for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
    write(root / "recordings" / "a.wav", content);
    write(root / "recordings" / "sub" / "b.wav", "nested");
    write(root / "outside.wav", "outside");
    fs::create_symlink(root / "outside.wav", root / "recordings" / "out-link.wav");
    // The relative target resolves against the link's own folder, so unlike out-link.wav it stays
    // inside recordings.
    fs::create_symlink("a.wav", root / "recordings" / "in-link.wav");
    fs::create_directory_symlink(root / "recordings", root / "home-link");
    ASSERT_EQ(::mkfifo((root / "recordings" / "pipe.wav").c_str(), 0600), 0);

    // Allowed through the symlinked name: both names must reach the files.
    ASSERT_TRUE(scope->allow(root / "home-link", ScopeDepth::DirectChildren));
    log_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines);
    log::add_sink(log_sink);
  }
  void TearDown() override {
    // The sink writes into log_lines by reference, and that stream dies with the fixture, so the
    // log has to let go of the sink first.
    log::remove_sink(log_sink);
    fs::remove_all(root);
  }

  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when write returns.
  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  // "/" + the absolute path percent-encoded the way a page encodes it.
  static std::string address(const std::string& path) {
    // The leading slash belongs to the request; the slashes of the file path are encoded.
    // /tmp/a.wav becomes /%2Ftmp%2Fa.wav.
    std::string out = "/";
    // Unsigned, because std::isalnum must not be given a negative value and a byte above 127 has
    // to print as exactly two hex digits.
    for (const unsigned char c : path) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out.push_back(static_cast<char>(c));
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  }

  HttpResponse get(const std::string& path, std::string range = {}) const {
    HttpRequest request{"GET", path, {}};
    // An empty range means that no header is sent at all, not a header with an empty value.
    if (!range.empty()) request.headers.emplace_back("range", std::move(range));
    return protocol.serve(request);
  }

  fs::path root;
  std::string content;
  // Has to stay above protocol: members are initialised in declaration order, and protocol's
  // initialiser reads scope.
  std::shared_ptr<AssetScope> scope = std::make_shared<AssetScope>();
  AssetProtocol protocol{scope, {"parlavo://localhost"}};
  std::ostringstream log_lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink;
};

TEST_F(AssetProtocolTest, ServesOnlyFilesDirectlyInTheAllowedFolder) {
  // Already starts with a slash, so it can serve as an unencoded request path. The cases mix it
  // with address() to cover both spellings.
  const auto rec = (root / "recordings").string();
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {address(rec + "/a.wav"), 200},
      {rec + "/a.wav", 200},                               // written unencoded
      {address((root / "home-link" / "a.wav").string()), 200},  // through the symlinked name
      {address(rec + "/missing.wav"), 404},
      {address((root / "outside.wav").string()), 403},
      {address(rec + "/../outside.wav"), 403},
      {rec + "/%2e%2e/outside.wav", 403},
      {rec + "/sub/../a.wav", 403},
      {rec + "/./a.wav", 403},
      {address(rec + "/a.wav") + "%00.png", 403},
      {rec + "/a.wav%0A", 403},
      {address(rec + "/out-link.wav"), 403},  // symlink leading out
      {address(rec + "/in-link.wav"), 403},   // symlink even to a file inside
      {address(rec + "/sub/b.wav"), 403},     // sub-folders are not part of the scope
      {address(rec), 403},                    // the folder itself is no file
      {address(rec + "/pipe.wav"), 403},      // nor is a FIFO (and opening it must not block)
      {"/recordings/a.wav", 403},             // relative to nothing
      {"recordings%2Fa.wav", 403},
      {rec + "/a%zz.wav", 403},               // malformed encoding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    // Expected on refusals and misses too: without it, a page of another origin could not read the
    // status.
    EXPECT_EQ(find_header(response.headers, "Access-Control-Allow-Origin"), "parlavo://localhost");
    if (c.status == 200) {
      EXPECT_EQ(response.mime, "audio/x-wav");
      EXPECT_EQ(read_body(response).value(), content);
    }
  }
}

TEST_F(AssetProtocolTest, ARefusalIsLoggedWithThePath) {
  // The request carries the encoded form while the log is searched for the plain one, so the entry
  // has to show the decoded path.
  const auto path = (root / "outside.wav").string();
  ASSERT_EQ(get(address(path)).status, 403);
  EXPECT_THAT(log_lines.str(), HasSubstr(path));
}

TEST_F(AssetProtocolTest, DenyEntriesWinOverAllowEntries) {
  // The fixture's own entry covers direct children only, so b.wav would be refused anyway. The
  // recursive allow opens it first, which leaves the deny entry as the reason for the 403.
  ASSERT_TRUE(scope->allow(root, ScopeDepth::Recursive));
  ASSERT_TRUE(scope->deny(root / "recordings" / "sub", ScopeDepth::Recursive));
  EXPECT_EQ(get(address((root / "outside.wav").string())).status, 200);
  EXPECT_EQ(get(address((root / "recordings" / "sub" / "b.wav").string())).status, 403);
}

TEST_F(AssetProtocolTest, AnswersByteRanges) {
  const auto path = address((root / "recordings" / "a.wav").string());

  // Both ends are inclusive, so 0-99 is 100 bytes.
  const auto single = get(path, "bytes=0-99");
  EXPECT_EQ(single.status, 206);
  EXPECT_EQ(find_header(single.headers, "Content-Range"), "bytes 0-99/256");
  EXPECT_EQ(single.content_length(), 100u);
  EXPECT_EQ(read_body(single).value(), content.substr(0, 100));

  // The last offset is 255, so a start of 256 selects nothing. The answer then gives only the
  // size, after a star.
  const auto past_end = get(path, "bytes=256-");
  EXPECT_EQ(past_end.status, 416);
  EXPECT_EQ(find_header(past_end.headers, "Content-Range"), "bytes */256");

  // The end is clamped from 1000 to 255. The answer stays a 206 although it covers the whole file.
  const auto whole = get(path, "bytes=0-1000");
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(find_header(whole.headers, "Content-Range"), "bytes 0-255/256");
}

TEST_F(AssetProtocolTest, SeveralRangesMakeAMultipartAnswer) {
  const auto response = get(address((root / "recordings" / "a.wav").string()), "bytes=0-3, 250-");
  ASSERT_EQ(response.status, 206);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(response.mime.starts_with(prefix)) << response.mime;
  // The boundary is chosen by the protocol, so the expected body can only be built once it has
  // been read from the answer.
  const auto boundary = response.mime.substr(prefix.size());

  const auto expected = "--" + boundary + "\r\nContent-Type: audio/x-wav\r\nContent-Range: bytes 0-3/256\r\n\r\n" +
                        content.substr(0, 4) + "\r\n--" + boundary +
                        "\r\nContent-Type: audio/x-wav\r\nContent-Range: bytes 250-255/256\r\n\r\n" +
                        content.substr(250) + "\r\n--" + boundary + "--\r\n";
  const auto body = read_body(response).value();
  EXPECT_EQ(body, expected);
  // The length has to count the delimiters and part headers as well, not just the 4 + 6 bytes of
  // file data.
  EXPECT_EQ(response.content_length(), body.size());
  // A boundary that also occurred in the file would make a reader end the part too early.
  EXPECT_EQ(content.find("--" + boundary), std::string::npos);
}

TEST_F(AssetProtocolTest, OnlyReadsAreAnswered) {
  // The same file is served to a GET, so the method alone accounts for the 405.
  const auto response = protocol.serve({"POST", address((root / "recordings" / "a.wav").string()), {}});
  EXPECT_EQ(response.status, 405);
}

TEST(AssetScope, AFolderThatDoesNotExistCannotBeAllowed) {
  AssetScope scope;
  // allow itself reports the failure, so a caller can learn of it before any request is served.
  EXPECT_FALSE(scope.allow("/nonexistent/parlavo-recordings", ScopeDepth::DirectChildren));
}

}  // namespace
}  // namespace parlavo::fw
