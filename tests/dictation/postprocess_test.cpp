/*
 * Checks the step between recognition and delivery: script conversion, choice of prompt, time
 * limit, clean-up of the answer, and the whole refinement with retry, fallback, cancel and
 * snippet. The service is a fake with a queue of answers that is called through the executor, so
 * its state is guarded by a mutex. A clock moved by hand drives the throttling of notices. The
 * tests fill the queue or change the settings first, then run one transcript and look at the
 * result, the requests and the notices.
 */
#include "dictation/postprocess.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/executor.hpp"
#include "settings/defaults.hpp"

namespace parlavo::dictation {
namespace {

using hosted::HostedError;
using hosted::refine_client::Answer;
using hosted::refine_client::RefineRequest;
using namespace std::chrono_literals;
using settings::PostProcessBaseline;

// A tag that names the script sets the direction: zh-Hant gives traditional characters, zh-Hans
// simplified ones. With zh, zh-CN or auto the simplified text comes back as it was.
TEST(ChineseScript, ConversionFollowsTheEffectiveLanguage) {
  struct Case {
    const char* language;
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases{
      {"zh-Hant", "简体中文", "簡體中文"},
      {"zh-Hans", "簡體中文", "简体中文"},
      {"zh", "简体中文", "简体中文"},
      {"zh-CN", "简体中文", "简体中文"},
      {"auto", "简体中文", "简体中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_chinese_script(c.in, c.language), c.out) << c.language;
}

// The language given with the text wins over the effective one: "EN-us" takes the English prompt
// although the other is "de". If it is blank, the effective language decides, as with "en_GB".
// Case and region are ignored, but the main part must be exactly "en"; "eng" and "english" do not
// count.
TEST(PromptId, BaselineAndEnglishChooseThePrompt) {
  struct Case {
    PostProcessBaseline baseline;
    std::optional<std::string> language;
    const char* effective;
    const char* prompt;
  };
  const std::vector<Case> cases{
      {PostProcessBaseline::Stark, "EN-us", "de", "diktat_poliert_en"},
      {PostProcessBaseline::Stark, "eng", "en", "diktat_poliert"},
      {PostProcessBaseline::Stark, "english", "en", "diktat_poliert"},
      {PostProcessBaseline::Stark, std::nullopt, "auto", "diktat_poliert"},
      {PostProcessBaseline::Leicht, "  ", "en_GB", "diktat_cleanup_en"},
      {PostProcessBaseline::Leicht, "de", "en", "diktat_cleanup"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prompt_id_for(c.baseline, c.language, c.effective), c.prompt) << c.language.value_or("<none>");
}

// 1800 characters are 1000 beyond 800, so 9 s grow by 1000 × 4 ms to 13 s. A setting of 0 means no
// limit, however long the text is.
TEST(RefineLimit, GrowsFourMillisecondsPerCharacterBeyondEightHundred) {
  EXPECT_EQ(refine_time_limit(9, 10), 9000ms);
  EXPECT_EQ(refine_time_limit(9, 800), 9000ms);
  EXPECT_EQ(refine_time_limit(9, 1800), 13000ms);
  EXPECT_EQ(refine_time_limit(0, 5000), std::nullopt);
}

// Zero-width characters vanish, and the no-break space becomes a plain one. The dashes U+2011,
// U+2013 and U+2014 turn into a hyphen, while U+2012 is left as it is.
TEST(RefineAnswer, NormalisationMakesInvisibleAndTypographicCharactersPlain) {
  EXPECT_EQ(normalise_refined("a\u200Bb\u200Cc\u200Dd\uFEFF"), "abcd");
  EXPECT_EQ(normalise_refined("x\u2011y\u2013z\u2014w\u2012v"), "x-y-z-w\u2012v");
  EXPECT_EQ(normalise_refined("10\u00A0km"), "10 km");
}

// The service as a queue of scripted answers; `hold` keeps the answer back
// until the caller gives up on it.
class FakeRefine {
 public:
  // Taken from the front, one for each request, so a test must queue as many as it expects to be
  // asked for, retries included.
  std::deque<std::expected<Answer, HostedError>> answers;
  bool hold = false;

  std::expected<Answer, HostedError> operator()(const RefineRequest& request, const hosted::CancelFlag& cancel) {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    started_.notify_all();
    // The wait releases the mutex between its looks at the flag. That is needed: the cancel test
    // calls requests() from its own thread while this call is still held.
    if (hold) {
      // Waits for the abandon the caller signals through the flag.
      while (!cancel->load()) started_.wait_for(lock, 5ms);
      abandoned_ = true;
      return std::unexpected(HostedError::unreachable);
    }
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
  // Returns a copy, because the list may grow on the executor's thread.
  std::vector<RefineRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool abandoned() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  std::vector<RefineRequest> requests_;
  bool abandoned_ = false;
};

class PostProcessTest : public ::testing::Test {
 protected:
  PostProcessTest() {
    settings_ = settings::get_default_settings();
    // The job owns the fake too: an abandoned call may end after the test.
    services_.refine = [fake = fake_](const RefineRequest& r, const hosted::CancelFlag& c) { return (*fake)(r, c); };
    services_.raise_notice = [this](recording::Notice n) { notices_.push_back(std::move(n)); };
    services_.sign_in_required = [this] { ++sign_in_notices_; };
    services_.clock = clock_;
    services_.executor = &executor_;
  }

  // Without `cancelled` the run cannot be cancelled. An empty result means that the step was
  // dropped.
  std::optional<PostProcessResult> run(PostProcessInput input, std::function<bool()> cancelled = {}) {
    return post_process_transcript(input, settings_, "auto", services_, throttle_, cancelled);
  }

  static PostProcessInput wanted(std::string text) {
    PostProcessInput input;
    input.dictation_id = "d1";
    input.text = std::move(text);
    input.language = "de";
    input.refinement_wanted = true;
    return input;
  }

  // Declared first and so destroyed last: services_ holds its address.
  Executor executor_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<FakeRefine> fake_ = std::make_shared<FakeRefine>();
  settings::AppSettings settings_;
  PostProcessServices services_;
  // Shares the clock with the services, so one advance() moves both; clock_ must be declared
  // before it.
  CleanupNoticeThrottle throttle_{clock_};
  std::vector<recording::Notice> notices_;
  int sign_in_notices_ = 0;
};

// The setting outweighs the wish in the input; the result then holds the text and nothing else.
TEST_F(PostProcessTest, RefinementOffSendsNothing) {
  settings_.post_process_enabled = false;
  const auto result = run(wanted("hallo welt"));
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(result, (PostProcessResult{"hallo welt", {}, {}, {}, {}}));
}

TEST_F(PostProcessTest, OneRetryAfterAFailureThenTheAnswerIsUsed) {
  fake_->answers = {std::unexpected(HostedError::timed_out), Answer{"Hallo Welt.", "model-x"}};
  const auto result = run(wanted("hallo welt"));
  ASSERT_TRUE(result);
  EXPECT_EQ(fake_->requests().size(), 2U);
  EXPECT_EQ(result->text, "Hallo Welt.");
  EXPECT_EQ(result->post_processed_text, "Hallo Welt.");
  EXPECT_EQ(result->post_process_prompt, "diktat_cleanup");
  EXPECT_EQ(result->refined_by, "model-x");
  EXPECT_TRUE(result->post_process_duration_ms.has_value());
  EXPECT_TRUE(notices_.empty());
}

// One retry is the limit, so the third answer stays in the queue. The time spent is still
// reported, but no prompt, since no refined text was used.
TEST_F(PostProcessTest, TwoFailuresFallBackToTheRawTextWithANotice) {
  fake_->answers = {std::unexpected(HostedError::service_failed), std::unexpected(HostedError::unreachable),
                    Answer{"never asked", {}}};
  const auto result = run(wanted("hallo welt"));
  ASSERT_TRUE(result);
  EXPECT_EQ(fake_->requests().size(), 2U);
  EXPECT_EQ(result->text, "hallo welt");
  EXPECT_FALSE(result->post_process_prompt.has_value());
  EXPECT_TRUE(result->post_process_duration_ms.has_value());
  ASSERT_EQ(notices_.size(), 1U);
  EXPECT_EQ(notices_[0].title_key, "notice.postProcessFallbackTitle");
  EXPECT_EQ(notices_[0].body_key, "notice.postProcessFallback");
}

// A sign-in problem would not go away by asking again, so each run sends one request. The notice
// comes at 0 minutes, is held back at 29, and comes again at exactly 30.
TEST_F(PostProcessTest, NotSignedInIsNotRetriedAndNoticedOncePerHalfHour) {
  fake_->answers = {std::unexpected(HostedError::not_signed_in), std::unexpected(HostedError::not_signed_in),
                    std::unexpected(HostedError::not_signed_in)};
  run(wanted("eins"));
  EXPECT_EQ(fake_->requests().size(), 1U);
  clock_->advance(29min);
  run(wanted("zwei"));
  EXPECT_EQ(sign_in_notices_, 1);
  clock_->advance(1min);
  run(wanted("drei"));
  EXPECT_EQ(sign_in_notices_, 2);
  EXPECT_TRUE(notices_.empty());
}

// The held fake would answer `unreachable`, so `timed_out` can only come from the 50 ms limit.
TEST_F(PostProcessTest, AnAnswerPastTheLimitIsAbandonedAsTimedOut) {
  fake_->hold = true;
  const auto request = build_refine_request("d1", "hallo", "diktat_cleanup", std::nullopt, settings_);
  const auto outcome = refine_with_timeout(request, 50ms, services_, {});
  ASSERT_TRUE(outcome);
  const auto* failed = std::get_if<RefineFailed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, HostedError::timed_out);
}

TEST_F(PostProcessTest, ACancelWhileTheServiceWorksDropsTheStep) {
  fake_->hold = true;
  // The user cancels once the request is on its way.
  const auto result = run(wanted("hallo"), [this] { return !fake_->requests().empty(); });
  EXPECT_FALSE(result.has_value());
  // The held call sees the flag on its own thread and a little later, so the job has to end before
  // abandoned() is read.
  executor_.shutdown();
  EXPECT_TRUE(fake_->abandoned());
}

TEST_F(PostProcessTest, GateBlockKeepsTheRawTextWithoutNotice) {
  fake_->answers = {Answer{"**Hallo** Welt", {}}};
  // The fixture sets no gate, so the other tests run without one.
  services_.gate = [](std::string_view, std::string_view) { return GateVerdict::Block; };
  const auto result = run(wanted("hallo welt"));
  EXPECT_EQ(result->text, "hallo welt");
  EXPECT_TRUE(notices_.empty());
}

// The block is joined with a line break even with refinement off, and the joined text then also
// counts as the post-processed one.
TEST_F(PostProcessTest, SnippetBlockIsJoinedOnItsSide) {
  settings_.post_process_enabled = false;
  auto input = wanted("see you tomorrow");
  input.snippet = pipeline::SnippetUse{"see you tomorrow signature", "Best, Ana", false};
  auto result = run(input);
  EXPECT_EQ(result->text, "see you tomorrow\nBest, Ana");
  EXPECT_EQ(result->post_processed_text, result->text);
  input.snippet->block_first = true;
  result = run(input);
  EXPECT_EQ(result->text, "Best, Ana\nsee you tomorrow");
}

TEST_F(PostProcessTest, BlankTextIsSkippedWithoutARequest) {
  const auto result = run(wanted("   "));
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(result->text, "   ");
  EXPECT_TRUE(notices_.empty());
}

// The app's name is trimmed before it is matched. Once the "chat" style is off, not just the
// variant is left out but the app's name as well.
TEST_F(PostProcessTest, VoiceStyleIsSentOnlyForAnEnabledStyle) {
  const auto chat = build_refine_request("d1", "hi", "diktat_cleanup", std::string(" Slack "), settings_);
  EXPECT_EQ(chat.app, "Slack");
  EXPECT_EQ(chat.style_variant, "locker");
  for (auto& style : settings_.voice_styles)
    if (style.id == "chat") style.enabled = false;
  const auto off = build_refine_request("d1", "hi", "diktat_cleanup", std::string("Slack"), settings_);
  EXPECT_FALSE(off.app.has_value());
  EXPECT_FALSE(off.style_variant.has_value());
  EXPECT_FALSE(off.addendum.has_value());
}

}  // namespace
}  // namespace parlavo::dictation
