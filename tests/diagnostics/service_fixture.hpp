/*
 * Lets diagnostics tests script the fake service's answers and look at what was posted to it. A
 * test signs in, loads rules with answer or hold, runs the code under test, then reads the
 * requests back through posts. Rules must be loaded before the request they are meant for. The
 * data folder lies in the account fixture's temporary folder, with the log folder inside it.
 */
#pragma once
// The fake service and an account pointed at it, signed in by its seeded
// refresh token unless a test says otherwise, and a data folder with a log.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/account/support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::diagnostics_test {

using parlavo::testing::LogCapture;

class ServiceFixture : public account_test::AccountFixture {
 protected:
  void sign_in() { store(service_->seed_refresh_token()); }

  // Returns copies in journal order, refused requests included, so a retry counts as a second
  // post.
  std::vector<fake_service::JournalEntry> posts(std::string_view path) const {
    std::vector<fake_service::JournalEntry> out;
    for (auto& entry : service_->journal()) {
      if (entry.method == "POST" && entry.path == path) out.push_back(entry);
    }
    return out;
  }
  // By default the answer holds for every later post to the path. `nth` counts only with
  // Mode::Nth: 2 leaves the first post alone.
  void answer(std::string path, int status, std::string body = {}, fake_service::Rule::Mode mode = fake_service::Rule::Mode::Sticky,
              std::uint64_t nth = 1) {
    fake_service::Rule rule;
    rule.method = "POST";
    rule.path = std::move(path);
    rule.mode = mode;
    rule.nth = nth;
    rule.action.status = status;
    rule.action.body = std::move(body);
    service_->load(rule);
  }
  void hold(std::string path, std::string name) {
    fake_service::Rule rule;
    rule.method = "POST";
    rule.path = std::move(path);
    rule.mode = fake_service::Rule::Mode::Once;
    rule.action.hold = std::move(name);
    service_->load(rule);
  }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path log_dir() const { return data_dir() / "logs"; }
  // Opening the stream truncates the file, so each call replaces the log instead of adding to it.
  void write_log(const std::string& text) {
    std::filesystem::create_directories(log_dir());
    std::ofstream(log_dir() / "parlavo.log", std::ios::binary) << text;
  }
  // Compares whole messages, so a line that merely contains the text does not count.
  bool logged(const LogCapture& logs, std::string_view text) const {
    for (const auto& line : logs.lines()) {
      if (line.message == text) return true;
    }
    return false;
  }
};

}  // namespace parlavo::diagnostics_test
