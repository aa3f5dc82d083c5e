// Whole-recording recognition: language and task, the Whisper-only request
// (encoder window, custom-word prompt), the loop guard, refusals, the panic
// path, stored recordings, and real speech on the real engine.

#include <sndfile.h>

#include "tests/engine/speech_corpus.hpp"
#include "tests/transcription/support.hpp"

namespace parlavo::transcription::testing {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// An exact match or one on the part before the hyphen wins, even when the model can detect:
// "de-AT" becomes "de", but the Chinese script tags stay whole. Without a match the result is
// "auto" if the model detects, else an English entry such as "en-GB", else the first language,
// where "zh-Hans" is cut to "zh". With no languages listed, the selection is kept.
TEST(LanguageResolution, FollowsTheModelsLanguages) {
  struct Case {
    const char* selected;
    Strings languages;
    bool detects;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"de-AT", {"en", "de"}, false, "de"},
      {"zh-Hans", {"en", "zh"}, false, "zh-Hans"},
      {"zh-Hant", {"zh"}, true, "zh-Hant"},
      {"fr", {"de", "en"}, false, "en"},
      {"fr", {"de"}, false, "de"},
      {"fr", {"de", "en-GB"}, false, "en-GB"},
      {"fr", {"zh-Hans", "de"}, false, "zh"},
      {"fr", {"de", "en"}, true, "auto"},
      {"auto", {"de", "en"}, true, "auto"},
      {"auto", {"de"}, false, "de"},
      {"fr", {}, false, "fr"},
      {"EN", {"en"}, false, "en"},  // comparisons are exact: no match, so English by default
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_language_for_model(c.selected, c.languages, c.detects), c.expected) << c.selected;
  }
}

// Each choice holds the spoken language, the target language and the task. Translation needs the
// setting, a model that can do it and speech not already marked as English; otherwise the task
// falls back to transcription without a target. "auto" and a language the engine doesn't list both
// leave the spoken language empty, and "zh-Hans" is sent as "zh".
TEST(TaskChoiceTest, TranslatesOnlyWhenUsefulAndPossible) {
  const Strings engine = {"en", "de", "zh"};
  EXPECT_EQ(choose_task_and_language(true, "en", engine, true), (TaskChoice{"en", std::nullopt, Task::Transcribe}));
  EXPECT_EQ(choose_task_and_language(true, "auto", engine, true), (TaskChoice{std::nullopt, "en", Task::Translate}));
  EXPECT_EQ(choose_task_and_language(true, "de", engine, true), (TaskChoice{"de", "en", Task::Translate}));
  EXPECT_EQ(choose_task_and_language(true, "de", engine, false), (TaskChoice{"de", std::nullopt, Task::Transcribe}));
  EXPECT_EQ(choose_task_and_language(false, "zh-Hans", engine, true), (TaskChoice{"zh", std::nullopt, Task::Transcribe}));
  EXPECT_EQ(choose_task_and_language(false, "fr", engine, true), (TaskChoice{std::nullopt, std::nullopt, Task::Transcribe}));
}

// The upper values fit 50 per second plus 150: 7.5 gives 375 + 150 = 525, and 8.0 gives 400 + 150
// = 550. At 2.0 that sum would be 250, but the result is held at 500. Past 8 seconds there is no
// shortened window.
TEST(EncoderWindow, ShortRecordingsOnly) {
  EXPECT_EQ(encoder_window(2.0), 500);
  EXPECT_EQ(encoder_window(7.5), 525);
  EXPECT_EQ(encoder_window(8.0), 550);
  EXPECT_EQ(encoder_window(8.1), std::nullopt);
}

