/*
 * Checks how embedded pages are found, decompressed and given a Content-Security-Policy. Requests
 * go through PageProtocol::serve to an AssetTable; HTML answers carry a policy composed from the
 * configured one, the table's script hashes and the nonces of that load, while other files come
 * without one. A path that finds no file is answered with the main page, so its absence is the
 * error case. The later tests build small tables by hand or call the composing functions directly.
 */
#include "framework/protocol/page_protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "framework/embed/front_end.hpp"
#include "framework/protocol/os_constants.hpp"
#include "fw_fixture_context/embedded_context.hpp"

namespace parlavo::fw {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kMainScript = "/assets/main-Fx1main.js";

class PageProtocolTest : public ::testing::Test {
 protected:
  // Declared before protocol, whose initialiser reads it; swapping the two would use the context
  // before it is built.
  EmbeddedContext context = fixture::embedded_context();
  // The second source list holds the asset origin, which the composed policy must contain in both
  // connect-src and media-src. The first list stays empty here.
  PageProtocol protocol{context.assets, {context.config.security.csp, {{}, {"http://asset.localhost"}}}};

  HttpResponse get(std::string path) const { return protocol.serve({"GET", std::move(path), {}}); }
};

std::string body_of(const HttpResponse& response) { return read_body(response).value(); }

// A missing header reads as an empty policy, so a failed check shows a readable difference instead
// of accessing an empty optional.
std::string policy_of(const HttpResponse& response) {
  return std::string(find_header(response.headers, "Content-Security-Policy").value_or(""));
}

// The sources of one directive of a policy header.
std::string directive_of(const std::string& policy, const std::string& name) {
  // directives is a data member of the temporary, so the loop's reference keeps the whole parse
  // result alive while it runs.
  for (const auto& directive : ContentPolicy::parse(policy).directives) {
    if (directive.name != name) continue;
    std::string out;
    for (const auto& source : directive.sources) out += (out.empty() ? "" : " ") + source;
    return out;
  }
  // Tells a missing directive from one that is present without sources, which gives an empty
  // string.
  return "(absent)";
}

TEST_F(PageProtocolTest, RequestPathsFindTheirPageWithItsFallbacks) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"", "<title>Parlavo</title>"},
      {"/", "<title>Parlavo</title>"},
      {"/index.html", "<title>Parlavo</title>"},
      {"/src/notice", "<title>Parlavo Notice</title>"},
      {"/src/notice/", "<title>Parlavo Notice</title>"},
      {"/src/notice/index.html?x=1#top", "<title>Parlavo Notice</title>"},
      {"/src%2Fnotice%2Findex.html", "<title>Parlavo Notice</title>"},
      {"\\src\\overlay", "<title>Recording Overlay</title>"},
      {"/src/overlay/index", "<title>Recording Overlay</title>"},
      {"/assets/missing-Fx1none.js", "<title>Parlavo</title>"},  // unknown script: the main page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = get(c.path);
    // An unknown path also gives 200 and text/html, even if it ends in .js, because the main page
    // stands in for it.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, "text/html");
    EXPECT_THAT(body_of(response), HasSubstr(c.title));
    EXPECT_THAT(policy_of(response), HasSubstr("script-src 'self' 'sha256-"));
  }
}

