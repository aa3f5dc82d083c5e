// The refresh-token entry's rules over a store double: what counts as a
// token, the length limit, and the record of what is stored.

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace parlavo::account_test {
namespace {

using account::StoredToken;

class Entry : public ::testing::Test {
 protected:
  void put(std::optional<std::string> secret) {
    std::lock_guard lock(vault_->mutex);
    vault_->secret = std::move(secret);
  }
  Executor executor_;
  std::shared_ptr<Vault> vault_ = std::make_shared<Vault>();
  account::RefreshTokenStore store_{std::make_unique<VaultBackend>(vault_), executor_};
};

TEST_F(Entry, ReadsWhatCountsAsAToken) {
  struct Case {
    std::optional<std::string> secret;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"\t\n\u3000", std::nullopt},  // Unicode blanks
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},  // not UTF-8
      {" lead", " lead"},
      {"tok\u00e9n", "tok\u00e9n"},
  };
  for (const auto& c : cases) {
    put(c.secret);
    EXPECT_EQ(store_.read_stored_refresh_token(), c.read);
    EXPECT_EQ(store_.record(), c.read ? StoredToken::Stored : StoredToken::None);
    // A blank entry is left where it is.
    std::lock_guard lock(vault_->mutex);
    EXPECT_EQ(vault_->secret, c.secret);
  }
}

TEST_F(Entry, WritesUpTo1280Utf16Units) {
  EXPECT_TRUE(store_.write_stored_refresh_token(std::string(1280, 'a')));
  EXPECT_FALSE(store_.write_stored_refresh_token(std::string(1281, 'a')));
  // A character outside the basic plane takes two units.
  std::string astral = "\U0001F600";
  EXPECT_TRUE(store_.write_stored_refresh_token(std::string(1278, 'a') + astral));
  EXPECT_FALSE(store_.write_stored_refresh_token(std::string(1279, 'a') + astral));
  // Three-byte characters take one unit each.
  std::string wide;
  for (int i = 0; i < 1280; ++i) wide += "\u20ac";
  EXPECT_TRUE(store_.write_stored_refresh_token(wide));
  std::lock_guard lock(vault_->mutex);
  EXPECT_EQ(vault_->secret, wide);
  EXPECT_EQ(store_.record(), StoredToken::Unknown);  // only the session records a write
}

TEST_F(Entry, AFailedDeleteStillRecordsNoneUntilTheNextRead) {
  put("token");
  ASSERT_TRUE(store_.token_stored());
  vault_->refuse_deletes = true;
  store_.forget_stored_refresh_token();
  EXPECT_EQ(store_.record(), StoredToken::None);
  int reads = vault_->reads;
  EXPECT_FALSE(store_.token_stored());  // from the record alone
  EXPECT_EQ(vault_->reads, reads);
  EXPECT_EQ(store_.read_stored_refresh_token(), "token");
  EXPECT_EQ(store_.record(), StoredToken::Stored);
}

TEST_F(Entry, TheGateLookAtALockedStoreLeavesTheRecordUnknown) {
  put("token");
  vault_->locked = true;
  EXPECT_TRUE(store_.token_stored());
  EXPECT_EQ(store_.record(), StoredToken::Unknown);
  // Without a token the first look records none and later looks are free.
  vault_->locked = false;
  put(std::nullopt);
  EXPECT_FALSE(store_.token_stored());
  int reads = vault_->reads;
  EXPECT_FALSE(store_.token_stored());
  EXPECT_EQ(vault_->reads, reads);
}

}  // namespace
}  // namespace parlavo::account_test