// Text under 80 characters is never judged, however fast it is. From there on, more than 50
// characters per second or a block of words repeated back to back gives a reason; 200 characters
// in 3 seconds make 66.7 per second.
TEST(LoopGuard, RepetitionOrSpeedFromEightyCharacters) {
  const std::string fast(200, 'a');
  EXPECT_EQ(loop_guard_reason(fast, 3.0), (LoopGuardReason{TooFast{200, 200.0F / 3.0F}}));
  EXPECT_EQ(loop_guard_reason(std::string(79, 'a'), 0.5), std::nullopt);
  // Outer spaces don't count: the string has 83 characters, but 79 after trimming, so it stays
  // below the minimum.
  EXPECT_EQ(loop_guard_reason("  " + std::string(79, 'a') + "  ", 0.5), std::nullopt);
  EXPECT_EQ(loop_guard_reason(std::string(100, 'a'), 2.0), std::nullopt);  // exactly 50 per second
  std::string loop;
  for (int i = 0; i < 4; ++i) loop += "we will meet again at the station tomorrow ";
  // The sentence has 8 words and appears 4 times. Its 171 trimmed characters over 8 seconds are
  // about 21 per second, so only the repetition can trigger here.
  EXPECT_EQ(loop_guard_reason(loop, 8.0), (LoopGuardReason{Repeated{8, 4}}));
  EXPECT_EQ(loop_guard_message(Repeated{8, 4}, 8.0),
            "Loop guard: shortened-window segment (8.00s) repeats a 8-word block 4 times back to back; re-decoding "
            "with the full window");
  // The rate is rounded to one decimal, 66.666 to 66.7, and the duration is shown with two.
  EXPECT_EQ(loop_guard_message(TooFast{200, 66.666F}, 3.0),
            "Loop guard: shortened-window segment (3.00s, 200 chars, 66.7 chars/s > 50.0 chars/s); re-decoding with "
            "the full window");
}

// A standard exception gives its what() text and a thrown string gives itself. Any other type,
// such as an int, has no text to show and gets the fixed wording.
TEST(PanicMessage, ExceptionTextOrUnknown) {
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("index out of range"))), "index out of range");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "unknown panic");
}

// Dividing by 32767 makes the largest positive sample exactly 1.0, so the most negative one,
// -32768, lands slightly below -1.0. Code that takes these samples can't assume a strict range of
// -1 to 1.
TEST(ReadWavSamples, DividesBy32767) {
  engine_test::TempDir dir;
  const auto path = dir.path() / "r.wav";
  SF_INFO info{};
  // When writing, libsndfile needs the rate, channels and format filled in before sf_open.
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  const short values[] = {-32768, 32767, 0, 16384};
  sf_write_short(file, values, 4);
  // The file must be closed before it is read back, so that the samples and the sizes in its
  // header are complete on disk.
  sf_close(file);

  const auto samples = read_wav_samples(path);
  ASSERT_TRUE(samples) << samples.error().message;
  ASSERT_EQ(samples->size(), 4U);
  EXPECT_FLOAT_EQ((*samples)[0], -32768.0F / 32767.0F);
  EXPECT_LT((*samples)[0], -1.0F);
  EXPECT_FLOAT_EQ((*samples)[1], 1.0F);
  EXPECT_FLOAT_EQ((*samples)[3], 16384.0F / 32767.0F);
  EXPECT_FALSE(read_wav_samples(dir.path() / "missing.wav"));
}

// These tests set the engine's answers with write_script and then read the trace to see what the
// manager asked of it.
class RecognitionTest : public ManagerTest {
 protected:
  // The decoded request of every engine run so far.
  std::vector<json> runs() {
    // Built anew from the trace on every call, in run order, so back() is the latest run only if
    // runs() is called after that transcription.
    std::vector<json> params;
    for (auto& run : trace("transcribe_run")) params.push_back(run["params"]);
    return params;
  }
};

// Recordings of 2.0 and 8.0 seconds carry a window. At 8.1 seconds there is nothing to ask for, so
// the whole Whisper part of the request is null rather than holding an empty field.
TEST_F(RecognitionTest, WhisperModelsGetTheEncoderWindowOfShortRecordings) {
  load_light();
  for (double seconds : {2.0, 8.0, 8.1}) ASSERT_TRUE(manager().transcribe(silence(seconds)));
  const auto params = runs();
  ASSERT_EQ(params.size(), 3U);
  EXPECT_EQ(params[0]["whisper"]["audio_ctx"], 500);
  EXPECT_EQ(params[1]["whisper"]["audio_ctx"], 550);
  EXPECT_TRUE(params[2]["whisper"].is_null());

  // The model isn't reloaded here, so the setting has to be read for each transcription and not
  // just at load time.
  change_settings([](settings::AppSettings& s) { s.whisper_audio_ctx_enabled = false; });
  ASSERT_TRUE(manager().transcribe(silence(2.0)));
  EXPECT_TRUE(runs().back()["whisper"].is_null());
}

