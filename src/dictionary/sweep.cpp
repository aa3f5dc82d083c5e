/*
 * Keeps a chain of timers going in which each callback runs one tick and then arms the next. A
 * tick takes the hold for its whole length, decides from a single settings snapshot what is due,
 * and then works through the pending deletion, the personal round and the shared round in that
 * order. A failure in one of them is logged and does not keep the next from running. The callbacks
 * hold the Sweep only weakly, so dropping the owner ends the chain.
 */
#include "dictionary/sweep.hpp"

#include <spdlog/spdlog.h>

#include "dictionary/personal_round.hpp"
#include "dictionary/settings_edit.hpp"
#include "dictionary/shared_calls.hpp"
#include "dictionary/shared_round.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary::dictionary_sweep {

namespace {

std::shared_ptr<spdlog::logger> sweep_log() { return log::get("parlavo_app_lib::dictionary_sweep"); }

// Compared before and after a tick to notice dictionaries that came, left or changed places; names
// and entries play no part in it.
struct Ids {
  std::vector<std::string> shared;
  std::vector<std::string> vanished;
  bool operator==(const Ids&) const = default;
};

Ids ids_of(const settings::AppSettings& s) {
  Ids ids;
  for (const auto& d : s.shared_dictionaries) ids.shared.push_back(d.id);
  for (const auto& v : s.vanished_shared_dictionaries) ids.vanished.push_back(v.id);
  return ids;
}

void retry_forget(DictionaryState& state, const std::string& pending) {
  auto status = state.account->status();
  // The mark names one account by its fingerprint. With nobody or another account signed in it is
  // left alone, so that the wrong copy is not deleted.
  if (!status.email || address_fingerprint(*status.email) != pending) return;
  auto forgotten = forget_server_copy(*state.settings, *state.account);
  if (!forgotten) {
    sweep_log()->debug("dictionary sweep: das Löschen der Serverkopie fiel wieder aus ({})",
                       hosted::label(forgotten.error()));
    return;
  }
  // Cleared only after the deletion succeeded; until then the mark stays and a later tick tries
  // again.
  edit_settings(*state.settings, [](settings::AppSettings& s) {
    s.dictionary_sync_forget_pending_for.reset();
    return true;
  });
  sweep_log()->info("dictionary sweep: die Serverkopie ist nachträglich gelöscht");
}

bool changed(std::uint32_t added, std::uint32_t removed) { return added != 0 || removed != 0; }

}  // namespace

TickResult tick(DictionaryState& state, const EmitSettingsChanged& emit) {
  auto hold = state.sweep.try_hold();
  if (!hold) {
    sweep_log()->debug("dictionary sweep: eine Runde von Hand läuft, diese fällt aus");
    return TickResult::skipped_hold_taken;
  }
  const auto before = state.settings->get_settings();
  const bool personal = before.dictionary_sync_enabled;
  const bool shared = !before.shared_dictionaries.empty();
  // Refers into `before`, not into the store, so it stays valid when retry_forget clears the
  // stored mark.
  const auto& pending = before.dictionary_sync_forget_pending_for;
  if ((!personal && !shared && !pending) || !state.account) return TickResult::nothing_to_do;
  if (!state.account->access_token()) {
    sweep_log()->debug("dictionary sweep: keine Sitzung, diese Runde fällt aus");
    return TickResult::no_session;
  }
  if (pending) retry_forget(state, *pending);

  bool visible = false;
  if (personal) {
    auto round = run_round(*state.settings, *state.account);
    if (round)
      visible = changed(round->added, round->removed);
    else
      sweep_log()->debug("dictionary sweep: der persönliche Abgleich fiel aus ({})", hosted::label(round.error()));
  }
  if (shared) {
    auto round = shared_dictionary::sync_all(*state.settings, *state.account);
    if (round)
      visible = visible || changed(round->added, round->removed);
    else
      sweep_log()->debug("dictionary sweep: der geteilte Abgleich fiel aus ({})",
                         shared_dictionary::printable(round.error()));
  }
  // The counts miss some changes: a new dictionary may be empty, and a shared round that fails
  // after reconcile returns no counts although dictionaries have already come or gone.
  if (ids_of(state.settings->get_settings()) != ids_of(before)) visible = true;
  if (visible && emit) {
    if (auto sent = emit(); !sent)
      sweep_log()->debug("dictionary sweep: das Fenster war nicht zu erreichen ({})", sent.error().message);
  }
  return TickResult::ran;
}

std::shared_ptr<Sweep> Sweep::run(std::shared_ptr<DictionaryState> state, runtime::ScheduleAfter schedule,
                                  EmitSettingsChanged emit) {
  // The constructor is private, which rules out make_shared. Arming waits until the shared_ptr
  // exists, because weak_from_this yields nothing inside the constructor.
  std::shared_ptr<Sweep> sweep(new Sweep(std::move(state), std::move(schedule), std::move(emit)));
  sweep->arm(kFirstTick);
  return sweep;
}

Sweep::Sweep(std::shared_ptr<DictionaryState> state, runtime::ScheduleAfter schedule, EmitSettingsChanged emit)
    : state_(std::move(state)), schedule_(std::move(schedule)), emit_(std::move(emit)) {}

Sweep::~Sweep() {
  std::lock_guard lock(mutex_);
  if (cancel_) cancel_();
}

// The next wait starts when this tick has ended.
void Sweep::arm(std::chrono::steady_clock::duration delay) {
  std::weak_ptr<Sweep> weak = weak_from_this();
  std::lock_guard lock(mutex_);
  // Called with mutex_ held, so the scheduler must not run the callback before it returns: the
  // callback arms again and needs the same mutex.
  cancel_ = schedule_(delay, [weak] {
    // Keeps the object alive during the tick. If the owner is dropped meanwhile, the destructor
    // runs when this callback ends and cancels the timer just armed.
    auto self = weak.lock();
    if (!self) return;
    tick(*self->state_, self->emit_);
    self->arm(kTickInterval);
  });
}

}  // namespace parlavo::dictionary::dictionary_sweep
