// The queue of on-device dictation reports: its file, the upload runs
// against the fake service with every kind of answer, the growing wait
// after failures, one run at a time, and the pipeline's report.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "hosted/local_reports.hpp"
#include "support.hpp"

namespace parlavo::hosted_test {
namespace {

namespace lr = hosted::local_reports;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Ids count up from "r" plus first while words and duration stay the same, so a test can tell from
// the ids at both ends which part of a list survived: numbered(3) gives r0, r1 and r2.
std::vector<lr::Report> numbered(std::size_t count, std::size_t first = 0) {
  std::vector<lr::Report> reports;
  for (std::size_t i = first; i < first + count; ++i) reports.push_back({"r" + std::to_string(i), 3, 2000});
  return reports;
}

TEST(Batch, IsWrittenCompactlyAndReadStrictly) {
  EXPECT_EQ(lr::to_batch_json({}), R"({"dictations":[]})");
  EXPECT_EQ(lr::to_batch_json({{"a", 2, 1500}}), R"({"dictations":[{"id":"a","words":2,"duration_ms":1500}]})");
  struct Case {
    const char* text;
    bool readable;
  };
  // Unknown fields are tolerated at both levels, as "x" and "v" show. A missing field, a number
  // written as a string, a negative or fractional count, a repeated key or text after the closing
  // brace makes the whole text unreadable, not just the one report.
  const Case cases[] = {
      {R"({"dictations":[{"id":"a","words":2,"duration_ms":1500,"x":1}],"v":2})", true},
      {R"({"dictations":[]})", true},
      {"{}", false},
      {"", false},
      {R"({"dictations":[{"id":"a","words":"2","duration_ms":1500}]})", false},
      {R"({"dictations":[{"id":"a","words":-2,"duration_ms":1500}]})", false},
      {R"({"dictations":[{"id":"a","words":2.0,"duration_ms":1500}]})", false},
      {R"({"dictations":[{"id":"a","words":2}]})", false},
      {R"({"dictations":[{"id":"a","id":"b","words":2,"duration_ms":1}]})", false},
      {R"({"dictations":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lr::parse_batch(c.text).has_value(), c.readable) << c.text;
}

class ReportsTest : public HostedFixture {
 protected:
  // The base fixture goes first. The clock moves only when a test advances it, so waits can be
  // compared to the exact second without sleeping.
  void SetUp() override {
    HostedFixture::SetUp();
    clock_ = std::make_shared<ManualClock>();
  }
  // A queue made before writes its changes to the same file behind them: its
  // file is settled first, or its last write could land on the list written
  // here before the new queue reads it.
  std::shared_ptr<lr::ReportQueue> queue_with(const std::vector<lr::Report>& reports) {
    if (auto earlier = last_queue_.lock()) earlier->flush();
    write_file(std::string(lr::kQueueFile), lr::to_batch_json(reports));
    auto queue = lr::ReportQueue::load_queue(temp_.path(), clock_);
    last_queue_ = queue;
    return queue;
  }
  // Held weakly so that the fixture does not prolong a queue's life.
  // AQueueThatGoesLeavesItsLatestListInTheFile needs its reset() to drop the last reference.
  std::weak_ptr<lr::ReportQueue> last_queue_;
  // The file once the queue's saver has written the latest list.
  std::vector<lr::Report> on_disk(lr::ReportQueue& queue) {
    queue.flush();
    std::ifstream file(temp_.path() / lr::kQueueFile, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // A file that cannot be parsed turns into one report with the id "unreadable". Falling back to
    // an empty list instead would let the tests that expect an empty file pass on a broken one.
    return lr::parse_batch(content.str()).value_or(std::vector<lr::Report>{{"unreadable", 0, 0}});
  }
  // Scripts the service's answer to the upload path. The default covers a single request, so a
  // repeat within the same run gets the service's ordinary answer; Nth with 2 lets the first batch
  // through, and Sticky also refuses the attempt after a renewal.
  void answer_with(int status, std::string body = "{}", Mode mode = Mode::Once, std::uint64_t nth = 1) {
    fake_service::Rule rule;
    rule.method = "POST";
    rule.path = "/v1/local-dictations";
    rule.mode = mode;
    rule.nth = nth;
    rule.action.status = status;
    rule.action.body = std::move(body);
    service_->load(rule);
  }
  // Sizes come in the order of the requests. A body that cannot be parsed counts as 0, which no
  // expected list contains, so it fails the comparison.
  std::vector<std::size_t> batch_sizes() {
    std::vector<std::size_t> sizes;
    for (auto& entry : entries("/v1/local-dictations"))
      sizes.push_back(lr::parse_batch(entry.body).value_or(std::vector<lr::Report>{}).size());
    return sizes;
  }
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(ReportsTest, LoadingTakesTheWholeFileOrStartsEmpty) {
  {
    // With no file yet, the queue starts empty and logs nothing, unlike a file that is there but
    // unreadable.
    LogCapture capture;
    auto queue = lr::ReportQueue::load_queue(temp_.path(), clock_);
    EXPECT_TRUE(queue->reports().empty());
    EXPECT_TRUE(capture.lines().empty());
  }
  // In the third text only the type of "words" is wrong, and still nothing is taken from the file.
  for (std::string bad : {"{}", "", R"({"dictations":[{"id":"a","words":"3","duration_ms":1}]})"}) {
    LogCapture capture;
    write_file(std::string(lr::kQueueFile), bad);
    auto queue = lr::ReportQueue::load_queue(temp_.path(), clock_);
    EXPECT_TRUE(queue->reports().empty());
    EXPECT_TRUE(logged(capture, "local dictations: the queue file could not be read and is treated as empty"));
    // A queue that began with an unreadable file stays usable: the next change replaces the bad
    // content with a whole list.
    queue->enqueue({"n", 1, 1000});
    EXPECT_EQ(on_disk(*queue), (std::vector<lr::Report>{{"n", 1, 1000}}));
  }
  LogCapture capture;
  // Loading does not apply the limit of 500; the next enqueue does. 620 loaded reports and the new
  // one make 621, so the 121 oldest, r0 to r120, go and r121 becomes the first.
  auto queue = queue_with(numbered(620));
  EXPECT_EQ(queue->reports().size(), 620u);
  EXPECT_TRUE(logged(capture, "local dictations: 620 report(s) were waiting from an earlier run"));
  queue->enqueue({"new", 1, 1000});
  EXPECT_TRUE(logged(capture, "local dictations: the queue was full, so 121 of the oldest report(s) are no longer counted"));
  auto kept = on_disk(*queue);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().id, "r121");
  EXPECT_EQ(kept.back().id, "new");
}

TEST_F(ReportsTest, WithdrawRemovesOnlyAQueuedReport) {
  auto queue = queue_with(numbered(3));
  EXPECT_TRUE(queue->withdraw("r1"));
  // The answer tells whether the report was still in the queue, so withdrawing the same id twice
  // gives false the second time and changes nothing.
  EXPECT_FALSE(queue->withdraw("r1"));
  EXPECT_EQ(on_disk(*queue), (std::vector<lr::Report>{{"r0", 3, 2000}, {"r2", 3, 2000}}));
}

TEST_F(ReportsTest, OneRunSendsEverythingInBatchesOfFifty) {
  auto queue = queue_with(numbered(120));
  // A single call keeps sending until the queue is empty: 120 reports go as 50, 50 and 20, oldest
  // first, so the second batch begins with r50.
  queue->upload(*state_);
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50, 20}));
  auto sent = entries("/v1/local-dictations");
  EXPECT_EQ(lr::parse_batch(sent[1].body)->front().id, "r50");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(queue->reports().empty());
  EXPECT_TRUE(on_disk(*queue).empty());
}

TEST_F(ReportsTest, ServiceFailureKeepsTheRestAndWaits) {
  LogCapture capture;
  auto queue = queue_with(numbered(120));
  // Only the second request fails. The first 50 reports are settled and leave the queue, the
  // failed 50 stay, and the last 20 are not tried in this run: 120 - 50 = 70.
  answer_with(503, "", Mode::Nth, 2);
  queue->upload(*state_);
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50}));
  EXPECT_EQ(queue->reports().size(), 70u);
  EXPECT_EQ(on_disk(*queue).size(), 70u);
  EXPECT_TRUE(logged(capture,
                     "local dictations: 70 report(s) stay in the queue (service_failed); the next attempt is in 30s"));
  // backoff() is the wait that the next failure would get. It has already doubled to 60s, while
  // the wait now running was set from the earlier value of 30s.
  EXPECT_EQ(queue->backoff(), seconds(60));
  EXPECT_EQ(queue->next_attempt(), clock_->now() + seconds(30));
}

