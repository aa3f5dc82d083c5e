#pragma once
// The last text step of a dictation: Chinese script conversion, hosted
// refinement (one retry, a time limit that grows with the text, the answer
// checked before it is used) and the snippet's block joined back on. It never
// fails: every failure ends in the unrefined text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hosted/hosted_error.hpp"
#include "hosted/refine_client.hpp"
#include "hosted/service_frame.hpp"
#include "managers/audio/notice.hpp"
#include "pipeline/text_cleanup.hpp"
#include "runtime/clock.hpp"
#include "settings/app_settings.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::dictation {

struct PostProcessResult {
  std::string text;  // the final text
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<std::string> refined_by;
  std::optional<std::uint64_t> post_process_duration_ms;

  bool operator==(const PostProcessResult&) const = default;
};

struct Refined {
  std::string text;
  std::optional<std::string> refined_by;
};
struct Skipped {};
struct RefineFailed {
  hosted::HostedError error;
};
struct NotAvailable {
  hosted::HostedError error;
};
using RefineOutcome = std::variant<Refined, Skipped, RefineFailed, NotAvailable>;

enum class GateVerdict { Pass, Block, Broken };

// The service call, the answer check and the notices, as the application
// wires them; tests use doubles. `refine` and `executor` must be set
// wherever refinement can run.
struct PostProcessServices {
  std::function<std::expected<hosted::refine_client::Answer, hosted::HostedError>(
      const hosted::refine_client::RefineRequest&, const hosted::CancelFlag&)>
      refine;
  // Judges a refined answer against the text that was sent.
  std::function<GateVerdict(std::string_view sent, std::string_view refined)> gate;
  std::function<void(recording::Notice)> raise_notice;
  std::function<void()> sign_in_required;
  std::shared_ptr<Clock> clock = make_system_clock();
  Executor* executor = nullptr;  // runs the refine call
};

// At most one sign-in notice per label every 30 minutes, for the process.
class CleanupNoticeThrottle {
 public:
  explicit CleanupNoticeThrottle(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  // Raises the sign-in notice for not_signed_in unless it was raised for it
  // less than 30 minutes ago.
  void notify_cleanup_refused(hosted::HostedError error, const std::function<void()>& sign_in_required);

 private:
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::optional<std::pair<hosted::HostedError, Clock::SteadyTime>> last_;
};

struct PostProcessInput {
  std::optional<std::string> dictation_id;
  std::string text;
  std::optional<std::string> app_context;
  std::optional<std::string> language;
  std::optional<pipeline::SnippetUse> snippet;
  bool refinement_wanted = false;
};

// `effective_language` is selected_language resolved for the model in use
// (unchanged when the model is unknown). `cancelled` is polled every 25 ms
// while the service works; a cancel gives none.
std::optional<PostProcessResult> post_process_transcript(const PostProcessInput& input,
                                                         const settings::AppSettings& settings,
                                                         std::string_view effective_language,
                                                         PostProcessServices& services,
                                                         CleanupNoticeThrottle& throttle,
                                                         const std::function<bool()>& cancelled);

// --- pieces exposed for their own tests ---

// OpenCC's s2tw for zh-Hant and tw2sp for zh-Hans; other languages and a
// converter that cannot be built leave the text as it is.
std::string convert_chinese_script(std::string_view text, std::string_view effective_language);

std::string prompt_id_for(settings::PostProcessBaseline baseline, const std::optional<std::string>& language,
                          std::string_view effective_language);

// The limit of one attempt: the setting plus 4 ms per character beyond 800;
// none when the setting is 0.
std::optional<std::chrono::milliseconds> refine_time_limit(std::uint64_t timeout_secs, std::size_t chars);

// Zero-width characters removed, non-breaking dashes and spaces made plain.
std::string normalise_refined(std::string_view text);

hosted::refine_client::RefineRequest build_refine_request(const std::optional<std::string>& dictation_id,
                                                          std::string_view text, std::string_view prompt_id,
                                                          const std::optional<std::string>& app_context,
                                                          const settings::AppSettings& settings);

// One attempt; `cancelled` (when set) ends the wait early and gives none.
std::optional<RefineOutcome> refine_with_timeout(const hosted::refine_client::RefineRequest& request,
                                                 std::optional<std::chrono::milliseconds> limit,
                                                 PostProcessServices& services,
                                                 const std::function<bool()>& cancelled);

}  // namespace parlavo::dictation
