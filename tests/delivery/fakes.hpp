#pragma once
// In-memory stand-ins for the desktop that delivery drives: a timer that
// moves only when slept on or run (with events scheduled at fake instants), a
// clipboard with its change counter, a recording keyboard and a scripted field.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/platform.hpp"

namespace parlavo::delivery::testing {

// Also the loop's timers: a paste's steps are events on the fake clock,
// run as the test moves it.
class FakeTimer final : public Timer, public LoopTimer {
 public:
  Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Moves time by `duration`, running every event due on the way in order.
  void sleep_for(Duration duration) override {
    std::unique_lock lock(mutex_);
    const auto end = now_ + duration;
    while (!events_.empty() && events_.begin()->first <= end) {
      auto node = events_.extract(events_.begin());
      now_ = std::max(now_, node.key());
      lock.unlock();
      node.mapped()();
      lock.lock();
    }
    now_ = std::max(now_, end);
    slept_ += duration;
  }
  void at(Instant when, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    events_.emplace(when, std::move(event));
  }
  void after(Duration from_now, std::function<void()> event) override { at(now() + from_now, std::move(event)); }
  // Moves time to the next event and runs it; false when none is left.
  bool run_next() {
    std::unique_lock lock(mutex_);
    if (events_.empty()) return false;
    auto node = events_.extract(events_.begin());
    if (node.key() > now_) {
      slept_ += node.key() - now_;
      now_ = node.key();
    }
    lock.unlock();
    node.mapped()();
    return true;
  }
  // A thread busy elsewhere: time passes and no event runs.
  void stall(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  Duration slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  Instant now_{std::chrono::hours(1)};
  Duration slept_{};
  std::multimap<Instant, std::function<void()>> events_;
};

class FakeClipboard final : public ClipboardPort {
 public:
  Result<std::optional<std::string>> read_text() override {
    std::lock_guard lock(mutex_);
    if (text_unreadable) return fail("the clipboard's owner did not answer");
    return text_;
  }
  Result<std::optional<ClipboardImage>> read_image() override {
    std::lock_guard lock(mutex_);
    if (image_unreadable) return fail("the clipboard's owner shows no forms");
    return image_;
  }
  // The requests for the content last written, when this clipboard tells them.
  std::optional<std::vector<ClipboardRequest>> requests() override {
    std::lock_guard lock(mutex_);
    if (!tells_requests) return std::nullopt;
    return requests_;
  }
  std::optional<Millis> request_quiet() const override { return quiet; }
  // Another program asks for the content (`from`: who, when the clipboard
  // tells).
  void asked(Instant at, std::string target, std::optional<Requestor> from = std::nullopt) {
    std::lock_guard lock(mutex_);
    const bool text = target == "UTF8_STRING";
    requests_.push_back({at, std::move(target), text, from});
  }
  std::optional<Requestor> keyboard_focus() override { return focus; }
  Status write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (failing_writes_ > 0) {
      --failing_writes_;
      return fail("the clipboard could not be taken");
    }
    writes.push_back(text);
    requests_.clear();
    text_ = text;
    image_.reset();
    // The owner change is seen a moment later, unless told otherwise.
    if (settle_at_once) changed();
    else pending_change_ = true;
    return {};
  }
  Status write_image(const ClipboardImage& image) override {
    std::lock_guard lock(mutex_);
    writes.push_back("<image>");
    image_ = image;
    text_.reset();
    changed();
    return {};
  }
  Status clear() override {
    std::lock_guard lock(mutex_);
    writes.push_back("<clear>");
    text_.reset();
    image_.reset();
    changed();
    return {};
  }
  std::uint32_t sequence_number() override {
    std::lock_guard lock(mutex_);
    return sequence_;
  }
  std::optional<Instant> changed_at() override {
    std::lock_guard lock(mutex_);
    return changed_at_;
  }