TEST_F(ReportsTest, WaitsGrowToFifteenMinutesAndACountResetsThem) {
  auto queue = queue_with(numbered(1));
  // The wait doubles after each failure and stops at 900s: 480 would give 960, which is cut to 900
  // and stays there.
  const std::vector<int> waits = {30, 60, 120, 240, 480, 900, 900};
  for (int wait : waits) {
    // The rule answers one request, so it is set again in each round. Without it the upload would
    // succeed and empty the queue.
    answer_with(503);
    const auto start = clock_->now();
    const auto before = entries("/v1/local-dictations").size();
    queue->upload(*state_);
    EXPECT_EQ(entries("/v1/local-dictations").size(), before + 1);
    EXPECT_EQ(queue->next_attempt(), start + seconds(wait));
    queue->upload(*state_);  // still waiting: nothing is sent
    EXPECT_EQ(entries("/v1/local-dictations").size(), before + 1);
    // Advancing by exactly the wait is enough: a run is due at next_attempt itself, not only after
    // it.
    clock_->advance(seconds(wait));
  }
  // No failure is scripted any more, so this run gets through, and its success puts the backoff
  // back to the starting 30s.
  queue->upload(*state_);
  EXPECT_TRUE(queue->reports().empty());
  EXPECT_EQ(queue->backoff(), seconds(30));
}