// The user's own words come first and keep their duplicates. From shared dictionaries only words
// not yet present are added, so "Alpha" is skipped there and "Beta" is appended.
TEST_F(RecognitionTest, CustomWordsBecomeTheInitialPromptOfWhisperModels) {
  change_settings([](settings::AppSettings& s) {
    s.custom_words = {"Alpha", "Alpha"};
    settings::SharedDictionary shared;
    shared.words = {"Alpha", "Beta"};
    s.shared_dictionaries = {shared};
    // With the window off, the prompt alone must be enough to create the Whisper part of the
    // request.
    s.whisper_audio_ctx_enabled = false;
  });
  load_light();
  ASSERT_TRUE(manager().transcribe(silence(9.0)));
  EXPECT_EQ(runs().back()["whisper"]["initial_prompt"], "Alpha, Alpha, Beta");

  // Other architectures get neither prompt nor window.
  write_script({{"model", {{"arch", "pocketsphinx"}}}});
  // The custom words are still set and 2 seconds is short enough for a window, so a null Whisper
  // part below can only come from the architecture.
  change_settings([](settings::AppSettings& s) { s.whisper_audio_ctx_enabled = true; });
  load_light();
  ASSERT_TRUE(manager().transcribe(silence(2.0)));
  EXPECT_TRUE(runs().back()["whisper"].is_null());
}

// Checks that the resolved choice arrives in the engine's request: "de-AT" is sent as "de" with
// task 0, which is transcription. With "auto" and translation on, the language is null, the task
// is 1 and the target is English.
TEST_F(RecognitionTest, LanguageAndTaskReachTheEngine) {
  change_settings([](settings::AppSettings& s) {
    s.selected_language = "de-AT";
    s.whisper_audio_ctx_enabled = false;
  });
  load_light();
  ASSERT_TRUE(manager().transcribe(silence(1.0)));
  EXPECT_EQ(runs().back()["language"], "de");
  EXPECT_EQ(runs().back()["task"], 0);

  change_settings([](settings::AppSettings& s) {
    s.selected_language = "auto";
    s.translate_to_english = true;
  });
  ASSERT_TRUE(manager().transcribe(silence(1.0)));
  EXPECT_TRUE(runs().back()["language"].is_null());
  EXPECT_EQ(runs().back()["task"], 1);
  EXPECT_EQ(runs().back()["target_language"], "en");
}

// Spaces at the ends are removed and inner runs are reduced to one. The dictation id and quiet
// tail stay unset in the result of a plain transcription.
TEST_F(RecognitionTest, OutputCarriesTheCleanedTextAndDetectedLanguage) {
  write_script({{"runs", json::array({{{"text", "  hello   there  "}, {"detected_language", "en"}}})}});
  load_light();
  const auto output = manager().transcribe(silence(1.0));
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->text, "hello there");
  EXPECT_EQ(output->language, "en");
  EXPECT_FALSE(output->dictation_id);
  EXPECT_FALSE(output->quiet_tail_ms);
  EXPECT_TRUE(manager().is_model_loaded());  // the engine went back into the slot
  EXPECT_GT(manager().last_activity(), 0U);
}