  // Another application copies something.
  void copy_from_elsewhere(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    image_.reset();
    changed();
  }
  // The change notice of the last write arrives.
  void notice_change() {
    std::lock_guard lock(mutex_);
    if (pending_change_) changed();
    pending_change_ = false;
  }
  void fail_next_writes(int count) {
    std::lock_guard lock(mutex_);
    failing_writes_ = count;
  }
  std::optional<std::string> text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

  bool settle_at_once = true;
  bool tells_requests = false;
  std::optional<Requestor> focus;  // the client the keystroke goes to, when told
  std::function<Instant()> clock;  // when set, changes are timed by it
  std::optional<Millis> quiet;     // the restore's default when nothing
  bool text_unreadable = false, image_unreadable = false;
  std::vector<std::string> writes;

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<ClipboardImage> image_;
  std::vector<ClipboardRequest> requests_;
  void changed() {
    ++sequence_;
    if (clock) changed_at_ = clock();
  }

  std::uint32_t sequence_ = 1;
  std::optional<Instant> changed_at_;
  bool pending_change_ = false;
  int failing_writes_ = 0;
};

class RecordingKeys final : public KeySimulator {
 public:
  explicit RecordingKeys(std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>())
      : log(std::move(log)) {}
  Status key(NamedKey key, Direction direction) override {
    return record(std::string(named(key)) + direction_text(direction));
  }
  Status raw_key(RawKey key, Direction direction) override {
    return record(std::string(key == RawKey::V ? "V" : "Insert") + direction_text(direction));
  }
  Status type_text(std::string_view text) override { return record("type:" + std::string(text)); }

  std::shared_ptr<std::vector<std::string>> log;
  std::string fail_on;                   // an event that fails
  std::string fail_with = "the key event was refused";  // its error
  std::function<void(const std::string&)> on_event;

 private:
  static const char* named(NamedKey key) {
    switch (key) {
      case NamedKey::Control:
        return "Control";
      case NamedKey::Shift:
        return "Shift";
      case NamedKey::Meta:
        return "Meta";
      case NamedKey::Return:
        return "Return";
      case NamedKey::Backspace:
        return "Backspace";
    }
    return "";
  }
  static const char* direction_text(Direction d) {
    return d == Direction::Press ? "+" : d == Direction::Release ? "-" : "*";
  }
  Status record(std::string event) {
    if (event == fail_on) return fail(fail_with);
    log->push_back(event);
    if (on_event) on_event(event);
    return {};
  }
};

// Keys the user holds until a fake instant (for ever: no instant).
class HeldUntil final : public HeldKeys {
 public:
  HeldUntil(std::shared_ptr<FakeTimer> timer, std::optional<Instant> up_at, std::vector<std::string> names)
      : timer_(std::move(timer)), up_at_(up_at), names_(std::move(names)) {}
  Result<std::vector<std::string>> held() override {
    if (up_at_ && timer_->now() >= *up_at_) return std::vector<std::string>{};
    return names_;
  }

 private:
  std::shared_ptr<FakeTimer> timer_;
  std::optional<Instant> up_at_;
  std::vector<std::string> names_;
};

// A focused field whose text the test sets.
class ScriptedField final : public FieldProbe {
 public:
  struct Field final : ProbedField {
    explicit Field(ScriptedField& owner) : owner(owner) {}
    std::optional<std::string> read_text() override {
      std::lock_guard lock(owner.mutex);
      ++owner.reads;
      return owner.text;
    }
    ScriptedField& owner;
  };
  std::unique_ptr<ProbedField> probe_focused_field(const std::vector<std::string>&) override {
    std::lock_guard lock(mutex);
    if (!focused) return nullptr;
    return std::make_unique<Field>(*this);
  }
  void set_text(std::optional<std::string> value) {
    std::lock_guard lock(mutex);
    text = std::move(value);
  }

  std::mutex mutex;
  bool focused = true;
  std::optional<std::string> text;
  int reads = 0;
};

}  // namespace parlavo::delivery::testing
