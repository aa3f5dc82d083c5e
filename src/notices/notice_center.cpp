/*
 * Queues notice cards and shows them one after another. Callers put cards and dismissals into an
 * inbox, and a single worker thread takes them out, merges repeats, drives the window and waits
 * for deadlines. What callers may ask about is kept outside the worker in three places, each
 * behind its own mutex: the ids still up, a copy of the shown card and the placement area. Cards
 * are accepted only after start(), and the window must exist by the time a card's turn comes for
 * it to be drawn. Destruction lets the worker finish the inbox before it is joined.
 */
#include "notices/notice_center.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "notices/notice_json.hpp"
#include "overlay/placement.hpp"
#include "runtime/log.hpp"

namespace parlavo::notices {

namespace {

auto logger() { return log::get("parlavo_app_lib::notice"); }

constexpr auto kLabel = overlay::kNoticeOverlayLabel;

}  // namespace

// The worker's own state: the card on screen with its deadline and the
// waiting cards. Only the worker thread touches it.
class NoticeCenter::Worker {
 public:
  explicit Worker(NoticeCenter& center) : c_(center) {}

  // Holds the inbox lock while it waits and picks a message, and gives it up for the work itself,
  // so raising a card is not held up by window calls.
  void run() {
    std::unique_lock lock(c_.inbox_mutex_);
    for (;;) {
      // No deadline without a card or with UntilDismissed; the wait then ends only for a message
      // or for closing.
      const bool timed = current_ && c_.lifetime_ == CardLifetime::ByLevel;
      const auto deadline = timed ? std::optional(deadline_) : std::nullopt;
      c_.timeline_->wait_until(lock, c_.inbox_cv_, deadline, [&] { return !c_.inbox_.empty() || c_.closed_; });
      // Messages come before both closing and the deadline: those already sent are still handled
      // at shutdown, and a dismissal that arrives just as the card expires is taken first.
      if (!c_.inbox_.empty()) {
        auto message = std::move(c_.inbox_.front());
        c_.inbox_.pop_front();
        lock.unlock();
        handle(std::move(message), lock);
      } else if (c_.closed_) {
        return;
      } else {
        lock.unlock();
        // Neither a message nor closing ended the wait, so the deadline of the current card has
        // passed.
        hide(lock);
      }
      // Runs after every round, since a new card, a dismissal or a timeout may each have made
      // room. It does nothing while a card is up.
      show_next();
      lock.lock();
    }
  }

 private:
  void handle(NoticeMessage message, std::unique_lock<std::mutex>& lock) {
    if (auto* card = std::get_if<Notice>(&message)) {
      enqueue(std::move(*card));
      return;
    }
    const auto id = std::get<Dismiss>(message).id;
    if (current_ && current_->id == id) {
      hide(lock);
      return;
    }
    // A stale id (a card gone a moment before the click) matches nothing.
    const auto erased = std::erase_if(queue_, [id](const Notice& waiting) { return waiting.id == id; });
    // A waiting card was never drawn, so it only has to leave the bookkeeping.
    if (erased > 0) c_.gone(id);
  }

  // A repeat of the shown card or of a waiting one is not queued; its id is tied to that card
  // instead. The shown card's deadline is not extended.
  void enqueue(Notice card) {
    const auto same = [&](const Notice& other) { return card.says_the_same_as(other); };
    if (current_ && same(*current_)) {
      c_.stands_for(card.id, current_->id);
      return;
    }
    if (const auto waiting = std::ranges::find_if(queue_, same); waiting != queue_.end()) {
      c_.stands_for(card.id, waiting->id);
      return;
    }
    queue_.push_back(std::move(card));
    // The card on screen does not count. With A shown and B, C, D, E waiting, F is added and B,
    // the oldest, is dropped. Its id must be read before the pop.
    if (queue_.size() > kMaxWaitingCards) {
      c_.gone(queue_.front().id);
      queue_.pop_front();
    }
  }

