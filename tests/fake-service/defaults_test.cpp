// The routes' default answers: accounts and sign-in, refinement, reports,
// dictionary sync, releases; and the journal's view of what was sent.

#include "codec.hpp"
#include "support.hpp"

namespace parlavo::fake_service::testing {
namespace {

// The body repeats "k" in the inner object and "z" at the root, and ends in a space. A JSON object
// parsed in the usual way would merge the repeats and lose the order, so the checks go through the
// recorded text and a separate view of its keys.
TEST_F(FakeServiceTest, TheJournalKeepsKeyOrderAndRepeatedKeysAsSent) {
  const std::string sent = R"({"z":1,"a":{"y":true,"b":[{"k":1,"k":2}]},"z":3} )";
  Call c{"POST", "/v1/telemetry", sent};
  c.headers = {"Content-Type: application/json"};
  c.token = access_token();
  call(c);
  const auto entry = entries_for("/v1/telemetry").back();
  // Byte for byte, the trailing space included; parsing and dumping the JSON again would drop it.
  EXPECT_EQ(entry.body, sent);
  // The header went out as "Content-Type" and is looked up in lower case, so header names must
  // match whatever their case.
  EXPECT_EQ(entry.header("content-type"), "application/json");
  const auto view = parse_json_view(entry.body);
  ASSERT_TRUE(view);
  // Objects are listed in the order they close, innermost first: "/a/b/0", then "/a", then the
  // root under the empty pointer. Arrays have no entry of their own, only an index in the path.
  EXPECT_EQ(view->keys, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                            {"/a/b/0", {"k", "k"}}, {"/a", {"y", "b"}}, {"", {"z", "a", "z"}}}));
  EXPECT_EQ(view->duplicates, (std::vector<std::string>{"/a/b/0/k", "/z"}));
  // White space after the value is not trailing text; the " x" in the next case is.
  EXPECT_FALSE(view->trailing_text);
  EXPECT_TRUE(parse_json_view(R"({"a":1} x)")->trailing_text);
  // The same views over the control API, for shell scripts.
  const auto journal = body_json(call({"GET", "/_fake-service/journal"}));
  // This needs the telemetry call to be the newest entry, so the request that fetches the journal
  // must not show up in its own answer.
  const auto& last = journal.back();
  EXPECT_EQ(last["json_keys"][""], json({"z", "a", "z"}));
  EXPECT_EQ(last["json_duplicates"], json({"/a/b/0/k", "/z"}));
  EXPECT_EQ(last["body_base64"], base64_encode(sent));
}

// Works on the refresh tokens directly and leaves access_token() alone, as that helper trades in a
// token of its own at each call.
TEST_F(FakeServiceTest, RefreshTokensRotateAndRevokedOrSpentOnesAreRefused) {
  const auto first = body_json(call({"POST", "/auth/token", R"({"refresh_token":"seed-refresh-token"})"}));
  ASSERT_TRUE(first.contains("access_token"));
  // The same token a second time: the first exchange spent it.
  EXPECT_EQ(call({"POST", "/auth/token", R"({"refresh_token":"seed-refresh-token"})"}).status, 401);
  Call account{"GET", "/auth/account"};
  account.token = first["access_token"].get<std::string>();
  EXPECT_EQ(body_json(call(account)), json({{"email", "seed@example.org"}}));
  // The replacement from the first exchange, not the spent seed. The same JSON then serves for the
  // logout and for the attempt to use the token after it, so the final 401 can only come from the
  // revocation.
  const json logout{{"refresh_token", first["refresh_token"]}};
  EXPECT_EQ(call({"POST", "/auth/logout", logout.dump()}).status, 200);
  EXPECT_EQ(call({"POST", "/auth/token", logout.dump()}).status, 401);
  account.token = "made-up";
  EXPECT_EQ(call(account).status, 401);
}

