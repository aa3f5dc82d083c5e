// The refresh-token entry on a real Secret Service (gnome-keyring on the
// test session bus, scripts/test-env/30-keyring.sh), checked from outside
// with secret-tool.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curl/curl.h>
#include <gio/gio.h>

#include <thread>

#include "managers/account/account_commands.hpp"
#include "platform/secret/keyring_store.hpp"
#include "settings/settings_store.hpp"
#include "support.hpp"

namespace parlavo::account_test {
namespace {

using account::AccountStatus;
using account::StoredToken;

struct Run {
  int status = -1;
  std::string out;
};

Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// The test browser: follows the account site's redirects.
void follow_redirects(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
  curl_easy_perform(h);
  curl_easy_cleanup(h);
}

Run lookup() { return run("secret-tool lookup service Parlavo user refresh-token"); }

// Locks and unlocks the default collection over the Secret Service's own
// interface, as the desktop does on a screen lock and at the next log-in.
// The unlock goes through the daemon's master-password call with the test
// password, since a test has no one to answer a prompt.
class DefaultCollection {
 public:
  DefaultCollection() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~DefaultCollection() {
    if (bus_) g_object_unref(bus_);
  }
  bool lock() {
    return call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                g_variant_new("(@ao)", g_variant_new_objv(&kPath, 1)));
  }
  bool unlock(const char* password) {
    GVariant* opened = call_value("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                  g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return false;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", nullptr, &session);
    GVariantBuilder params;
    g_variant_builder_init(&params, G_VARIANT_TYPE("ay"));
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_builder_end(&params),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
                                     "text/plain");
    const bool done = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                           "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kPath, secret));
    g_variant_unref(opened);
    return done;
  }

 private:
  static constexpr const char* kPath = "/org/freedesktop/secrets/collection/login";
  GVariant* call_value(const char* object, const char* interface, const char* method, GVariant* arguments) {
    if (!bus_) return nullptr;
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", object, interface, method, arguments, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
  }
  bool call(const char* object, const char* interface, const char* method, GVariant* arguments) {
    GVariant* reply = call_value(object, interface, method, arguments);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  GDBusConnection* bus_;
};

class Keyring : public AccountFixture {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("PARLAVO_TEST_KEYRING");
    if (flag == nullptr || std::string_view(flag) != "1") {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "PARLAVO_TEST_KEYRING is not set under CI";
      GTEST_SKIP() << "no test keyring (source scripts/test-env/30-keyring.sh)";
    }
    AccountFixture::SetUp();
    keyring_ = std::make_shared<account::RefreshTokenStore>(platform::secret::open_keyring_store(account::refresh_token_entry()), executor_);
    keyring_->forget_stored_refresh_token();
  }
  void TearDown() override {
    if (keyring_) keyring_->forget_stored_refresh_token();
  }
  std::shared_ptr<account::RefreshTokenStore> keyring_;
};

TEST_F(Keyring, WritesReadsAndDeletesTheOneEntry) {
  ASSERT_TRUE(keyring_->write_stored_refresh_token(" tok\u00e9n-1"));
  ASSERT_TRUE(keyring_->write_stored_refresh_token(" tok\u00e9n-2"));  // replaces, never adds
  EXPECT_EQ(lookup().out, " tok\u00e9n-2");
  EXPECT_EQ(keyring_->read_stored_refresh_token(), " tok\u00e9n-2");
  EXPECT_EQ(keyring_->load_refresh_token(false), " tok\u00e9n-2");
  EXPECT_EQ(keyring_->record(), StoredToken::Stored);
  EXPECT_FALSE(keyring_->write_stored_refresh_token(std::string(1281, 'x')));
  EXPECT_EQ(lookup().out, " tok\u00e9n-2");

  keyring_->forget_stored_refresh_token();
  EXPECT_EQ(lookup().status, 1);
  EXPECT_EQ(keyring_->read_stored_refresh_token(), std::nullopt);
  EXPECT_EQ(keyring_->record(), StoredToken::None);
}

TEST_F(Keyring, ABlankSecretReadsAsNoneAndStays) {
  ASSERT_EQ(run("printf '   ' | secret-tool store --label=blank service Parlavo user refresh-token").status, 0);
  EXPECT_EQ(keyring_->read_stored_refresh_token(), std::nullopt);
  EXPECT_EQ(lookup().out, "   ");
}

// An entry put there by another tool (secret-tool, an earlier version) is
// matched by the same two attributes: a write replaces it rather than adding
// a second entry beside it, which a later read could take instead of the
// current token (the service has rotated the old one away).
TEST_F(Keyring, AWriteReplacesAnEntryStoredByAnotherTool) {
  ASSERT_EQ(run("printf old | secret-tool store --label=Parlavo service Parlavo user refresh-token").status, 0);
  ASSERT_TRUE(keyring_->write_stored_refresh_token("new"));
  auto entries = run("secret-tool search --all --unlock service Parlavo user refresh-token 2>&1");
  EXPECT_EQ(entries.out.find("secret = old"), std::string::npos) << entries.out;
  for (int i = 0; i < 5; ++i) {
    auto fresh = std::make_shared<account::RefreshTokenStore>(platform::secret::open_keyring_store(account::refresh_token_entry()), executor_);
    EXPECT_EQ(fresh->read_stored_refresh_token(), "new");
  }
}