// A suspicious text from the shortened window causes one more run without it, and the second text
// is used. If that second run fails, the first text is returned instead of an error. In the "under
// eighty" case the second scripted answer must stay unused.
TEST_F(RecognitionTest, LoopGuardReRunsWithTheFullWindow) {
  std::string repeated;
  for (int i = 0; i < 4; ++i) repeated += "we will meet again at the station tomorrow ";
  const std::string fast(200, 'x');
  struct Case {
    const char* name;
    json runs;
    std::size_t expected_runs;
    std::string expected_text;
  };
  const std::vector<Case> cases = {
      {"too fast", json::array({{{"text", fast}}, {{"text", "calm text"}}}), 2, "calm text"},
      {"repeated", json::array({{{"text", repeated}}, {{"text", "once"}}}), 2, "once"},
      {"under eighty", json::array({{{"text", std::string(79, 'y')}}, {{"text", "never"}}}), 1, std::string(79, 'y')},
      {"re-run fails", json::array({{{"text", fast}}, {{"status", 8}}}), 2, fast},
  };
  load_light();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_script({{"runs", c.runs}});
    // The model stays loaded across cases, so the trace is cleared to count only the runs of this
    // case.
    clear_trace();
    const auto output = manager().transcribe(silence(3.0));
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->text, c.expected_text);
    const auto params = runs();
    ASSERT_EQ(params.size(), c.expected_runs);
    // 3 seconds is short enough for a window, which the guard needs: the first run uses it and the
    // second, with a null Whisper part, gets the full one.
    EXPECT_EQ(params[0]["whisper"]["audio_ctx"], 500);
    if (c.expected_runs == 2) {
      EXPECT_TRUE(params[1]["whisper"].is_null());
    }
  }
}

// An empty slot has three different explanations, and the message must name the right one: nothing
// loaded, engine lent to a live worker, or that worker stuck.
TEST_F(RecognitionTest, RefusesWithoutAnEngineInTheSlot) {
  auto not_loaded = manager().transcribe(silence(1.0));
  ASSERT_FALSE(not_loaded);
  EXPECT_EQ(not_loaded.error().message, "Model is not loaded for transcription.");

  load_light();
  // Taking the engine empties the slot as a worker would, and the local variable keeps it alive
  // until the test ends. The stored 3 stands in for a worker's id; a nonzero value means the
  // engine is lent.
  auto lent = manager().lock_engine().take();
  manager().engine_lent_to().store(3);
  EXPECT_EQ(manager().transcribe(silence(1.0)).error().message,
            "the transcription engine is in use by a live streaming worker");
  // The lent mark is still set, so the stuck message has to take precedence over the one about a
  // live worker.
  manager().worker_stuck().store(true);
  EXPECT_EQ(manager().transcribe(silence(1.0)).error().message,
            "engine busy in a stuck streaming worker, restart required");
  EXPECT_TRUE(trace("transcribe_run").empty());
}

// No samples means a default output and no engine run, yet the call still counts as a finished
// use: with the immediate unload setting, the model is dropped afterwards just as after real
// audio.
TEST_F(RecognitionTest, EmptyRecordingGivesEmptyTextAndMayUnload) {
  load_light();
  const auto output = manager().transcribe({});
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, pipeline::TranscriptionOutput{});
  EXPECT_TRUE(manager().is_model_loaded());

  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  ASSERT_TRUE(manager().transcribe({}));
  EXPECT_FALSE(manager().is_model_loaded());
  // Checked before the next transcription, which does run the engine and would add an entry to the
  // trace.
  EXPECT_TRUE(trace("transcribe_run").empty());
  load_light();
  ASSERT_TRUE(manager().transcribe(silence(1.0)));
  EXPECT_FALSE(manager().is_model_loaded());
}

// A failure that the engine reports as a status is an ordinary error. The engine goes back into
// the slot and no state event is sent, unlike an exception thrown during the run.
TEST_F(RecognitionTest, FailedRunKeepsTheModelLoaded) {
  write_script({{"runs", json::array({{{"status", 7}}})}});
  load_light();
  const auto output = manager().transcribe(silence(9.0));
  ASSERT_FALSE(output);
  EXPECT_TRUE(output.error().message.starts_with("out of memory: run: ")) << output.error().message;
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_TRUE(events_.states().empty());
}