TEST_F(FakeServiceTest, TheSignInPageRedirectsWithACodeThatIsRedeemedOnce) {
  const auto page = call({"GET", "/login?redirect_uri=http%3A%2F%2F127.0.0.1%3A53127%2Fcallback&state=S-1_x"});
  ASSERT_EQ(page.status, 302);
  const auto at = page.head.find("Location: ");
  ASSERT_NE(at, std::string::npos);
  // "Location: " is 10 characters long, so the value starts at `at + 10` and runs up to the end of
  // that header line.
  const auto location = page.head.substr(at + 10, page.head.find("\r\n", at) - at - 10);
  const std::string prefix = "http://127.0.0.1:53127/callback?code=";
  ASSERT_TRUE(location.starts_with(prefix)) << location;
  ASSERT_TRUE(location.ends_with("&state=S-1_x")) << location;
  // The code is what lies between the prefix and "&state=S-1_x", which is 12 characters long. Both
  // ends were asserted first, otherwise this arithmetic would cut out something else.
  const auto code = location.substr(prefix.size(), location.size() - prefix.size() - 12);
  const json body{{"code", code}};
  const auto first = call({"POST", "/auth/handover", body.dump()});
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(body_json(first)["refresh_token"].is_string());
  EXPECT_EQ(call({"POST", "/auth/handover", body.dump()}).status, 401);
  EXPECT_EQ(call({"GET", "/login/done"}).status, 200);

  // A scripted variant: back by the other path, with the state given twice.
  Action other_path = status(302);
  // The service fills in the names in braces for each request. The address is not normalised, so
  // "/callback/../oauth-done" reaches the client as written.
  other_path.headers = {{"Location", "{redirect_uri}/../oauth-done?state={state}&app_code={code}&state=x"}};
  service_->load(rule("GET", "/login", other_path));
  // The state holds an encoded plus sign. It must come back as "a%2Bb", since a bare "+" could be
  // read as a space.
  const auto scripted = call({"GET", "/login?redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&state=a%2Bb"});
  const auto line = scripted.head.substr(scripted.head.find("Location: "));
  EXPECT_TRUE(line.starts_with("Location: http://127.0.0.1:9/callback/../oauth-done?state=a%2Bb&app_code=code-"))
      << line;
  // Searching for "&state=x" finds the second state only: the first one follows a "?" and has
  // another value. "app_code=" takes up 9 characters.
  const auto app_code = line.substr(line.find("app_code=") + 9, line.find("&state=x") - line.find("app_code=") - 9);
  // A code handed out by a scripted redirect is as good as one from the default page, here at the
  // other exchange route and under the key "app_code".
  EXPECT_EQ(call({"POST", "/auth/oauth/exchange", json{{"app_code", app_code}}.dump()}).status, 200);
}

// Each route appends its own marker even when there is nothing to improve, so a test can tell text
// that went through the service from text that was passed on unchanged.
TEST_F(FakeServiceTest, RefinementAndCommandEditingAlwaysChangeTheText) {
  Call refine{"POST", "/v1/refine", R"({"transcript":"Already clean.","prompt_id":"diktat_cleanup","terms":[]})"};
  refine.token = access_token();
  EXPECT_EQ(body_json(call(refine)), json({{"text", "Already clean. (refined)"}, {"refined_by", "fake-service"}}));
  Call command{"POST", "/v1/command", R"({"text":"scope","instruction":"shorter","terms":[]})"};
  command.token = refine.token;
  EXPECT_EQ(body_json(call(command))["text"], "scope (edited)");
  // Without a token the Authorization header is left out altogether, which must be refused as
  // well.
  command.token.reset();
  EXPECT_EQ(call(command).status, 401);
}

TEST_F(FakeServiceTest, RepeatedReportIdsAreAnsweredAsDuplicates) {
  Call reports{"POST", "/v1/local-dictations",
               R"({"dictations":[{"id":"a","words":3,"duration_ms":900},{"id":"b","words":1,"duration_ms":400}]})"};
  reports.token = access_token();
  EXPECT_EQ(body_json(call(reports)), json({{"accepted", 2}, {"duplicates", 0}}));
  // The same two ids again: none is accepted, both count as duplicates, and the status of the
  // report is still no concern of the sender.
  EXPECT_EQ(body_json(call(reports)), json({{"accepted", 0}, {"duplicates", 2}}));
  // Valid JSON of the wrong shape, an array where an object is expected.
  reports.body = "[]";
  EXPECT_EQ(call(reports).status, 400);
}

// Devices A and B share one account and one token. What sets them apart is the "since" stamp each
// hands back from its own last answer; null asks for everything.
TEST_F(FakeServiceTest, DictionarySyncCarriesEntriesAndDeletionsBetweenDevices) {
  const std::string token = access_token();
  const auto sync = [&](json request) {
    Call c{"POST", "/v1/dictionary/sync", request.dump()};
    c.token = token;
    const auto reply = call(c);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return body_json(reply);
  };
  const json word{{"kind", "word"}, {"spoken", "Kubernetes"}, {"written", nullptr}, {"source", "manual"}};
  const auto a1 = sync({{"since", nullptr}, {"entries", {word}}, {"removed", json::array()}});
  // A's own word is not echoed to it in the answer to the sync that brought it.
  EXPECT_EQ(a1["entries"], json::array());
  EXPECT_TRUE(a1["now"].get<std::string>().ends_with("Z"));
  const auto b1 = sync({{"since", nullptr}, {"entries", json::array()}, {"removed", json::array()}});
  ASSERT_EQ(b1["entries"].size(), 1U);
  EXPECT_EQ(b1["entries"][0]["spoken"], "Kubernetes");
  EXPECT_EQ(b1["entries"][0]["mine"], true);
  // The additional braces make "removed" an array with one object in it. The word is named by kind
  // and spoken form alone.
  const auto a2 = sync(
      {{"since", a1["now"]}, {"entries", json::array()}, {"removed", {{{"kind", "word"}, {"spoken", "Kubernetes"}}}}});
  // Compared as strings. The stamp has to grow with each change, or a device asking from its last
  // stamp could miss one.
  EXPECT_GT(a2["now"].get<std::string>(), a1["now"].get<std::string>());
  // B still sends its old copy of the word after A removed it. The answer holds the deletion and
  // no live entry.
  const auto b2 = sync({{"since", b1["now"]}, {"entries", {word}}, {"removed", json::array()}});
  EXPECT_EQ(b2["entries"], json({{{"kind", "word"}, {"spoken", "Kubernetes"}, {"deleted", true}}}));
}

