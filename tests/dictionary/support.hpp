#pragma once
// The dictionary tests' fixtures: a real settings store in a temporary data
// folder with the dictionary state over it, and the same with the fake
// service and an account signed in through its seeded refresh token.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary_state.hpp"
#include "fake_service.hpp"
#include "settings/settings_store.hpp"
#include "tests/account/support.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::dictionary_test {

using parlavo::testing::LogCapture;

inline bool logged(const LogCapture& capture, std::string_view text) {
  for (const auto& line : capture.lines())
    if (line.message == text) return true;
  return false;
}

// The settings store and the dictionary state over it.
struct LocalDictionary {
  explicit LocalDictionary(const std::filesystem::path& data_dir) {
    settings::SettingsStoreConfig config;
    config.data_dir = data_dir;
    settings = std::make_shared<settings::SettingsStore>(std::move(config));
    dictionary.settings = settings;
  }
  settings::AppSettings read() { return settings->get_settings(); }
  void change(const std::function<void(settings::AppSettings&)>& edit) {
    ASSERT_TRUE(settings->update_settings(edit));
  }

  std::shared_ptr<settings::SettingsStore> settings;
  dictionary::DictionaryState dictionary;
};

class LocalFixture : public ::testing::Test {
 protected:
  parlavo::testing::TempDir temp_;
  LocalDictionary local_{temp_.path() / "data"};
};

class ServiceFixture : public account_test::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    store(service_->seed_refresh_token());
    local_ = std::make_unique<LocalDictionary>(temp_.path() / "data");
    local_->dictionary.account = state_;
  }

  dictionary::DictionaryState& dictionary() { return local_->dictionary; }

  std::vector<fake_service::JournalEntry> sent(std::string_view path_prefix) const {
    std::vector<fake_service::JournalEntry> found;
    for (auto& entry : service_->journal())
      if (entry.path.starts_with(path_prefix)) found.push_back(entry);
    return found;
  }

  void script_answer(std::string method, std::string path, int status, std::string body,
                     fake_service::Rule::Mode mode = fake_service::Rule::Mode::Once) {
    script(std::move(method), std::move(path), status, mode, std::move(body));
  }

  std::unique_ptr<LocalDictionary> local_;
};

}  // namespace parlavo::dictionary_test

namespace parlavo::dictionary_test {

// A manual replacement.
inline settings::SpokenReplacement rep(std::string spoken, std::string written) {
  settings::SpokenReplacement replacement;
  replacement.spoken = std::move(spoken);
  replacement.written = std::move(written);
  return replacement;
}

}  // namespace parlavo::dictionary_test
