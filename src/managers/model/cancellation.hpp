#pragma once

#include <atomic>
#include <memory>

namespace parlavo::model {

// A flag that can be set and never cleared again. Copies share the flag.
class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true); }
  bool is_cancelled() const { return flag_->load(); }
  bool same_as(const CancellationToken& other) const { return flag_ == other.flag_; }
  // The flag itself, for a transfer to look at while it runs.
  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace parlavo::model
