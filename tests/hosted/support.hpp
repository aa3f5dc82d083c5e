/*
 * Signs an account in to a local fake service and builds the context that a client under test
 * works with. A test loads rules into the service, runs the client, and then reads what happened
 * from the service's journal, the captured log lines and the failure counters. Settings are looked
 * up through the fixture at call time, so a test may change them after setup.
 */
#pragma once
// The hosted clients' fixture: the fake service, an account signed in with
// the fake's seeded refresh token (held by an in-memory credential store),
// a settings record the test changes, small word lists and a counting
// failure double.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "hosted/service_frame.hpp"
#include "pipeline/word_lists.hpp"
#include "tests/account/support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::hosted_test {

using Mode = fake_service::Rule::Mode;
using parlavo::testing::LogCapture;

class HostedFixture : public account_test::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    store(service_->seed_refresh_token());
    settings_.recognition_mode = settings::RecognitionMode::Hosted;
    write_file("de.txt", "der\ndie\nund\nhund\n");
    write_file("en.txt", "the\nand\ndog\nhe\nwas\n");
    auto dir = temp_.path();
    // Any name containing "de_" leads to the German list and any other to the English one, so a
    // lookup here never comes back without a path.
    lexicons_ = std::make_shared<pipeline::LexiconStore>(
        [dir](std::string_view relative) -> std::optional<std::filesystem::path> {
          return dir / (relative.find("de_") != std::string_view::npos ? "de.txt" : "en.txt");
        });
    // This comes last because the context takes its own pointer to the lexicon store, which would
    // still be null earlier.
    context_ = make_context(state_);
  }

  hosted::ServiceContext make_context(std::shared_ptr<account::AccountState> state) {
    hosted::ServiceContext context;
    context.account = std::move(state);
    // The function holds a pointer to the fixture and copies the settings under the lock, so the
    // context must not be used after the fixture is gone.
    context.settings = [this] {
      std::lock_guard lock(settings_mutex_);
      return settings_;
    };
    context.failures = failures_;
    context.lexicons = lexicons_;
    context.random = std::make_shared<hosted::RandomBytes>(0);
    context.executor = &executor_;
    return context;
  }

  void write_file(const std::string& name, const std::string& content) {
    std::ofstream(temp_.path() / name, std::ios::binary) << content;
  }

  void script_action(std::string method, std::string path, fake_service::Action action, Mode mode = Mode::Once) {
    fake_service::Rule rule;
    rule.method = std::move(method);
    rule.path = std::move(path);
    rule.mode = mode;
    rule.action = std::move(action);
    service_->load(rule);
  }

  std::vector<fake_service::JournalEntry> entries(std::string_view path) const {
    std::vector<fake_service::JournalEntry> found;
    for (auto& entry : service_->journal())
      if (entry.path == path) found.push_back(entry);
    return found;
  }

  std::mutex settings_mutex_;
  settings::AppSettings settings_;
  std::shared_ptr<hosted::CountingFailureCounter> failures_ = std::make_shared<hosted::CountingFailureCounter>();
  std::shared_ptr<pipeline::LexiconStore> lexicons_;
  hosted::ServiceContext context_;
};

// Compares the whole message; any_line_holds is for lines whose remaining text varies.
inline bool logged(const LogCapture& capture, std::string_view text) {
  for (const auto& line : capture.lines())
    if (line.message == text) return true;
  return false;
}

inline bool any_line_holds(const LogCapture& capture, std::string_view text) {
  for (const auto& line : capture.lines())
    if (line.message.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace parlavo::hosted_test