TEST_F(Keyring, SignInKeepsTheServicesCurrentTokenThereAndSignOutRemovesIt) {
  auto state = account::AccountState::create({service_->base(), service_->base(), true, {}}, keyring_);
  ASSERT_TRUE(state);
  auto signed_in = account::browser_sign_in(**state, false, [](const std::string& url) {
    std::thread([url] { follow_redirects(url); }).detach();
    return Status{};
  });
  ASSERT_TRUE(signed_in);
  auto current = lookup();
  ASSERT_EQ(current.status, 0);
  // The fake takes it as the account's current refresh token.
  auto rotated = (*state)->refresh_tokens(current.out);
  ASSERT_TRUE(rotated);
  ASSERT_TRUE(keyring_->write_stored_refresh_token(rotated->refresh_token));

  settings::SettingsStore settings({temp_.path() / "data", {}});
  ASSERT_TRUE(account::account_sign_out(**state, settings));
  EXPECT_EQ(lookup().status, 1);
  EXPECT_EQ(lookup().out, "");
  EXPECT_EQ(account::account_gate(**state), account::DictationGate::sign_in_required);
}

// A program run against a stand-in of the service keeps its token in an
// entry of the stand-in's address: a user's own sign-in at the built-in
// origin survives the stand-in's sign-in, sign-out and revocation, is never
// sent to it, and neither entry is read for the other.
TEST_F(Keyring, AStandInsEntryNeverTouchesTheBuiltInOrigins) {
  const std::string users_token = "the-users-own-token";
  ASSERT_EQ(run("printf " + users_token + " | secret-tool store --label=Parlavo service Parlavo user refresh-token").status,
            0);
  const auto base = service_->base();
  const auto stand_in_entry = [&] {
    return std::make_shared<account::RefreshTokenStore>(
        platform::secret::open_keyring_store(account::refresh_token_entry(base)), executor_);
  };
  const auto stand_in_lookup = [&] {
    return run("secret-tool lookup service 'Parlavo test service' user refresh-token origin '" + base + "'");
  };
  const auto start = [&] {
    auto state = account::AccountState::create({base, base, true, {}}, stand_in_entry());
    EXPECT_TRUE(state);
    return state ? *state : nullptr;
  };

  // A start with nothing of its own stored: signed out, the user's token unread.
  EXPECT_EQ(start()->status(), AccountStatus{});
  EXPECT_EQ(requests("POST", "/auth/token"), 0U);

  // Signed in at the stand-in, then signed out.
  ASSERT_TRUE(stand_in_entry()->write_stored_refresh_token(service_->seed_refresh_token()));
  EXPECT_EQ(keyring_->read_stored_refresh_token(), users_token);
  auto signed_in = start();
  EXPECT_TRUE(signed_in->status().signed_in);
  EXPECT_EQ(stand_in_lookup().status, 0) << "the renewed token is kept in the stand-in's entry";
  settings::SettingsStore settings({temp_.path() / "data", {}});
  ASSERT_TRUE(account::account_sign_out(*signed_in, settings));
  EXPECT_EQ(stand_in_lookup().status, 1);

  // A stored session the stand-in revokes.
  ASSERT_TRUE(stand_in_entry()->write_stored_refresh_token("revoked-at-the-stand-in"));
  script("POST", "/auth/token", 401, fake_service::Rule::Mode::Once);
  auto revoked = start();
  EXPECT_EQ(revoked->status(), AccountStatus{});
  EXPECT_TRUE(revoked->locked());
  EXPECT_EQ(stand_in_lookup().status, 1);

  EXPECT_EQ(lookup().out, users_token);
  for (const auto& entry : service_->journal()) {
    EXPECT_EQ(entry.body.find(users_token), std::string::npos) << entry.method << " " << entry.path;
    EXPECT_EQ(entry.target.find(users_token), std::string::npos) << entry.target;
    for (const auto& header : entry.headers) EXPECT_EQ(header.value.find(users_token), std::string::npos);
  }
  // The other way: the built-in origin's entry removed leaves a stand-in's.
  ASSERT_TRUE(stand_in_entry()->write_stored_refresh_token("the-stand-ins"));
  keyring_->forget_stored_refresh_token();
  EXPECT_EQ(stand_in_lookup().out, "the-stand-ins");
  stand_in_entry()->forget_stored_refresh_token();
}

// A screen lock locks the collection: the look at key presses neither
// prompts nor takes the token for gone, so a signed-in user is not locked
// out, and once the collection is open again the token reads as before.
TEST_F(Keyring, ALockedCollectionLeavesTheRecordUnknownNotSignedOut) {
  ASSERT_TRUE(keyring_->write_stored_refresh_token("locked-away"));
  DefaultCollection collection;
  ASSERT_TRUE(collection.lock());
  auto fresh = std::make_shared<account::RefreshTokenStore>(platform::secret::open_keyring_store(account::refresh_token_entry()), executor_);
  const auto looked = fresh->load_refresh_token(false);
  const auto record = fresh->record();
  const bool stored = fresh->token_stored();
  ASSERT_TRUE(collection.unlock("parlavo-test"));
  EXPECT_EQ(looked, std::nullopt);
  EXPECT_EQ(record, StoredToken::Unknown);
  EXPECT_TRUE(stored) << "a locked store was taken for no token";
  EXPECT_EQ(fresh->load_refresh_token(false), "locked-away");
  EXPECT_EQ(fresh->record(), StoredToken::Stored);
}

}  // namespace
}  // namespace parlavo::account_test
