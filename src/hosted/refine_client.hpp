#pragma once
// Refinement of a transcript ("/v1/refine") and command editing by voice
// ("/v1/command") on the service, and the warm-up of a connection in the
// shared pool ("/health") before a dictation that will be refined.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosted/service_frame.hpp"

namespace parlavo::hosted::refine_client {

inline constexpr std::chrono::milliseconds kWarmUpLimit{10'000};
// A refinement, command or warm-up this recent makes another warm-up moot.
inline constexpr std::chrono::seconds kWarmWindow{50};

struct RefineRequest {
  std::string transcript;
  std::optional<std::string> dictation_id;
  std::string prompt_id;
  std::vector<std::string> terms;
  std::optional<std::string> app;
  std::optional<std::string> style_variant;
  std::optional<std::string> addendum;
};

struct CommandRequest {
  std::string text;
  std::string instruction;
  std::vector<std::string> terms;
};

struct Answer {
  std::string text;
  std::optional<std::string> refined_by;
  bool operator==(const Answer&) const = default;
};

// Compact JSON in the keys' order; absent optional fields left out.
std::string to_json(const RefineRequest& request);
std::string to_json(const CommandRequest& request);

std::expected<Answer, HostedError> refine(const ServiceContext& context, const RefineRequest& request,
                                          const CancelFlag& cancel = nullptr);
std::expected<Answer, HostedError> command(const ServiceContext& context, const CommandRequest& request,
                                           const CancelFlag& cancel = nullptr);

std::optional<Answer> parse_answer(std::string_view body);
// not_an_edit for a 422 and unusable_answer for a 502 whose body is an
// object with that label as its "error" string; nothing otherwise.
std::optional<HostedError> refusal_label(long status, std::string_view body);

// Whether a dictation starting now should warm the connection.
bool warm_up_due(const ServiceContext& context);
// Notes the use and starts the warm-up as a task nobody waits for.
void start_warm_up(const ServiceContext& context);
// GET base + "/health" without a token, 10 s at most; logs how it went.
void warm_connection(const ServiceContext& context, const std::string& address);

}  // namespace parlavo::hosted::refine_client
