// The report of a dictation recognised on the device, through the ports the
// application wires, with the real report queue and account against the
// fake service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "dictation/after_stop_ports.hpp"
#include "hosted/local_reports.hpp"
#include "tests/hosted/support.hpp"

namespace parlavo::dictation {
namespace {

namespace lr = hosted::local_reports;
using namespace std::chrono_literals;

class ReportPorts : public hosted_test::HostedFixture {
 protected:
  void SetUp() override {
    HostedFixture::SetUp();
    queue_ = lr::ReportQueue::load_queue(temp_.path(), make_system_clock());
  }

  std::unique_ptr<AfterStopPorts> ports(std::shared_ptr<account::AccountState> account) {
    AfterStopParts parts;
    // The fixture owns the executor; the ports only borrow it.
    parts.executor = std::shared_ptr<Executor>(&executor_, [](Executor*) {});
    parts.reports = queue_;
    parts.account = std::move(account);
    return make_manager_after_stop_ports(std::move(parts));
  }

  std::vector<std::vector<lr::Report>> sent() {
    std::vector<std::vector<lr::Report>> batches;
    for (const auto& entry : entries("/v1/local-dictations"))
      batches.push_back(lr::parse_batch(entry.body).value_or(std::vector<lr::Report>{}));
    return batches;
  }

  std::shared_ptr<lr::ReportQueue> queue_;
};

const lr::Report kReport{"id-1", 3, 3000};

// Before a refinement the pipeline waits for the upload, so the service has
// counted the dictation when the refinement request names it.
TEST_F(ReportPorts, BeforeARefinementTheReportHasReachedTheService) {
  ports(state_)->report_on_device_dictation("id-1", "three little words", 3000, /*refinement_follows=*/true);
  EXPECT_EQ(sent(), (std::vector<std::vector<lr::Report>>{{kReport}}));
  EXPECT_TRUE(queue_->reports().empty());
}

TEST_F(ReportPorts, WithoutARefinementTheUploadGoesOnByItself) {
  ports(state_)->report_on_device_dictation("id-1", "three little words", 3000, /*refinement_follows=*/false);
  ASSERT_TRUE(service_->wait_for("POST", "/v1/local-dictations", 1, 10s));
  EXPECT_EQ(sent(), (std::vector<std::vector<lr::Report>>{{kReport}}));
}

// The report sits on the way to the paste: a disk slow to take the queue
// file must hold up neither the report nor the upload that a refinement
// waits for. A pipe where the file's temporary copy goes holds the write
// until the test reads it.
TEST_F(ReportPorts, AHeldQueueFileHoldsUpNeitherTheReportNorItsUpload) {
  const auto held = temp_.path() / "local-dictations.json.writing";
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  auto reported = std::async(std::launch::async, [&] {
    ports(state_)->report_on_device_dictation("id-1", "three little words", 3000, /*refinement_follows=*/true);
  });
  const bool returned = reported.wait_for(30s) == std::future_status::ready;
  const auto sent_while_held = sent();
  const auto queued_while_held = queue_->reports();

  // Lets the held write go; later saves find no pipe there.
  const int pipe = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(pipe, 0);
  ::unlink(held.c_str());
  char buffer[4096];
  while (::read(pipe, buffer, sizeof buffer) > 0) {
  }
  ::close(pipe);
  reported.wait();
  queue_->flush();

  EXPECT_TRUE(returned);
  EXPECT_EQ(sent_while_held, (std::vector<std::vector<lr::Report>>{{kReport}}));
  EXPECT_TRUE(queued_while_held.empty());
  // The file catches up with the next change.
  ports(nullptr)->report_on_device_dictation("id-2", "two words", 2000, false);
  queue_->flush();
  std::ifstream file(temp_.path() / lr::kQueueFile, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(lr::parse_batch(content.str()), (std::vector<lr::Report>{{"id-2", 2, 2000}}));
}

// The refinement counted the dictation at the service: a report still
// queued is withdrawn, and one that is not to be believed never queues.
TEST_F(ReportPorts, QueuedReportsAreWithdrawnAndImplausibleOnesNeverQueued) {
  auto offline = ports(nullptr);  // no account: reports stay queued
  offline->report_on_device_dictation("id-1", "three little words", 3000, false);
  offline->report_on_device_dictation("id-2", "two words", std::nullopt, false);
  offline->report_on_device_dictation("id-3", "far too many words for so short a dictation", 100, false);
  EXPECT_EQ(queue_->reports(), std::vector<lr::Report>{kReport});
  offline->withdraw_report("id-1");
  EXPECT_TRUE(queue_->reports().empty());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace parlavo::dictation
