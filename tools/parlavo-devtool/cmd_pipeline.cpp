// Dictation text processing from the shell: the clean-up with a settings
// file's dictionary, the language guess with the shipped word lists, and the
// capture measurement and hold-back verdict of a recording.

#include <fmt/format.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "commands.hpp"
#include "runtime/json.hpp"
#include "sndfile_handle.hpp"
#include "pipeline/audio_integrity.hpp"
#include "pipeline/hallucination.hpp"
#include "pipeline/language_guess.hpp"
#include "pipeline/text_cleanup.hpp"
#include "pipeline/word_lists.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

// A scratch folder removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-devtool-XXXXXX").string();
    // mkdtemp creates the folder and writes the final name over the six X in place, so it needs a
    // writable buffer. On failure path_ stays empty, which is how load_settings_file notices it.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be removed stays behind without a message.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would own the same folder, and the first of the two to go would delete it under the
  // other. Deleting the copy also leaves the class without a move.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads the settings file through the real settings store (repair, migrations
// and defaults included) without touching the file itself: the store works
// on a copy. The file is the store's own form ({"settings": {…}}) or the bare
// settings record.
Result<settings::AppSettings> load_settings_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file.string() + ": cannot be opened");
  std::stringstream content;
  content << in.rdbuf();
  auto parsed = nlohmann::json::parse(content.str(), nullptr, false);
  // Parsing without exceptions marks broken text as discarded, so a syntax error becomes an
  // ordinary failure with the file's name.
  if (parsed.is_discarded()) return fail(file.string() + ": not JSON");
  // Brings both accepted forms to one: `{"a": 1}` becomes `{"settings": {"a": 1}}`. The key
  // decides, so a bare record with a member called `settings` of its own counts as the store form.
  // A value that is not an object is wrapped too and left to the store to handle.
  if (!parsed.is_object() || !parsed.contains("settings")) parsed = nlohmann::json{{"settings", parsed}};

  ScratchDir scratch;
  if (scratch.path().empty()) return fail("no scratch folder for the settings store");
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the store opens it.
  std::ofstream(scratch.path() / "settings_store.json") << parsed.dump();
  // Declared after scratch and therefore destroyed before it: the store is gone when its folder is
  // deleted. The result is built before either of them goes.
  settings::SettingsStore store(settings::SettingsStoreConfig{scratch.path(), {}});
  return store.get_settings();
}

// Without a settings path the clean-up runs on default settings. Returns the exit code; a settings
// file that cannot be loaded gives 1 before any text is processed.
int cleanup(const std::string& settings_path, const std::optional<std::string>& language, const std::string& text) {
  settings::AppSettings settings;
  if (!settings_path.empty()) {
    auto loaded = load_settings_file(settings_path);
    if (!loaded) {
      std::fprintf(stderr, "cleanup: %s\n", loaded.error().message.c_str());
      return 1;
    }
    settings = std::move(*loaded);
  }
  pipeline::LexiconStore lexicons;
  const auto known = pipeline::known_words_for(lexicons.dictionary_lexicons(), language);
  // Works on the words chosen for --language; with no language given, known_words_for receives
  // nullopt and decides itself.
  const auto outcome = pipeline::text_cleanup(text, settings, known);
  std::printf("%s\n", outcome.text.c_str());
  if (outcome.press_enter) std::printf("[press enter]\n");
  // A snippet comes in two forms. With a block, the block is printed along with the side of the
  // text it belongs on; without one, the snippet was triggered by the whole transcript and only a
  // marker line follows.
  if (outcome.snippet && outcome.snippet->block) {
    std::printf("[snippet block %s the text]\n%s\n", outcome.snippet->block_first ? "before" : "after",
                outcome.snippet->block->c_str());
  } else if (outcome.snippet) {
    std::printf("[snippet: the whole transcript was its trigger]\n");
  }
  return 0;
}

int guess_language(const std::optional<std::string>& detected, const std::string& text) {
  pipeline::LexiconStore lexicons;
  const auto guessed = pipeline::language_guess::guess(lexicons.dictionary_lexicons(), detected, text);
  // No guess prints an empty line and still counts as success, so a script must look at the
  // output, not at the exit code.
  std::printf("%s\n", guessed.value_or("").c_str());
  return 0;
}