TEST_F(FakeServiceTest, SharedDictionariesAreCreatedListedAndDissolved) {
  const std::string token = access_token();
  const auto send = [&](std::string method, std::string path, std::string body = {}) {
    Call c{std::move(method), std::move(path), std::move(body)};
    c.token = token;
    return call(c);
  };
  const auto created = body_json(send("POST", "/v1/dictionaries", R"({"name":"Team"})"));
  const auto id = std::to_string(created["id"].get<std::int64_t>());
  EXPECT_EQ(created["role"], "owner");
  EXPECT_EQ(body_json(send("GET", "/v1/dictionaries"))["dictionaries"].size(), 1U);
  const auto roster = body_json(send("GET", "/v1/dictionaries/" + id + "/members"));
  EXPECT_EQ(roster["members"][0]["you"], true);
  EXPECT_EQ(roster["invitations"], json::array());
  // The caller is the owner, who cannot simply leave the dictionary.
  EXPECT_EQ(send("DELETE", "/v1/dictionaries/" + id + "/membership").status, 409);

  // Dissolving asks for the live count of other members and takes only it.
  ASSERT_TRUE(service_->add_member(created["id"], "b@example.org"));
  const auto asked = send("DELETE", "/v1/dictionaries/" + id);
  EXPECT_EQ(asked.status, 409);
  EXPECT_EQ(body_json(asked), json({{"error", "members_attached"}, {"members", 1}}));
  ASSERT_TRUE(service_->add_member(created["id"], "c@example.org"));
  // The count of 1 was right a moment ago, but a second member has joined since. The stale number
  // is refused and the answer gives the new one, 2.
  EXPECT_EQ(body_json(send("DELETE", "/v1/dictionaries/" + id + "?members=1")),
            json({{"error", "members_attached"}, {"members", 2}}));
  EXPECT_EQ(body_json(send("DELETE", "/v1/dictionaries/" + id + "?members=2")), json::object());
  const auto gone = send("DELETE", "/v1/dictionaries/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(body_json(gone), json({{"error", "no_such_dictionary"}}));
}

TEST_F(FakeServiceTest, TheManifestOffersASignedPackageThatPrintsItsVersion) {
  const auto manifest = body_json(call({"GET", "/releases/stable/latest.json"}));
  EXPECT_EQ(manifest["version"], "1.0.6");
  const auto& entry = manifest["platforms"]["linux-x86_64"];
  const std::string url = entry["url"];
  // Checked before the base is cut off below, because call() puts the base in front of the path
  // again.
  ASSERT_TRUE(url.starts_with(service_->base()));
  const auto package = call({"GET", url.substr(service_->base().size())});
  ASSERT_EQ(package.status, 200);
  const auto dir = temp_.path() / "check";
  std::filesystem::create_directories(dir);
  settings::testing::write_text(dir / "p.zip", package.body);
  // minisign looks for the signature next to the package, under the same name with ".minisig"
  // added.
  settings::testing::write_text(dir / "p.zip.minisig", entry["signature"].get<std::string>());
  const auto quoted = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  EXPECT_EQ(std::system(("minisign -Vq -p " + quoted(test_public_key()) + " -m " + quoted(dir / "p.zip")).c_str()), 0);
  EXPECT_NE(entry["signature"].get<std::string>().find("trusted comment: file:Parlavo_1.0.6.zip\tversion:1.0.6"),
            std::string::npos);
  ASSERT_EQ(std::system(("cd " + quoted(dir) + " && python3 -m zipfile -e p.zip out").c_str()), 0);
  // Python's zipfile does not restore the executable bit when it unpacks.
  std::filesystem::permissions(dir / "out/parlavo/parlavo", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  FILE* run = ::popen(quoted(dir / "out/parlavo/parlavo").c_str(), "r");
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, run), nullptr);
  ::pclose(run);
  // fgets keeps the line break, so it is part of the comparison.
  EXPECT_STREQ(line, "parlavo 1.0.6\n");

  // A release offered without notes has no "notes" key at all, rather than null or an empty text.
  ASSERT_TRUE(service_->offer_release("1.0.5", std::nullopt));
  const auto same = body_json(call({"GET", "/releases/stable/latest.json"}));
  EXPECT_EQ(same["version"], "1.0.5");
  EXPECT_FALSE(same.contains("notes"));
}

}  // namespace
}  // namespace parlavo::fake_service::testing