TEST_F(PageProtocolTest, MainPageGetsTheScriptHashesAndKeepsItsStylePolicy) {
  const auto policy = policy_of(get("/"));

  // The policy is compared as text, so the files are listed in the key order of the table.
  std::string hashes;
  for (const auto* key : {"/assets/main-Fx1main.js", "/assets/notice-Fx1notice.js", "/assets/overlay-Fx1overlay.js",
                          "/assets/theme-Fx1them.js"}) {
    // get returns the decompressed text. The hash has to cover that text, since it is what the
    // browser receives and hashes.
    hashes += " " + embed::sha256_source(context.assets.get(key).value()).value();
  }
  EXPECT_EQ(directive_of(policy, "script-src"), "'self'" + hashes);
  // No nonce may appear here: browsers ignore 'unsafe-inline' as soon as the list contains one,
  // and inline styles of the main page would stop working.
  EXPECT_EQ(directive_of(policy, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive_of(policy, "default-src"), "'self'");
  EXPECT_EQ(directive_of(policy, "img-src"), "'self' data:");
  // Playback of a recording: fetched from the asset origin, played from a blob.
  EXPECT_EQ(directive_of(policy, "connect-src"),
            "'self' https://service.parlavo.test ipc: http://ipc.localhost http://asset.localhost");
  EXPECT_EQ(directive_of(policy, "media-src"), "'self' asset: http://asset.localhost blob:");
}

TEST_F(PageProtocolTest, EachOverlayLoadCarriesTheNonceWrittenIntoItsOwnStyle) {
  // A nonce is a 64-bit number written in decimal, hence digits only.
  const std::regex written(R"re(<style nonce="(\d+)">)re");
  std::vector<std::string> nonces;
  for (int load = 0; load < 2; ++load) {
    const auto response = get("/src/overlay/index.html");
    const auto body = body_of(response);
    EXPECT_THAT(body, Not(HasSubstr(kStyleNoncePlaceholder)));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(body, match, written)) << body;
    // Header and body have to agree on the number; otherwise the browser would drop the style
    // element.
    EXPECT_EQ(directive_of(policy_of(response), "style-src"), "'self' 'unsafe-inline' 'nonce-" + match[1].str() + "'");
    nonces.push_back(match[1].str());
  }
  // A constant nonce would pass the checks inside the loop, so two loads are compared.
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(PageProtocolTest, ScriptsStylesAndImagesComeWithoutPolicy) {
  const struct {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/assets/main-Fx1main.js", "text/javascript"},
      {"/assets/theme-Fx1them.js?v=2", "text/javascript"},
      {"/assets/notice-Fx1noticec.css", "text/css"},
      {"/release-notes/0.9.0/overlay.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = get(c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, c.mime);
    EXPECT_FALSE(find_header(response.headers, "Content-Security-Policy"));
  }
  // Finding source text in the body shows that the script arrives decompressed.
  EXPECT_THAT(body_of(get(std::string(kMainScript))), HasSubstr("mount(\"root\")"));
}

TEST(PageProtocol, WithoutAMainPageTheAnswerIsAnError) {
  const auto script = embed::brotli_compress("export {};").value();
  const AssetEntry entries[] = {{"/assets/a.js", script, "text/javascript"}};
  const AssetTable table(entries, {}, {});
  const PageProtocol protocol(table, {"default-src 'self'", {}});
  // Without /index.html there is nothing to fall back to. The script next to it is still served,
  // so the error concerns the request and not the whole table.
  EXPECT_EQ(protocol.serve({"GET", "/", {}}).status, 500);
  EXPECT_EQ(protocol.serve({"GET", "/assets/a.js", {}}).status, 200);
}

TEST(AssetTable, AnEntryThatFailsToDecompressCountsAsMissing) {
  const auto page = embed::brotli_compress("<title>main</title>").value();
  auto truncated = embed::brotli_compress("<title>second</title>").value();
  // Half a Brotli stream has no valid end, so decompression fails.
  truncated.resize(truncated.size() / 2);
  const AssetEntry entries[] = {{"/index.html", page, "text/html"}, {"/second.html", truncated, "text/html"}};
  // The list applies to each page and the map adds hashes for single ones. /index.html gets both,
  // the shared hash first; /second.html gets only the shared one.
  const AssetTable table(entries, {"'sha256-a'"}, {{"/index.html", {"'sha256-inline'"}}});

  EXPECT_FALSE(table.get("/second.html"));
  EXPECT_EQ(table.get("/index.html"), "<title>main</title>");
  EXPECT_EQ(table.hashes("/index.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-inline'"}));
  EXPECT_EQ(table.hashes("/second.html"), (std::vector<std::string>{"'sha256-a'"}));
  // The broken page falls back to the main page.
  const PageProtocol protocol(table, {"default-src 'self'", {}});
  EXPECT_THAT(read_body(protocol.serve({"GET", "/second", {}})).value(), HasSubstr("main"));
}

TEST(ComposePageCsp, CreatesMissingDirectivesAndAddsEachSourceOnce) {
  const std::string hashes[] = {"'sha256-h1'"};
  const std::uint64_t script_nonces[] = {7};
  // The largest 64-bit value: printed as a signed number it would come out as -1.
  const std::uint64_t style_nonces[] = {18446744073709551615ULL};
  // Existing directives keep their place and only lose stray spaces. ipc: is already in
  // connect-src and is not repeated, asset: is added to both media-src and connect-src, and the
  // missing script-src and style-src are appended, nonces before hashes.
  const auto policy = compose_page_csp("default-src 'self';  media-src 'self' blob: ;connect-src ipc:",
                                       {hashes, script_nonces, style_nonces}, {{"ipc:"}, {"asset:"}});
  EXPECT_EQ(policy,
            "default-src 'self'; media-src 'self' blob: asset:; connect-src ipc: asset:; "
            "script-src 'self' 'nonce-7' 'sha256-h1'; style-src 'self' 'nonce-18446744073709551615'");
}

TEST(OsConstants, ThePageScriptCarriesTheValuesAsJsonStrings) {
  // The last three bytes of the version are U+2028, a line separator. Older JavaScript engines
  // take it raw as a line end inside a string literal, so it has to come out as an escape.
  const auto script = os_constants_script({"linux", "linux", "6.1\"</script>\xe2\x80\xa8", "Debian \"GNU\"/Linux", "12"});
  EXPECT_EQ(script,
            "window.__PARLAVO_OS__ = Object.freeze({\"platform\":\"linux\",\"kind\":\"linux\","
            "\"version\":\"6.1\\\"</script>\\u2028\",\"distribution\":\"Debian \\\"GNU\\\"/Linux\","
            "\"distribution_version\":\"12\"});");
}

}  // namespace
}  // namespace parlavo::fw
