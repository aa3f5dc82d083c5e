#pragma once
// The default answers of the service's routes, and the request and answer
// records they work on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal.hpp"
#include "release_faults.hpp"
#include "script.hpp"

namespace parlavo::fake_service {

class State;

// A request as a route sees it: the journal entry it was recorded as.
using Request = JournalEntry;

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is this file's bytes from `file_offset` on.
  std::optional<std::filesystem::path> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  bool content_length = true;
  // Body pacing and breaks (the release faults of file answers).
  std::size_t piece_size = 65536;
  std::chrono::milliseconds piece_delay{0};
  std::optional<std::uint64_t> stall_after;
  std::optional<std::uint64_t> drop_after;

  std::uint64_t body_size() const { return file ? file_length : body.size(); }
};

Response json_response(int status, const nlohmann::ordered_json& body);
Response text_response(int status, std::string body, std::string content_type = "text/plain");

// The default answer of every route of the service, the account site and
// the release origin. `base` is the service's own origin.
Response answer_default(State& state, const Request& request, const std::string& base);

}  // namespace parlavo::fake_service
