/*
 * Tests the C++ bindings of the transcribe library against a fake engine whose answers come from a
 * script and which records the calls it gets. A test writes the script, loads a library, model and
 * session through the fixture, calls the bindings, then reads the trace to see what reached the
 * engine. An empty trace is how the tests prove that a request was refused in the bindings
 * themselves. What is covered runs from version check and loading through runs, streams and errors
 * to the order in which handles are freed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/bindings/transcribe_cpp.hpp"
#include "tests/engine/fake_engine_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::transcribe_cpp {
namespace {

using engine_test::FakeEngineFixture;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Adds nothing to the shared fixture. It gives these tests a suite name of their own.
class FakeEngineTest : public FakeEngineFixture {};

// The length is passed separately from the pointer, so calls that let the engine read the samples
// must not claim more than 480.
const float kSilence[480] = {};

// Only the base version decides. Whatever follows 0.1.3, such as "-rc2" or a lone dot, is let
// through, while another number or a leading "v" is not.
TEST_F(FakeEngineTest, VersionCheck) {
  struct Case {
    Json version;
    bool passes;
  };
  const std::vector<Case> cases{
      {"0.1.3", true}, {"0.1.3-rc2", true}, {"0.1.3-beta", true}, {"0.1.3.", true},
      {"0.1.4", false}, {"v0.1.3", false}, {"", false},          {nullptr, false},
  };
  for (const auto& c : cases) {
    write_script({{"version", c.version}});
    // A library keeps the outcome of its first check, so each case needs a new one, taken after
    // its script is written.
    auto model = load(library());
    if (c.passes) {
      EXPECT_TRUE(model) << c.version;
      continue;
    }
    ASSERT_FALSE(model) << c.version;
    EXPECT_EQ(model.error().kind, ErrorKind::VersionMismatch);
    // An engine that returns no version text is reported with an empty one, just like "".
    const std::string shown = c.version.is_string() ? c.version.get<std::string>() : "";
    EXPECT_EQ(model.error().display(), "native library version mismatch: loaded transcribe library is " + shown +
                                           ", but these bindings were generated for 0.1.3 (base versions must match pre-1.0)");
  }
}

// The check is made once per library and its failure is kept. The script changes to a matching
// version in between, yet the second load fails with the same message, and the trace shows a
// single question for the version.
TEST_F(FakeEngineTest, FailedVersionCheckFailsEveryLoadWithoutReachingTheEngine) {
  write_script({{"version", "0.1.4"}});
  auto lib = library();
  auto first = load(lib);
  write_script({{"version", "0.1.3"}});  // the stored outcome holds for the process
  auto second = load(lib);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().message, second.error().message);
  EXPECT_EQ(trace("transcribe_version").size(), 1U);
  EXPECT_TRUE(trace("transcribe_model_load_file").empty());
}

// The display text is the kind's prefix, then the call, the engine's text and the number. Status 9
// thus gives "invalid argument: " + "run: invalid state (status 9)". Several numbers may share a
// kind, as 1 and 9 do, and 12 and 16. Where the engine has no text, "status N" takes its place,
// and an unknown number becomes Other, which has no prefix.
TEST_F(FakeEngineTest, StatusesBecomeErrorKindsAndMessages) {
  struct Case {
    int status;
    Json text;  // the engine's status text; null: none
    ErrorKind kind;
    std::string display;
  };
  const std::vector<Case> cases{
      {1, "invalid argument", ErrorKind::InvalidArgument, "invalid argument: run: invalid argument (status 1)"},
      {2, "not implemented", ErrorKind::NotImplemented, "not implemented by this model: run: not implemented (status 2)"},
      {3, "file not found", ErrorKind::ModelFileNotFound, "model file not found: run: file not found (status 3)"},
      {6, "damaged", ErrorKind::ModelLoadFailed, "model load failed: run: damaged (status 6)"},
      {7, "out of memory", ErrorKind::OutOfMemory, "out of memory: run: out of memory (status 7)"},
      {8, "backend error", ErrorKind::Backend, "backend error: run: backend error (status 8)"},
      {9, "invalid state", ErrorKind::InvalidArgument, "invalid argument: run: invalid state (status 9)"},
      {12, nullptr, ErrorKind::Unsupported, "unsupported request: run: status 12 (status 12)"},
      {14, "struct size", ErrorKind::AbiStructSize, "ABI struct-size mismatch: run: struct size (status 14)"},
      {16, "unsupported parameter", ErrorKind::Unsupported, "unsupported request: run: unsupported parameter (status 16)"},
      {17, "input too long", ErrorKind::InputTooLong, "input too long: run: input too long (status 17)"},
      {19, nullptr, ErrorKind::Other, "run: status 19 (status 19)"},
      {-3, nullptr, ErrorKind::Other, "run: status -3 (status -3)"},
  };
  for (const auto& c : cases) {
    write_script({{"runs", {{{"status", c.status}}}}, {"status_strings", {{std::to_string(c.status), c.text}}}});
    auto session = open_session();
    auto result = run(session, kSilence, 480, RunParams{});
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error().kind, c.kind) << c.status;
    EXPECT_EQ(result.error().display(), c.display);
    // A plain failure must not look as if it had a transcript to offer. Partial results belong to
    // the two statuses of the next test.
    EXPECT_FALSE(result.error().partial);
  }
  // Without a context the "run: " part falls away, colon included.
  EXPECT_EQ(make_status_error(4, "bad file", "").message, "bad file (status 4)");
}

// Statuses 13 and 18 end a run that may already have produced text. The bindings still report an
// error, but fetch the text and attach it, so the caller can decide whether to use it.
TEST_F(FakeEngineTest, AbortedAndTruncatedRunsCarryThePartialResult) {
  for (int status : {13, 18}) {
    write_script({{"runs", {{{"status", status}, {"text", "half a sen"}}}}});
    auto session = open_session();
    auto result = run(session, kSilence, 480, RunParams{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, status == 13 ? ErrorKind::Aborted : ErrorKind::OutputTruncated);
    ASSERT_TRUE(result.error().partial);
    EXPECT_EQ(result.error().partial->text, "half a sen");
  }
}

// The engine takes the count as a signed 32-bit number, whose largest value is 2147483647. 2^31 is
// one more and would turn negative if it were simply converted, so it has to be refused first.
TEST_F(FakeEngineTest, TooManySamplesAreRefusedBeforeTheEngine) {
  auto session = open_session();
  // The count alone decides; the engine never reads these samples.
  const float* samples = kSilence;
  auto refused = run(session, samples, std::uint64_t{1} << 31, RunParams{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(refused.error().message, "length 2147483648 exceeds i32::MAX");
  EXPECT_TRUE(trace("transcribe_run").empty());

  // The largest count that fits goes through unchanged, which pins the limit from the other side.
  EXPECT_TRUE(run(session, samples, (std::uint64_t{1} << 31) - 1, RunParams{}));
  EXPECT_EQ(trace("transcribe_run").at(0)["n_samples"], 2147483647);

  auto stream = Stream::begin(session, RunParams{});
  ASSERT_TRUE(stream);
  // Feeding a stream is a separate way into the engine and needs the same limit.
  auto fed = stream->feed(samples, std::uint64_t{1} << 31);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message, "length 2147483648 exceeds i32::MAX");
  EXPECT_TRUE(trace("transcribe_stream_feed").empty());
}

// The refusal comes from a flag on the model, not from the engine, whose trace stays empty.
// finalize() clears the flag while the stream object still exists, so the caller need not drop it
// before the next run.
TEST_F(FakeEngineTest, RunWhileAStreamIsActiveIsRefusedUntilFinalize) {
  auto session = open_session();
  auto stream = Stream::begin(session, RunParams{});
  ASSERT_TRUE(stream);
  EXPECT_TRUE(session.model()->stream_active());
  auto refused = run(session, kSilence, 480, RunParams{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ModelBusy);
  EXPECT_EQ(refused.error().display(), "model busy: a stream is active on this model; finish or drop it before run()");
  EXPECT_TRUE(trace("transcribe_run").empty());

  ASSERT_TRUE(stream->finalize());
  EXPECT_FALSE(session.model()->stream_active());
  EXPECT_TRUE(run(session, kSilence, 480, RunParams{}));
}

// The flag belongs to the model, so a second session does not get round it. The refused begin must
// not clear it either, as it still stands for the first stream, which goes on taking audio.
TEST_F(FakeEngineTest, SecondStreamOnTheModelIsRefusedAndTheFirstGoesOn) {
  auto model = load(library());
  ASSERT_TRUE(model);
  auto first_session = Session::create(*model);
  auto second_session = Session::create(*model);
  ASSERT_TRUE(first_session && second_session);
  auto first = Stream::begin(*first_session, RunParams{});
  ASSERT_TRUE(first);
  auto second = Stream::begin(*second_session, RunParams{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::ModelBusy);
  EXPECT_EQ(second.error().message, "a stream is already active on this model");
  EXPECT_EQ(trace("transcribe_stream_begin").size(), 1U);
  EXPECT_TRUE((*model)->stream_active());
  EXPECT_TRUE(first->feed(kSilence, 480));
}

TEST_F(FakeEngineTest, DroppingAStreamResetsItAndFreesTheModel) {
  auto session = open_session();
  {
    // The inner scope ends the stream without finalize(), so the reset in the trace can only come
    // from its destructor.
    auto stream = Stream::begin(session, RunParams{});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->feed(kSilence, 480));
  }
  EXPECT_EQ(trace("transcribe_stream_reset").size(), 1U);
  EXPECT_FALSE(session.model()->stream_active());
  EXPECT_TRUE(run(session, kSilence, 480, RunParams{}));

  // A reset that keeps the flag leaves the model guarded until the drop.
  auto stream = Stream::begin(session, RunParams{});
  ASSERT_TRUE(stream);
  // The argument says whether the model's flag is cleared along with the reset.
  stream->reset(false);
  EXPECT_TRUE(session.model()->stream_active());
  stream->reset(true);
  EXPECT_FALSE(session.model()->stream_active());
}

// The scripted feeds are used up in order: the first has only pending text, the second commits
// "Hello" and leaves " wor" pending, the third changes nothing.
TEST_F(FakeEngineTest, StreamUpdatesAndText) {
  write_script({{"stream",
                 {{"feeds", {{{"pending", "hel"}}, {{"committed", "Hello"}, {"pending", " wor"}}, Json::object()}},
                  {"finalize", {{"committed", "Hello world."}, {"pending", ""}}},
                  {"first_text", "ignored"}}}});
  auto session = open_session();
  auto stream = Stream::begin(session, RunParams{});
  ASSERT_TRUE(stream);
  auto a = stream->feed(kSilence, 480);
  auto b = stream->feed(kSilence, 480);
  auto c = stream->feed(kSilence, 480);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->text_changed());
  // Two feeds have changed the text so far, hence revision 2.
  EXPECT_EQ(b->revision, 2U);
  EXPECT_EQ(b->committed_changed, 1);
  // The 480 samples of one feed count as 30 here, so two feeds make 60, and all of it is
  // committed.
  EXPECT_EQ(b->input_received, 60);
  EXPECT_EQ(b->committed_audio, 60);
  EXPECT_FALSE(c->text_changed());
  // The third feed commits nothing, so its 30 stay buffered: 90 received less 60 committed.
  EXPECT_EQ(c->buffered, 30U);
  // result() joins the committed and the pending text, "Hello" + " wor".
  EXPECT_EQ(stream->get_text().result(), "Hello wor");
  ASSERT_TRUE(stream->finalize());
  auto text = stream->get_text();
  EXPECT_EQ(text.result(), "Hello world.");
  // The engine's own full text is handed on as it came, but result() does not draw on it.
  EXPECT_EQ(text.text, "ignored");
}

// The engine may return null or bytes that are no valid UTF-8. A null text becomes an empty
// string, and a null or empty language counts as not detected. The byte ff cannot occur in UTF-8,
// so it is replaced by U+FFFD (ef bf bd) while the c3 a9 before it is kept.
TEST_F(FakeEngineTest, EngineTextsAreCopiedSafely) {
  write_script({{"runs",
                 {{{"text", nullptr}, {"detected_language", ""}, {"segments", {{{"text", nullptr}}}}},
                  {{"text", {{"hex", "636166c3a920ff21"}}}, {"detected_language", nullptr}}}}});
  auto session = open_session();
  auto first = run(session, kSilence, 480, RunParams{});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "");
  EXPECT_FALSE(first->detected_language);
  ASSERT_EQ(first->segments.size(), 1U);
  EXPECT_EQ(first->segments[0].text, "");
  auto second = run(session, kSilence, 480, RunParams{});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "caf\xc3\xa9 \xEF\xBF\xBD!");
  EXPECT_FALSE(second->detected_language);
}

// The first run sets a language and whisper options, the second asks for a translation without
// either. Comparing the two shows that unset texts arrive as null, not as empty strings, and that
// nothing carries over from one run to the next.
TEST_F(FakeEngineTest, RunRecordsCarryTheRequest) {
  auto session = open_session();
  RunParams params;
  params.language = "de";
  params.whisper = WhisperRunOptions{.initial_prompt = "Alpha, Beta", .audio_ctx = 500};
  ASSERT_TRUE(run(session, kSilence, 480, params));
  RunParams translate;
  translate.task = 1;
  translate.target_language = "en";
  ASSERT_TRUE(run(session, kSilence, 480, translate));

  auto runs = trace("transcribe_run");
  ASSERT_EQ(runs.size(), 2U);
  const auto& p = runs[0]["params"];
  // The engine can tell by these sizes whether both sides agree on the layout. A change to the
  // binding's structs that alters 64 or 88 shows up here.
  EXPECT_EQ(p["struct_size"], 64);
  EXPECT_EQ(p["task"], 0);
  EXPECT_EQ(p["word_timestamps"], 1);
  EXPECT_EQ(p["single_segment"], 0);
  EXPECT_EQ(p["no_fallback"], 0);
  EXPECT_EQ(p["print_progress"], 0);
  EXPECT_EQ(p["n_threads"], -1);
  EXPECT_EQ(p["language"], "de");
  EXPECT_TRUE(p["target_language"].is_null());
  EXPECT_EQ(p["whisper"]["struct_size"], 88);
  EXPECT_EQ(p["whisper"]["initial_prompt"], "Alpha, Beta");
  EXPECT_EQ(p["whisper"]["audio_ctx"], 500);
  EXPECT_EQ(p["whisper"]["best_of"], 5) << "absent options keep the engine's defaults";
  EXPECT_EQ(runs[0]["n_samples"], 480);
  const auto& q = runs[1]["params"];
  EXPECT_EQ(q["task"], 1);
  EXPECT_TRUE(q["language"].is_null());
  EXPECT_EQ(q["target_language"], "en");
  EXPECT_TRUE(q["whisper"].is_null());
  EXPECT_EQ(trace("transcribe_whisper_run_ext_init").size(), 1U) << "the extension is prepared only when asked for";
}

TEST_F(FakeEngineTest, TextsWithNulBytesAreRefusedBeforeTheEngine) {
  auto session = open_session();
  RunParams language;
  // The length is given because a string built from the bare literal would end at the NUL and the
  // test would check nothing.
  language.language = std::string("d\0e", 3);
  RunParams prompt;
  // A NUL at the very end counts as well: "Alpha" takes positions 0 to 4, so the one after it is
  // at 5. Passed on as a C string, the text would silently lose what follows the NUL.
  prompt.whisper = WhisperRunOptions{.initial_prompt = std::string("Alpha\0", 6)};
  for (const auto& [params, position] : {std::pair{language, 1}, std::pair{prompt, 5}}) {
    auto result = run(session, kSilence, 480, params);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::InteriorNul);
    EXPECT_EQ(result.error().display(), "string contains an interior NUL byte: nul byte found in provided data at position: " +
                                            std::to_string(position));
    auto stream = Stream::begin(session, params);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, ErrorKind::InteriorNul);
  }
  // Both ways in, run() and Stream::begin(), check the texts before any call to the engine.
  EXPECT_TRUE(trace("transcribe_run").empty());
  EXPECT_TRUE(trace("transcribe_stream_begin").empty());
}

TEST_F(FakeEngineTest, LoadPassesBackendAndDeviceIndex) {
  auto lib = library();
  // The engine's numbers do not follow the order listed here: CpuAccel is 4 and Metal 2. They are
  // written out so that reordering the enum cannot change what is sent unnoticed.
  const std::vector<std::pair<Backend, int>> ids{{Backend::Auto, 0},   {Backend::Cpu, 1},    {Backend::CpuAccel, 4},
                                                 {Backend::Metal, 2},  {Backend::Vulkan, 3}, {Backend::Cuda, 5}};
  for (const auto& [backend, id] : ids) ASSERT_TRUE(load(lib, backend, 7));
  auto loads = trace("transcribe_model_load_file");
  ASSERT_EQ(loads.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(loads[i]["params"]["backend"], ids[i].second) << to_string(ids[i].first);
    // The device index is passed on as given, whichever backend is chosen, the CPU included.
    EXPECT_EQ(loads[i]["params"]["gpu_device"], 7);
    EXPECT_EQ(loads[i]["params"]["struct_size"], 16);
    EXPECT_EQ(loads[i]["path"], model_path_.string());
  }
}

// The hint about backend modules is added only if the engine lists no device at all. If it has
// devices, modules are evidently loaded and the advice would mislead, so the plain message stands
// alone.
TEST_F(FakeEngineTest, BackendFailureExplainsModulesOnlyWithoutDevices) {
  const std::string plain = "load " + model_path_.string() + ": backend error (status 8)";
  write_script({{"model", {{"status", 8}}}, {"device_count", 0}});
  auto without = load(library());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().kind, ErrorKind::Backend);
  EXPECT_EQ(without.error().message,
            plain + "; dynamic-backends builds require backend modules to be loaded before model load. Call "
                    "transcribe_cpp::init_backends_default() when modules are bundled next to libtranscribe, or "
                    "init_backends(dir) for a custom provider directory.");
  // This script leaves device_count out, so the fake reports its usual devices.
  write_script({{"model", {{"status", 8}}}});
  auto with = load(library());
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error().message, plain);
}

TEST_F(FakeEngineTest, PathsThatCannotBePassed) {
  auto lib = library();
  // The byte ff makes the name invalid as UTF-8. The path is refused, and the message shows U+FFFD
  // in its place so that the error text itself stays valid.
  auto non_utf8 = Model::load(lib, dir_ / "mod\xffl.gguf", Backend::Cpu, 0);
  ASSERT_FALSE(non_utf8);
  EXPECT_EQ(non_utf8.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(non_utf8.error().display(), "invalid argument: non-UTF-8 path: " + dir_.string() + "/mod\xEF\xBF\xBDl.gguf");
  // The explicit length keeps the NUL inside the path. It sits after "ab", hence position 2.
  auto nul = Model::load(lib, std::filesystem::path(std::string("ab\0c", 4)), Backend::Cpu, 0);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, ErrorKind::InteriorNul);
  EXPECT_THAT(nul.error().message, HasSubstr("position: 2"));
  EXPECT_TRUE(trace("transcribe_model_load_file").empty());

  auto missing = Model::load(lib, dir_ / "missing.gguf", Backend::Cpu, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::ModelFileNotFound);
}

// The fake refuses to describe the second device, and the list goes on without it instead of
// failing as a whole.
TEST_F(FakeEngineTest, DeviceListSkipsRefusedIndexes) {
  write_script({{"devices",
                 {{{"name", "CPU"}, {"backend", "cpu"}, {"total_memory", 1024}},
                  {{"name", "Broken"}, {"status", 1}},
                  {{"name", "GPU"}, {"description", "Big"}, {"backend", "vulkan"}, {"driver", "v1"}, {"kind", 9}},
                  {{"name", "NPU"}, {"backend", "accel"}, {"driver", ""}}}}});
  auto lib = library();
  auto devices = lib->list_compute_devices(false);
  ASSERT_EQ(devices.size(), 3U);
  EXPECT_EQ(devices[0].index, 0);
  EXPECT_EQ(devices[0].total_memory, 1024U);
  EXPECT_FALSE(devices[0].driver);
  // The index is the engine's own, not the place in this list. With device 1 left out, the GPU is
  // second here but keeps 2, the number the engine knows it by.
  EXPECT_EQ(devices[1].index, 2);
  EXPECT_EQ(devices[1].name, "GPU");
  // The script says 9, and kinds out of range are read as 4.
  EXPECT_EQ(devices[1].kind, 4U);
  EXPECT_EQ(devices[1].driver, "v1");
  EXPECT_FALSE(devices[2].driver) << "an empty optional text is absent";

  // With true, the list keeps the cpu and accel devices and leaves out the vulkan one.
  auto emulated = lib->list_compute_devices(true);
  ASSERT_EQ(emulated.size(), 2U);
  EXPECT_EQ(emulated[0].backend, "cpu");
  EXPECT_EQ(emulated[1].backend, "accel");

  // A negative count must give an empty list, not a loop or an allocation of a huge size.
  write_script({{"device_count", -1}});
  EXPECT_TRUE(lib->list_compute_devices(false).empty());
  write_script({{"backends_available", {5}}});
  EXPECT_TRUE(lib->backend_available(5));
  EXPECT_FALSE(lib->backend_available(3));
}

// Unlike a driver or a detected language, a missing variant reads as an empty string, not as
// absent.
TEST_F(FakeEngineTest, ModelNamesAndCapabilities) {
  write_script({{"model",
                 {{"arch", "whisper"},
                  {"variant", nullptr},
                  {"supports", {{"0", true}}},
                  {"capabilities",
                   {{"languages", {"en", "zh-Hans", "zh-Hant"}}, {"streaming", false}, {"translate", true},
                    {"timestamp_kind", 7}, {"features", {"x"}}}}}}});
  auto model = load(library());
  ASSERT_TRUE(model);
  EXPECT_EQ((*model)->arch(), "whisper");
  EXPECT_EQ((*model)->variant(), "");
  EXPECT_EQ((*model)->backend_name(), "cpu");
  EXPECT_TRUE((*model)->supports(kFeatureInitialPrompt));
  auto caps = (*model)->capabilities();
  EXPECT_EQ(caps.languages, (std::vector<std::string>{"en", "zh-Hans", "zh-Hant"}));
  EXPECT_FALSE(caps.supports_streaming);
  EXPECT_TRUE(caps.supports_translate);
  EXPECT_TRUE(caps.supports_language_detect);
  EXPECT_EQ(caps.timestamp_kind, TimestampKind::None) << "codes above 4 read as 0";
  EXPECT_EQ(caps.features, std::vector<std::string>{"x"});

  // The language list comes as a pointer and a count. A null pointer, a zero count and a negative
  // count must each give an empty list, without the pointer being read.
  for (const auto& broken : {Json{{"null_languages", true}}, Json{{"n_languages", 0}}, Json{{"n_languages", -2}}}) {
    write_script({{"model", {{"capabilities", broken}}}});
    auto other = load(library());
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)->capabilities().languages.empty()) << broken;
  }
}

// The session is the only thing left that holds the model here, so ending it ends both. The
// session handle must go first, because it was made from the model.
TEST_F(FakeEngineTest, SessionIsFreedBeforeItsModel) {
  {
    auto session = open_session();
  }
  auto calls = trace();
  std::vector<std::string> frees;
  for (const auto& call : calls)
    if (call["fn"] == "transcribe_session_free" || call["fn"] == "transcribe_model_free") frees.push_back(call["fn"]);
  EXPECT_EQ(frees, (std::vector<std::string>{"transcribe_session_free", "transcribe_model_free"}));
}

// A session that could not be created must not keep a hold on the model. The trace is read after
// the inner scope, when the last reference is gone, and must show exactly one free.
TEST_F(FakeEngineTest, FailedSessionReleasesTheModel) {
  write_script({{"session", {{"status", 4}}}});
  {
    auto model = load(library());
    ASSERT_TRUE(model);
    auto session = Session::create(*model);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(), "model load failed: session init: invalid model file (status 4)");
  }
  EXPECT_EQ(trace("transcribe_model_free").size(), 1U);
}

TEST_F(FakeEngineTest, EngineStartUpAndItsMessages) {
  write_script({{"init_backends", {{"logs", {{{"level", 2}, {"text", "no GPU found\n"}}}}}}});
  parlavo::testing::LogCapture capture;
  auto lib = library();
  // Installed before the backends start, as the message under test is written during their start.
  lib->install_log_callback();
  ASSERT_TRUE(lib->init_backends_default());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].logger, "transcribe_cpp::logging");
  // The engine's level 2 arrives as a warning. The line feed at the end of its text is cut off,
  // since the logger ends lines itself.
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].message, "no GPU found");
  auto set = trace("transcribe_log_set");
  ASSERT_EQ(set.size(), 1U);
  EXPECT_EQ(set[0]["callback"], true);
  // The callback is registered without user data, so it cannot rely on any object that might be
  // gone when the engine logs.
  EXPECT_EQ(set[0]["user_data"], false);

  write_script({{"init_backends", {{"status", 8}}}});
  auto failed = lib->init_backends_default();
  ASSERT_FALSE(failed);
  // The context in front of the status is the name of the function, as there is no file to name
  // here.
  EXPECT_EQ(failed.error().message, "init_backends_default: backend error (status 8)");
}

}  // namespace
}  // namespace parlavo::transcribe_cpp
