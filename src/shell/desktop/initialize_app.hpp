#pragma once
// The second half of a normal start: the managers, the history database,
// the managed state, the tray, log-on start, the two auxiliary windows, the
// notice worker and the first update check.

#include <functional>
#include <memory>
#include <string_view>

#include "managers/history/services.hpp"
#include "runtime/error.hpp"
#include "shell/desktop/desktop_parts.hpp"
#include "shell/desktop/guarded_thread.hpp"

namespace parlavo::transcribe_cpp {
class Library;
}

namespace parlavo::shell {

// Records the start-up step now running (the start-up watch's mark).
using MarkStep = std::function<void(const char* step)>;

// How the four managers of the first steps are made; each failure is
// reported by the caller with its step name. The history factory reports its
// own failure and answers null.
struct ManagerFactories {
  std::function<Result<std::shared_ptr<model::ModelManager>>()> model_manager;
  std::function<Result<std::shared_ptr<transcription::TranscriptionManager>>(std::shared_ptr<model::ModelManager>)>
      transcription_manager;
  std::function<Result<std::shared_ptr<recording::AudioRecordingManager>>(
      std::shared_ptr<transcription::TranscriptionManager>)>
      recording_manager;
  // `before_sweeps` runs once the manager exists, before the start-up sweeps.
  std::function<std::shared_ptr<history::HistoryManager>(history::StartupFailureUi&,
                                                         const std::function<void()>& before_sweeps)>
      history;
};

// The engine library, opened once; null when it cannot be opened (every
// model load then fails with its own text).
std::shared_ptr<const transcribe_cpp::Library> engine_library();

// A failed start-up side job as a crash report of this run (none when
// crash reporting has no folder).
JobFailureReport crash_report_of(const LateSlot<diagnostics::crash::CrashModule>& crash);

// The factories on the real engine, sound server and history database.
ManagerFactories real_manager_factories(const DesktopParts& parts);

// Steps 1 to 6: the managers in order, then their registration as managed
// state. False after a failure, reported through `ui` (dialog, exit 1);
// nothing is registered then.
bool create_managers(DesktopParts& parts, const ManagerFactories& factories, history::StartupFailureUi& ui,
                     const MarkStep& mark);

// The whole initialisation; false when the start-up cannot go on.
bool initialize_app(DesktopParts& parts, const ManagerFactories& factories, history::StartupFailureUi& ui,
                    const MarkStep& mark);

// The failure dialog and exit through the framework's dialog service.
class DialogFailureUi final : public history::StartupFailureUi {
 public:
  DialogFailureUi(fw::App& app, std::shared_ptr<StartupWatch> watch) : app_(app), watch_(std::move(watch)) {}
  void show_error(std::string_view title, std::string_view text) override;
  void exit(int status) override;

 private:
  fw::App& app_;
  std::shared_ptr<StartupWatch> watch_;
};

}  // namespace parlavo::shell
