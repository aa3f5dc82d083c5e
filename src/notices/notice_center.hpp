#pragma once
// The notice cards of the process: raising from any thread, the worker
// thread `notice-overlay` that owns the queue and shows one card at a time in
// the window `notice_overlay`, the card on screen and the work area its
// placement used.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "notices/notice.hpp"
#include "notices/placement.hpp"
#include "notices/timeline.hpp"
#include "overlay/desktop.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::notices {

inline constexpr std::size_t kMaxWaitingCards = 4;
inline constexpr std::chrono::milliseconds kHideFade{280};

class NoticeCenter {
 public:
  NoticeCenter(std::shared_ptr<overlay::Desktop> desktop, std::shared_ptr<Timeline> timeline,
               CardLifetime lifetime = CardLifetime::ByLevel);
  // Closes the channel and joins the worker.
  ~NoticeCenter();
  NoticeCenter(const NoticeCenter&) = delete;
  NoticeCenter& operator=(const NoticeCenter&) = delete;

  // Builds the hidden window; a failure is logged and cards are then tracked
  // and timed without being drawn.
  void create_notice_overlay();
  // Starts the worker once; a second call starts nothing. A thread that
  // cannot start ends the process.
  void start();
  bool started() const;

  // Any thread, never blocks. Before start() the card is dropped with a
  // warning.
  void raise(Notice notice);
  // Any thread; nothing before start().
  void dismiss_notice(std::uint32_t id);

  // A copy of the card on screen.
  std::optional<Notice> current_notice() const;
  // Whether the card raised with `id` is still to be seen: waiting, on
  // screen, or dropped as a repeat of a card that is. False once it timed
  // out, was dismissed or dropped, and for ids never raised.
  bool is_up(std::uint32_t id) const;
  // Sizes the window to a card drawn `height` points tall; nothing before
  // the first placement or without the window.
  void fit_notice_to_card(double height);

 private:
  struct Dismiss {
    std::uint32_t id;
  };
  using NoticeMessage = std::variant<Notice, Dismiss>;
  class Worker;

  void send(NoticeMessage message);
  // The worker's bookkeeping of is_up().
  void stands_for(std::uint32_t repeat, std::uint32_t card);
  void gone(std::uint32_t card);

  std::shared_ptr<overlay::Desktop> desktop_;
  std::shared_ptr<Timeline> timeline_;
  CardLifetime lifetime_;

  // The channel.
  mutable std::mutex inbox_mutex_;
  std::condition_variable inbox_cv_;
  std::deque<NoticeMessage> inbox_;
  bool started_ = false;
  bool closed_ = false;

  // Each raised card that is up, with the card that is shown or waits for
  // it (itself, or the card it repeats).
  mutable std::mutex up_mutex_;
  std::map<std::uint32_t, std::uint32_t> up_;

  mutable std::mutex slot_mutex_;
  std::optional<Notice> current_notice_slot_;
  mutable std::mutex bounds_mutex_;
  std::optional<NoticeBounds> notice_bounds_;

  NamedThread thread_;
};

}  // namespace parlavo::notices
