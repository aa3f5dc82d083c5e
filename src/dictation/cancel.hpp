#pragma once
// The shared cancel routine: stops whatever dictation step runs and returns
// everything to idle. It may be called from any thread, the main thread
// included, so it never waits for the recorder itself: its quick steps run
// inline (the cancel counter that a queued delivery checks among them) and
// the recorder's stop, which can take seconds, runs on a blocking worker,
// followed by the steps that must come after it.

#include <functional>
#include <memory>

#include "dictation/ui_ports.hpp"

namespace parlavo::dictation {

class CancelPorts {
 public:
  virtual ~CancelPorts() = default;
  virtual void unregister_cancel_binding() = 0;
  virtual bool is_recording() = 0;
  // Makes every stop of the current dictation discard its samples and every
  // later step of its pipeline a no-op.
  virtual void advance_cancel_generation() = 0;
  // Stops a running recorder and drops what it returns; may block.
  virtual void stop_recording_for_cancel() = 0;
  // Lifts the speaker mute; a delayed mute of this dictation still to come
  // is not applied.
  virtual void remove_mute() = 0;
  // Ends the on-device live feed and abandons a running hosted stream.
  virtual void end_live_recognition() = 0;
  virtual void unload_model_after_cancel() = 0;
  // Sends Cancel to the coordinator, when there is one.
  virtual void cancel_coordinator() = 0;
  virtual void run_blocking(std::function<void()> task) = 0;
};

struct CancelDeps {
  std::shared_ptr<CancelPorts> ports;
  std::shared_ptr<DictationUi> ui;
};

void cancel_current_operation(const CancelDeps& deps);

}  // namespace parlavo::dictation