// An exception leaves the engine in an unknown state, so the manager catches it, frees the model,
// announces the unload with the reason and returns an error. The exception must not reach the
// caller.
TEST_F(RecognitionTest, FailureInsideTheRunUnloadsTheModel) {
  auto cfg = config();
  cfg.run_engine = [](LoadedEngine&, std::span<const float>, const RunRequest&) -> Result<RunOutput> {
    throw std::out_of_range("segment index 3 out of range");
  };
  // The replaced run function is part of the configuration, so a new manager is needed, and it
  // takes the place of the fixture's own.
  manager_ = TranscriptionManager::create(cfg);
  load_light();
  const auto output = manager_->transcribe(silence(1.0));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message,
            "Transcription engine panicked: segment index 3 out of range. The model has been unloaded and will reload "
            "on next attempt.");
  EXPECT_THAT(events_.states(),
              ElementsAre(state("unloaded", nullptr, nullptr, "Engine panicked: segment index 3 out of range")));
  EXPECT_FALSE(manager_->is_model_loaded());
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);
  // Exactly one free: the engine must be neither leaked nor released twice on this path.
  EXPECT_EQ(trace("transcribe_model_free").size(), 1U);

  // The next background load brings it back.
  manager_->initiate_model_load();
  // The load runs in the background, so the current model can be read reliably only after this
  // wait.
  manager_->wait_for_loading();
  EXPECT_EQ(manager_->get_current_model(), "tier-light");
}

// The real engine with the light tier recognises a LibriVox recording.
TEST(RealSpeech, LightTierRecognisesLibrivox) {
  const fs::path model = fs::path(PARLAVO_TEST_MODELS_DIR) / kLightFile;
  // Checked first so that an absent model fails with its path instead of an exception from the
  // copy below.
  ASSERT_TRUE(fs::exists(model)) << model;
  engine_test::TempDir dir;
  fs::create_directories(dir.path() / "models");
  fs::copy_file(model, dir.path() / "models" / kLightFile);
  auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{dir.path(), {}});
  model::ModelManagerConfig model_config;
  model_config.app_data_dir = dir.path();
  model_config.settings = settings;
  model_config.resolve_resource = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; };
  auto models = model::ModelManager::create(std::move(model_config));
  ASSERT_TRUE(models) << models.error().message;
  auto library = transcribe_cpp::Library::open(PARLAVO_TRANSCRIBE_LIBRARY_PATH);
  ASSERT_TRUE(library) << library.error().display();
  init_transcribe_backends(**library, false);

  TranscriptionManagerConfig config;
  config.settings = settings;
  config.models = *models;
  config.library = *library;
  // The lookup finds no file for any name, so the lexicon store gets no word lists from resources.
  config.lexicons = std::make_shared<pipeline::LexiconStore>(
      [](std::string_view) -> std::optional<fs::path> { return std::nullopt; });
  auto manager = TranscriptionManager::create(config);
  ASSERT_TRUE(manager->load_model("tier-light", std::nullopt));
  EXPECT_TRUE(manager->bound_backend().has_value());

  const auto path = engine_test::kLibrivoxDir / "sense_and_sensibility_01_austen_64kb-0870.wav";
  const auto samples = read_wav_samples(path);
  ASSERT_TRUE(samples) << samples.error().message;
  const auto output = manager->transcribe(*samples);
  ASSERT_TRUE(output) << output.error().message;
  std::string reference;
  for (const auto& recording : engine_test::librivox_recordings()) {
    if (recording.id == "sense_and_sensibility_01_austen_64kb-0870") reference = recording.transcript;
  }
  // The loop leaves the reference empty if no recording has this id, and an error rate against no
  // words would say nothing.
  ASSERT_FALSE(reference.empty());
  const auto errors = engine_test::word_errors(reference, output->text);
  // Speech output needn't match word for word, so the rate has a limit: 5 errors in 20 reference
  // words, 0.25, would pass, while 6, exactly 0.3, would not.
  EXPECT_LT(errors.rate(), 0.3) << output->text << "\nvs\n" << reference;
  manager->unload_model();
}

}  // namespace
}  // namespace parlavo::transcription::testing
