// The report of a dictation recognised on the device, through the ports the
// application wires, with the real report queue and account against the
// fake service.

#include <gtest/gtest.h>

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