TEST_F(ReportsTest, NewReportEndsTheWaitButKeepsTheBackoff) {
  auto queue = queue_with(numbered(1));
  answer_with(503);
  queue->upload(*state_);
  ASSERT_TRUE(queue->next_attempt());
  // A new report clears the time of the next attempt, so the upload below goes out without moving
  // the clock. The backoff stays at 60s, so frequent dictations do not bring the wait back to its
  // start while the service is failing.
  queue->enqueue({"late", 1, 1000});
  EXPECT_FALSE(queue->next_attempt());
  EXPECT_EQ(queue->backoff(), seconds(60));
  queue->upload(*state_);
  EXPECT_TRUE(queue->reports().empty());
}

TEST_F(ReportsTest, AnswersSettleTheBatchAsTheTableSays) {
  struct Case {
    int status;
    std::string body;
    bool dropped;
    std::string line;
  };
  // A 200 with a JSON object settles the batch even if its counts are missing or of the wrong
  // type; those read as 0. What happens to a batch depends on the status and not on the label: 404
  // and 302 are both "unreachable", yet 404 drops the reports and 302 keeps them.
  const Case cases[] = {
      {200, "{}", true, "local dictations: 0 report(s) counted, 0 of them already known"},
      {200, R"({"accepted":2,"duplicates":"x"})", true, "local dictations: 2 report(s) counted, 0 of them already known"},
      {200, "not json", false, "local dictations: the service answered something unreadable"},
      {400, "", true, "local dictations: the service refused 2 report(s) (rejected); they are dropped rather than repeated"},
      {404, "", true, "local dictations: the service refused 2 report(s) (unreachable); they are dropped rather than repeated"},
      {302, "", false, "local dictations: 2 report(s) stay in the queue (unreachable); the next attempt is in 30s"},
      {429, "", false, "local dictations: 2 report(s) stay in the queue (rate_limited); the next attempt is in 30s"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // Each row gets a fresh queue, so no wait or doubled backoff from the row before can hold back
    // its upload or alter the 30s in the log line.
    auto queue = queue_with(numbered(2));
    answer_with(c.status, c.body);
    queue->upload(*state_);
    EXPECT_EQ(queue->reports().empty(), c.dropped) << c.status << c.body;
    EXPECT_TRUE(logged(capture, c.line)) << c.status << c.body;
    if (c.dropped) {
      EXPECT_FALSE(queue->next_attempt());
      EXPECT_EQ(queue->backoff(), seconds(30));
    }
  }
}

TEST_F(ReportsTest, RefusedTokenIsRenewedOncePerRun) {
  LogCapture capture;
  // Fetches a token beforehand, so the run starts with one in hand and the 401 hits that token.
  ASSERT_TRUE(state_->access_token());
  auto queue = queue_with(numbered(2));
  answer_with(401);
  queue->upload(*state_);
  EXPECT_TRUE(queue->reports().empty());
  EXPECT_TRUE(logged(capture, "local dictations: the access token was refused; renewed once"));
  auto sent = entries("/v1/local-dictations");
  ASSERT_EQ(sent.size(), 2u);
  // The repeat after the renewal carries the same batch, byte for byte, so no report is skipped or
  // added between the two attempts.
  EXPECT_EQ(sent[0].body, sent[1].body);

  // Now the renewed token is refused too. The run does not renew again; it treats the second 401
  // as a refusal and drops the batch, so the queue does not retry it for ever.
  answer_with(401, "", Mode::Sticky);
  auto again = queue_with(numbered(2));
  again->upload(*state_);
  EXPECT_TRUE(again->reports().empty());
  EXPECT_TRUE(logged(capture,
                     "local dictations: the service refused 2 report(s) (unauthorized); they are dropped rather than repeated"));
}

TEST_F(ReportsTest, SignedOutOrEmptyRunsDoNothing) {
  auto empty = queue_with({});
  {
    // The secret goes before the second state is built, so that state finds no session. state_ is
    // kept for the empty queue, whose run has to stop for lack of reports instead.
    std::lock_guard lock(vault_->mutex);
    vault_->secret.reset();
  }
  auto signed_out_state = make_state(service_->base());
  auto queue = queue_with(numbered(2));
  // Capturing begins after both queues are loaded, because loading two waiting reports logs a line
  // of its own under the same subject.
  LogCapture capture;
  empty->upload(*state_);
  queue->upload(*signed_out_state);
  EXPECT_EQ(queue->reports().size(), 2u);
  // Being signed out is not treated as a failure: no wait is set that would delay a later run.
  EXPECT_FALSE(queue->next_attempt());
  EXPECT_TRUE(entries("/v1/local-dictations").empty());
  for (const auto& line : capture.lines()) EXPECT_NE(line.logger, "parlavo_app_lib::local_reports") << line.message;
}

TEST_F(ReportsTest, OneRunAtATimeAndAnAbandonedRunKeepsItsBatch) {
  auto queue = queue_with(numbered(2));
  fake_service::Action held;
  held.hold = "reports";
  script_action("POST", "/v1/local-dictations", held);
  // The first run blocks on the held answer, so it needs a thread of its own. Waiting until the
  // service holds the request makes sure that this run already has the right to send when the test
  // thread tries.
  auto first = executor_.submit_blocking([&] { return lr::upload_within(executor_, queue, state_, seconds(60)).in_time; });
  ASSERT_TRUE(service_->wait_for_held("reports", 1, seconds(10)));
  queue->upload(*state_);  // the first run holds the right to send
  EXPECT_EQ(entries("/v1/local-dictations").size(), 1u);
  service_->release("reports");
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(queue->reports().empty());

  LogCapture capture;
  auto second = queue_with(numbered(2));
  fake_service::Action held_again;
  held_again.hold = "again";
  script_action("POST", "/v1/local-dictations", held_again);
  // The limit of 200ms passes while the answer is held. The log line gives whole seconds, hence
  // "within 0s".
  auto dropped = lr::upload_within(executor_, second, state_, std::chrono::milliseconds(200));
  EXPECT_FALSE(dropped.in_time);
  EXPECT_TRUE(logged(capture,
                     "local dictations: the count did not reach the service within 0s; the cleanup goes ahead and the count follows"));
  // The dropped run ends its request and gives up the right to send; its
  // batch stays for the next run.
  dropped.run.wait();
  EXPECT_EQ(second->reports().size(), 2u);
  // An abandoned run is not counted as a service failure either, so the next upload may go at
  // once.
  EXPECT_FALSE(second->next_attempt());
  // The hold applied to the abandoned request alone: this upload finishes before "again" is
  // released.
  second->upload(*state_);
  service_->release("again");
  EXPECT_TRUE(second->reports().empty());
  EXPECT_FALSE(second->next_attempt());
}

TEST_F(ReportsTest, BackgroundRunsSendTheQueue) {
  auto queue = queue_with(numbered(1));
  {
    // The task's scope closes before the second queue is made, so the second request is left to
    // spawn.
    lr::ReportingTask task(executor_, queue, state_, milliseconds(50));
    ASSERT_TRUE(service_->wait_for("POST", "/v1/local-dictations", 1, seconds(10)));
  }
  auto other = queue_with({});
  other->enqueue({"next", 1, 1000});
  lr::spawn(executor_, other, state_);
  // The count covers all requests to the path since the test began, so 2 means one more after the
  // task's.
  ASSERT_TRUE(service_->wait_for("POST", "/v1/local-dictations", 2, seconds(10)));
  auto sent = entries("/v1/local-dictations");
  EXPECT_EQ(lr::parse_batch(sent[0].body)->front().id, "r0");
  EXPECT_EQ(lr::parse_batch(sent[1].body)->front().id, "next");
}

// The file is written behind the changes; a queue that goes (the program's
// end) writes the latest list first.
TEST_F(ReportsTest, AQueueThatGoesLeavesItsLatestListInTheFile) {
  auto queue = queue_with({});
  queue->enqueue({"a", 1, 1000});
  queue->enqueue({"b", 2, 1000});
  // Nothing is flushed here. The reload below sees both reports only if the queue finishes its
  // pending write while it is being destroyed.
  queue.reset();
  EXPECT_EQ(lr::ReportQueue::load_queue(temp_.path(), clock_)->reports(), (std::vector<lr::Report>{{"a", 1, 1000}, {"b", 2, 1000}}));
}

TEST_F(ReportsTest, OverlappingSavesLeaveTheNewestWholeList) {
  auto queue = queue_with({});
  std::vector<std::thread> writers;
  // 8 threads with 40 reports each give 320, below the limit of 500, so none may be trimmed. The
  // order between threads varies, so the file is compared with the queue's own list.
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) queue->enqueue({"t" + std::to_string(t) + "-" + std::to_string(i), 1, 1000});
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(on_disk(*queue), queue->reports());
  EXPECT_EQ(on_disk(*queue).size(), 320u);
  // The list is written under this second name first; once saving is done, no such file may be
  // left behind.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "local-dictations.json.writing"));
}