// A stored recording as the pipeline had it: 16-bit samples ÷ 32767.
Result<std::vector<float>> read_recording(const std::string& path) {
  SF_INFO info{};
  // The handle closes the file on each return path, including the two failures below.
  SndFileHandle file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return fail(path + ": " + sf_strerror(nullptr));
  if (info.samplerate != 16000 || info.channels != 1) {
    return fail(fmt::format("{}: a recording is 16 kHz mono, this file has {} Hz and {} channel(s)", path,
                            info.samplerate, info.channels));
  }
  // The format check above has passed, so there is one channel and frames equal samples.
  std::vector<short> raw(static_cast<std::size_t>(info.frames));
  // Cut to the number of frames really read. A file that ends early would otherwise leave zeros at
  // the end, which would count as silence and as recorded time.
  raw.resize(static_cast<std::size_t>(sf_readf_short(file.get(), raw.data(), info.frames)));
  std::vector<float> samples(raw.size());
  // Dividing by 32767 makes the largest sample exactly 1.0, while -32768 lands slightly below -1.
  // The samples are read as integers because libsndfile's own float conversion divides by 32768
  // and would give slightly different values.
  for (std::size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<float>(raw[i]) / 32767.0F;
  return samples;
}

std::string describe(const pipeline::hallucination::HoldBackReason& reason) {
  using namespace pipeline::hallucination;
  // The variant is tried one alternative after the other, each with the numbers that led to its
  // verdict.
  if (const auto* rate = std::get_if<Rate>(&reason)) {
    return fmt::format("held back (rate): {} chars over {:.2f}s, {:.1f} per second", rate->chars, rate->seconds,
                       rate->per_second);
  }
  if (const auto* silence = std::get_if<Silence>(&reason)) {
    // The fraction is printed in percent: 0.125 reads as 12.5% voiced.
    return fmt::format("held back (silence): {} chars, {:.1f}% voiced", silence->chars,
                       silence->voiced_fraction * 100.0F);
  }
  // Takes the last alternative for granted. If another reason is added to the variant, std::get
  // throws for it until it has a branch of its own.
  const auto& repetition = std::get<Repetition>(reason);
  return fmt::format("held back (repetition): {} chars, a {}-word phrase {} times", repetition.chars,
                     repetition.phrase_words, repetition.repeats);
}

// Measures the recording once and uses that measurement for both verdicts. The exit code tells
// only whether the file could be read; a transcript that is held back still ends with 0.
int integrity(const std::string& path, const std::optional<std::int64_t>& wall_ms, const std::string& transcript) {
  auto samples = read_recording(path);
  if (!samples) {
    std::fprintf(stderr, "integrity: %s\n", samples.error().message.c_str());
    return 1;
  }
  // A file has no wall-clock length of its own; without --wall-ms the
  // recording is taken to have lasted exactly as long as it holds.
  const auto captured = std::chrono::nanoseconds(static_cast<std::int64_t>(samples->size()) * 62'500);
  // One sample at 16 kHz lasts 62,500 ns, so 48000 samples make 3 s. With --wall-ms 3200 the
  // measurement gets a wall time 0.2 s longer than the file; without it both lengths are equal and
  // no gap can show.
  const auto wall = wall_ms ? std::chrono::nanoseconds(std::chrono::milliseconds(*wall_ms)) : captured;
  const auto measured = pipeline::audio_integrity::measure(*samples, wall);
  std::printf("%s\n", pipeline::audio_integrity::verdict(measured).c_str());
  const auto reason = pipeline::hallucination::hold_back_check(transcript, measured);
  if (reason) {
    std::printf("hold-back: %s\n", describe(*reason).c_str());
  } else {
    // An empty transcript is checked like any other; the note tells the reader that the pass says
    // nothing about a real text.
    std::printf("hold-back: passes%s\n", transcript.empty() ? " (no transcript given: --text)" : "");
  }
  return 0;
}

// CLI11 callbacks return nothing, so a non-zero code has to leave as an exception. RuntimeError
// carries the code and adds no message, as the commands have already printed theirs.
void run(int rc) {
  if (rc != 0) throw CLI::RuntimeError(rc);
}

}  // namespace

// Each command has its own block, so that names such as cmd and text can be used again. The values
// live in shared_ptrs copied into the callbacks, because CLI11 fills them after this function has
// returned.
void register_pipeline_commands(CLI::App& app) {
  {
    auto* cmd = app.add_subcommand("cleanup", "Run the dictation text clean-up over TEXT and print the result");
    auto settings = std::make_shared<std::string>();
    auto language = std::make_shared<std::optional<std::string>>();
    auto text = std::make_shared<std::string>();
    cmd->add_option("--settings", *settings, "settings file (settings_store.json or a bare settings record)")
        ->check(CLI::ExistingFile);
    // Stays nullopt when left out, which the clean-up can tell from a language that was given.
    cmd->add_option("--language", *language, "language of the transcript (chooses the known words)");
    cmd->add_option("text", *text, "the recognised transcript")->required();
    cmd->callback([=] { run(cleanup(*settings, *language, *text)); });
  }
  {
    auto* cmd = app.add_subcommand("guess-language", "Print the guessed language of TEXT (de, en or nothing)");
    auto detected = std::make_shared<std::optional<std::string>>();
    auto text = std::make_shared<std::string>();
    cmd->add_option("--detected", *detected, "the language a recogniser reported");
    cmd->add_option("text", *text, "the transcript")->required();
    cmd->callback([=] { run(guess_language(*detected, *text)); });
  }
  {
    auto* cmd = app.add_subcommand("integrity", "Measure a recording and print the capture and hold-back verdicts");
    auto path = std::make_shared<std::string>();
    auto wall_ms = std::make_shared<std::optional<std::int64_t>>();
    auto transcript = std::make_shared<std::string>();
    // The existence check runs during parsing, so a wrong path is reported before the callback
    // starts.
    cmd->add_option("file", *path, "16 kHz mono WAV recording")->required()->check(CLI::ExistingFile);
    cmd->add_option("--wall-ms", *wall_ms, "wall-clock length of the recording (default: its own length)");
    cmd->add_option("--text", *transcript, "transcript recognised from it, for the hold-back check");
    cmd->callback([=] { run(integrity(*path, *wall_ms, *transcript)); });
  }
}

}  // namespace parlavo::devtool