  void show_next() {
    if (current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // Counted from display, so time spent waiting costs a card nothing. Set before the window
    // test, so a card that cannot be drawn still expires and lets the next one through.
    deadline_ = c_.timeline_->now() + lifetime_of(current_->level);
    auto& desktop = *c_.desktop_;
    if (!desktop.window_exists(kLabel)) return;
    // If no monitor is found, the window keeps its earlier bounds and the card is shown there.
    if (const auto monitor = overlay::cursor_monitor(desktop)) {
      const auto area = notice_area_of(*monitor, desktop.monitors());
      {
        std::lock_guard bounds(c_.bounds_mutex_);
        // Kept so that fit_notice_to_card can resize within the same area even if the cursor has
        // since moved to another monitor.
        c_.notice_bounds_ = area;
      }
      const auto placed = notice_window_bounds(area, kFirstCardHeight);
      (void)desktop.set_window_bounds(kLabel, placed);
      logger()->debug("notice overlay bounds: x={} y={} w={} h={} scale={}", area.left, area.top,
                      area.right - area.left, area.bottom - area.top, area.scale);
    }
    {
      std::lock_guard slot(c_.slot_mutex_);
      // Filled before the event goes out, so current_notice() already returns this card when the
      // page reacts.
      c_.current_notice_slot_ = *current_;
    }
    (void)desktop.emit("show-notice", fw::RawJson{notice_json(*current_)});
    (void)desktop.show_window(kLabel);
    (void)desktop.raise_window_topmost(kLabel);
  }

  // Called without the channel's lock; the fade waits on the channel so
  // that the end of the process cuts it short.
  void hide(std::unique_lock<std::mutex>& lock) {
    // is_up() turns false here, before the fade. The id has to be read before the reset.
    if (current_) c_.gone(current_->id);
    current_.reset();
    {
      std::lock_guard slot(c_.slot_mutex_);
      c_.current_notice_slot_.reset();
    }
    auto& desktop = *c_.desktop_;
    if (desktop.window_exists(kLabel)) (void)desktop.emit("hide-notice", fw::RawJson::null());
    lock.lock();
    const auto until = c_.timeline_->now() + kHideFade;
    // Only closing ends the fade early. New messages wake the wait but stay in the inbox until the
    // 280 ms are over.
    c_.timeline_->wait_until(lock, c_.inbox_cv_, until, [&] { return c_.closed_; });
    lock.unlock();
    // Asked again because the window may have gone during the fade.
    if (desktop.window_exists(kLabel)) (void)desktop.hide_window(kLabel);
  }

  NoticeCenter& c_;
  std::optional<Notice> current_;
  // Meaningful only while current_ holds a card.
  Timeline::Time deadline_{};
  std::deque<Notice> queue_;
};

NoticeCenter::NoticeCenter(std::shared_ptr<overlay::Desktop> desktop, std::shared_ptr<Timeline> timeline,
                           CardLifetime lifetime)
    : desktop_(std::move(desktop)), timeline_(std::move(timeline)), lifetime_(lifetime) {}

NoticeCenter::~NoticeCenter() {
  {
    // Setting the flag under the lock keeps the worker from missing it between testing its
    // condition and going to sleep.
    std::lock_guard lock(inbox_mutex_);
    closed_ = true;
  }
  inbox_cv_.notify_all();
  // Not joinable if start() was never called. The join must finish before the members are
  // destroyed, because the worker uses them through its reference.
  if (thread_.joinable()) thread_.join();
}

void NoticeCenter::create_notice_overlay() {
  const auto built = desktop_->create_window(fw::floating_overlay_options(
      std::string(kLabel), "src/notice/index.html", "Parlavo Notice", {kCardWidth, kFirstCardHeight}));
  if (built) {
    logger()->debug("Notice overlay window created (hidden)");
  } else {
    logger()->error("Failed to create the notice overlay window: {}", built.error().message);
  }
}

void NoticeCenter::start() {
  {
    std::lock_guard lock(inbox_mutex_);
    if (started_) return;
    // Set before the thread exists; cards raised in between wait in the inbox, which the worker
    // tests before it sleeps.
    started_ = true;
  }
  try {
    // The stop token is unused: the worker ends through closed_.
    thread_ = NamedThread("notice-overlay", [this](std::stop_token) { Worker(*this).run(); });
  } catch (const std::system_error&) {
    logger()->critical("the notice overlay thread must start");
    std::abort();
  }
}

bool NoticeCenter::started() const {
  std::lock_guard lock(inbox_mutex_);
  return started_;
}

void NoticeCenter::send(NoticeMessage message) {
  {
    std::lock_guard lock(inbox_mutex_);
    if (closed_) return;
    inbox_.push_back(std::move(message));
  }
  inbox_cv_.notify_all();
}

void NoticeCenter::raise(Notice notice) {
  if (!started()) {
    logger()->warn("A notice was raised before the notice overlay was started; dropping it");
    return;
  }
  {
    // Registered before sending. The other way round, the worker could finish with the card first,
    // and the entry added afterwards would never be removed.
    std::lock_guard up(up_mutex_);
    up_[notice.id] = notice.id;
  }
  send(std::move(notice));
}

bool NoticeCenter::is_up(std::uint32_t id) const {
  std::lock_guard up(up_mutex_);
  return up_.contains(id);
}

// With card 3 up and 7 repeating it, up_[7] becomes 3, so gone(3) later clears both. If card 3 has
// no entry, 7 is removed too.
void NoticeCenter::stands_for(std::uint32_t repeat, std::uint32_t card) {
  std::lock_guard up(up_mutex_);
  if (const auto shown = up_.find(card); shown != up_.end()) up_[repeat] = shown->second;
  else up_.erase(repeat);
}

void NoticeCenter::gone(std::uint32_t card) {
  std::lock_guard up(up_mutex_);
  // Matches the value, not the key, which takes the repeats out along with the card itself.
  std::erase_if(up_, [card](const auto& entry) { return entry.second == card; });
}

void NoticeCenter::dismiss_notice(std::uint32_t id) {
  if (started()) send(Dismiss{id});
}

std::optional<Notice> NoticeCenter::current_notice() const {
  std::lock_guard lock(slot_mutex_);
  return current_notice_slot_;
}

void NoticeCenter::fit_notice_to_card(double height) {
  if (!desktop_->window_exists(kLabel)) return;
  // Copied out so that the bounds lock is not held during the window call.
  std::optional<NoticeBounds> area;
  {
    std::lock_guard lock(bounds_mutex_);
    area = notice_bounds_;
  }
  if (!area) return;
  const auto placed = notice_window_bounds(*area, fitted_window_height(height));
  (void)desktop_->set_window_bounds(kLabel, placed);
  logger()->debug("notice overlay fitted to the card: h={}", placed.height);
}

}  // namespace parlavo::notices