TEST(PipelineReport, OnlyPlausibleMeasuredDictationsAreCounted) {
  LogCapture capture;
  EXPECT_FALSE(lr::report_for("id-1", "two words", std::nullopt));
  EXPECT_TRUE(logged(capture, "local dictations: a dictation of 2 word(s) was not measured and is not counted"));
  struct Case {
    const char* text;
    std::uint64_t ms;
    bool counted;
  };
  // An em space counts as white space, so that text has no words. 300000ms is the longest duration
  // still accepted. At the short end the limit grows with the words: six need 150ms, which is 25ms
  // each, so 149ms is too short for six but enough for five.
  const Case cases[] = {
      {"one two three", 3000, true},  {"", 3000, false},     {"  \u2003 ", 3000, false}, {"a", 300'000, true},
      {"a", 300'001, false},          {"a b c d e f", 149, false}, {"a b c d e", 149, true},  {"a b c d e f", 150, true},
  };
  for (const auto& c : cases) {
    auto report = lr::report_for("id-1", c.text, c.ms);
    EXPECT_EQ(report.has_value(), c.counted) << c.text << " " << c.ms;
    if (report) {
      EXPECT_EQ(report->id, "id-1");
      EXPECT_EQ(report->duration_ms, c.ms);
    }
  }
  EXPECT_TRUE(logged(capture,
                     "local dictations: 6 word(s) over 149ms is not a dictation the service would believe; not counted"));
  // The bits of fb ff split into 62, 63 and 60, which are "-", "_" and "8" in the URL alphabet; no
  // padding sign follows.
  EXPECT_EQ(lr::base64url({0xfb, 0xff}), "-_8");
}

}  // namespace
}  // namespace parlavo::hosted_test
