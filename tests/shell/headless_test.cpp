/*
 * Runs the headless command line against a scripted engine and checks the exit code and the exact
 * output. Each test builds the arguments, often with a small silent WAV file written for the
 * occasion, and run() gathers what the program wrote to its two streams. The engine and the
 * program share one manual clock, so the reported times follow from the script and not from the
 * machine. The load and run counters show how far a job got before it ended.
 */
#include "shell/headless.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "runtime/json.hpp"

namespace parlavo::shell {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// Scripted recognition: counts loads and runs, answers with canned values,
// and moves the clock by the time each load and run is scripted to take.
class FakeEngine final : public HeadlessEngine {
 public:
  std::vector<transcribe_cpp::Device> devices;
  std::vector<model::ModelInfo> models;
  std::string selected;
  std::optional<std::string> backend = "cpu";
  std::vector<std::string> texts = {"hello world"};
  int loads = 0;
  std::string loaded_id;
  int runs = 0;
  // Makes the engine lose its model after each run, so a repeated job has to load it again.
  bool unload_after_each_run = false;
  ManualClock clock;
  std::chrono::microseconds load_takes = 250ms;
  // Differs from the first load's time, so a report that counted a reload would show it.
  std::chrono::microseconds reload_takes = 500ms;
  std::vector<std::chrono::microseconds> run_takes = {40ms};

  std::vector<transcribe_cpp::Device> list_compute_devices() override { return devices; }
  std::vector<model::ModelInfo> get_available_models() override { return models; }
  std::string selected_model() override { return selected; }
  Status load_model(const std::string& id, std::optional<std::uint64_t>) override {
    // The counter still holds the number of earlier loads here, so the first load takes 250 ms and
    // later ones 500 ms.
    clock.advance(loads == 0 ? load_takes : reload_takes);
    ++loads;
    loaded_id = id;
    if (id == "broken") return fail("no such file");
    loaded_ = true;
    return {};
  }
  bool is_model_loaded() override { return loaded_; }
  Result<std::string> transcribe(std::vector<float>) override {
    // The scripts wrap around: one entry serves every run, and with three entries the fourth run
    // uses the first again.
    clock.advance(run_takes[static_cast<std::size_t>(runs) % run_takes.size()]);
    auto text = texts[static_cast<std::size_t>(runs) % texts.size()];
    ++runs;
    if (unload_after_each_run) loaded_ = false;
    return text;
  }
  std::optional<std::string> bound_backend() override { return backend; }
  // The file's content plays no part: 32000 samples at 16 kHz make the 2 s of audio that the
  // reports below count with.
  Result<std::vector<float>> read_wav_samples(const fs::path&) override { return std::vector<float>(32000, 0.0F); }
  void unload_model() override { loaded_ = false; }

 private:
  bool loaded_ = false;
};

// What one headless run left behind: its exit code and all it wrote to each stream.
struct Captured {
  int code;
  std::string out;
  std::string err;
};

// Rewinds first, since the program's writing left the position at the end. It also closes the
// file, which deletes one made by tmpfile, so the handle is spent afterwards.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
  std::fclose(f);
  return text;
}

Captured run(FakeEngine& engine, const CliArgs& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = headless_cli(engine, args, engine.clock, out, err);
  return {code, read_all(out), read_all(err)};
}

// Writes a tenth of a second of silence; format is the sample type alone, as the WAV container is
// added here. The process id in the name keeps test processes running side by side apart, and the
// caller removes the file.
fs::path write_wav(const std::string& name, int rate, int channels, int format) {
  auto path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".wav");
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // The buffer counts samples over all channels while the write below counts frames: 16000 Hz in
  // stereo gives 3200 samples but 1600 frames.
  std::vector<float> silence(static_cast<std::size_t>(rate * channels / 10), 0.0F);
  sf_writef_float(file, silence.data(), rate / 10);
  sf_close(file);
  return path;
}

// Names a model as well, so a test gets past the choice of model unless it resets it.
CliArgs transcribe(const fs::path& file) {
  CliArgs args;
  args.transcribe_file = file;
  args.model = "tier-light";
  return args;
}

TEST(Headless, RefusesWavFilesOfTheWrongFormatNamingWhatTheyAre) {
  struct Case {
    int rate, channels, format;
    const char* said;
  };
  // Each case departs from 16 kHz mono 16-bit PCM in one respect: the rate, the channels, the
  // sample type, then the width.
  const Case cases[] = {
      {44100, 1, SF_FORMAT_PCM_16, "got 44100 Hz / 1 ch / 16-bit Int"},
      {16000, 2, SF_FORMAT_PCM_16, "got 16000 Hz / 2 ch / 16-bit Int"},
      {16000, 1, SF_FORMAT_FLOAT, "got 16000 Hz / 1 ch / 32-bit Float"},
      {16000, 1, SF_FORMAT_PCM_24, "got 16000 Hz / 1 ch / 24-bit Int"},
  };
  for (const auto& c : cases) {
    auto path = write_wav("refused", c.rate, c.channels, c.format);
    FakeEngine engine;
    auto result = run(engine, transcribe(path));
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find(std::string("error: expected 16 kHz mono 16-bit PCM WAV, ") + c.said), std::string::npos)
        << result.err;
    // The format is checked before the model is loaded, so a wrong file costs no load.
    EXPECT_EQ(engine.loads, 0);
    fs::remove(path);
  }
  FakeEngine engine;
  auto missing = run(engine, transcribe("/nonexistent/x.wav"));
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(missing.err.starts_with("error: cannot open /nonexistent/x.wav: ")) << missing.err;
}

TEST(Headless, NoModelSelectedEndsBeforeLoading) {
  auto path = write_wav("ok", 16000, 1, SF_FORMAT_PCM_16);
  FakeEngine engine;
  auto args = transcribe(path);
  // The engine's own selection is empty too, so neither source names a model.
  args.model.reset();
  auto result = run(engine, args);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "error: no model selected (pass --model or pick one in the app)\n");
  EXPECT_EQ(engine.loads, 0);
  fs::remove(path);
}

// --model may name a model file of the catalogue: its folder is where the
// job's models come from, and the report names the catalogue's id.
TEST(Headless, ModelFileInPlaceOfAnId) {
  auto wav = write_wav("ok", 16000, 1, SF_FORMAT_PCM_16);
  const auto folder = fs::temp_directory_path() / ("models-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto light = folder / "parlavo-tier-light-1.0.0.gguf";
  // Exists on disk but matches no catalogue entry, unlike the missing file tried further down.
  const auto stray = folder / "other.gguf";
  for (const auto& file : {light, stray}) std::ofstream(file) << "GGUF";
  FakeEngine engine;
  model::ModelInfo info;
  info.id = "tier-light";
  // The path is matched to a catalogue entry by this file name, which is how the id is found.
  info.filename = light.filename().string();
  engine.models = {info};

  auto args = transcribe(wav);
  args.model = light.string();
  EXPECT_EQ(model_file_folder(args), folder);
  auto found = run(engine, args);
  EXPECT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(engine.loaded_id, "tier-light");
  EXPECT_TRUE(found.out.starts_with("model=tier-light ")) << found.out;

  struct Case {
    std::string model;
    std::string err;
  };
  const std::string catalogue = " is not a model file of the catalogue (parlavo-tier-light-1.0.0.gguf)\n";
  // Two refusals with different texts: a file that exists but is unlisted, and a name ending in
  // .gguf for which there is no file.
  for (const auto& c : {Case{stray.string(), "error: " + stray.string() + catalogue},
                        Case{"missing.gguf", "error: cannot open missing.gguf: no such model file\n"}}) {
    FakeEngine other;
    other.models = {info};
    args.model = c.model;
    auto refused = run(other, args);
    EXPECT_EQ(refused.code, 2) << c.model;
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(other.loads, 0);
  }
  // The model is still missing.gguf from the loop's last pass.
  EXPECT_EQ(model_file_folder(args), std::nullopt);  // no such file: the data folder's models
  args.model = "tier-light";
  EXPECT_EQ(model_file_folder(args), std::nullopt);
  fs::remove_all(folder);
  fs::remove(wav);
}

TEST(Headless, RepeatsRunsReloadsAnUnloadedModelAndReportsTheBestRun) {
  auto path = write_wav("ok", 16000, 1, SF_FORMAT_PCM_16);
  struct Case {
    std::optional<std::uint64_t> repeat;
    std::vector<std::chrono::microseconds> run_takes;
    std::vector<std::uint64_t> transcribe_ms;  // whole milliseconds, the reloads left out
    std::uint64_t best_ms;
    double rtf;  // 2 s of audio over the best run
  };
  // Runs are cut to whole milliseconds and the factor uses the cut value: 40, 10.9 and 70 ms give
  // a best of 10 and 2000 / 10 = 200, not 183.5. A best run of 999 us becomes 0 ms, and the factor
  // is then 0 instead of a division by zero. A repeat of 0 and a missing one both mean one run.
  const Case cases[] = {
      {0, {40ms}, {40}, 40, 50.0},
      {std::nullopt, {40ms}, {40}, 40, 50.0},
      {3, {40ms, 10900us, 70ms}, {40, 10, 70}, 10, 200.0},
      {2, {25ms, 999us}, {25, 0}, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.transcribe_ms.size() << " runs, best " << c.best_ms);
    FakeEngine engine;
    engine.texts = {"first", "second", "last"};
    engine.run_takes = c.run_takes;
    // Forces a load before each run, so loads and runs must match. With three runs the clock
    // passes 250 ms for the first load and 500 ms for each of two reloads, yet load_ms stays 250
    // and the run times hold no reload.
    engine.unload_after_each_run = true;
    auto args = transcribe(path);
    args.repeat = c.repeat;
    args.json = true;
    auto result = run(engine, args);
    ASSERT_EQ(result.code, 0) << result.err;
    const auto runs = static_cast<int>(c.transcribe_ms.size());
    EXPECT_EQ(engine.runs, runs);
    EXPECT_EQ(engine.loads, runs);
    auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json["transcribe_ms"], c.transcribe_ms);
    EXPECT_EQ(json["load_ms"], 250);
    EXPECT_EQ(json["best_ms"], c.best_ms);
    EXPECT_EQ(json["rtf"], c.rtf);
    // The text comes from the last run, whichever run was fastest.
    EXPECT_EQ(json["text"], engine.texts[static_cast<std::size_t>(runs - 1)]);
    EXPECT_EQ(json["audio_secs"], 2.0);
    EXPECT_EQ(json["requested_device"], "settings");
  }
  fs::remove(path);
}

TEST(Headless, OutputForms) {
  auto path = write_wav("ok", 16000, 1, SF_FORMAT_PCM_16);
  FakeEngine engine;
  // An engine that names no backend shows as a question mark in the text form and as null in the
  // JSON.
  engine.backend.reset();
  auto args = transcribe(path);
  // Index 0 is a real choice and is reported as such; without an index the report says settings.
  args.device_index = 0;
  // 2000 ms of audio over 30 ms gives the 66.67 in the text form.
  engine.run_takes = {30ms};
  auto text = run(engine, args);
  EXPECT_EQ(text.out,
            "model=tier-light device=index 0 backend=? audio=2.00s load=250ms best=30ms rtf=66.67x\n"
            "text: hello world\n");

  args.json = true;
  auto json = run(engine, args);
  std::string keys;
  // Needs a name of its own, since items() only refers to the object it walks. The keys come out
  // sorted because nlohmann::json keeps objects in key order, so the list does not show the order
  // in the output.
  const auto parsed = nlohmann::json::parse(json.out);
  for (const auto& [key, value] : parsed.items()) keys += key + ",";
  EXPECT_EQ(keys, "audio_secs,best_ms,bound_backend,load_ms,model,requested_device,rtf,text,transcribe_ms,");
  EXPECT_TRUE(nlohmann::json::parse(json.out)["bound_backend"].is_null());
  // The one newline is the last character, so the JSON form is a single line.
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
  fs::remove(path);
}

TEST(Headless, ListsDevicesFirstAndModelsOnlyWithoutDevices) {
  FakeEngine engine;
  // A processor shows no memory of its own; another device shows its memory.
  engine.devices = {{.index = 0, .name = "CPU", .description = "", .backend = "cpu", .total_memory = 3u << 20},
                    {.index = 1, .name = "GPU0", .description = "Card", .backend = "vulkan", .total_memory = 5u << 20}};
  model::ModelInfo light;
  light.id = "tier-light";
  light.name = "Light";
  light.is_downloaded = true;
  light.is_recommended = true;
  model::ModelInfo strong;
  strong.id = "tier-strong-x";
  strong.name = "Strong";
  engine.models = {light, strong};

  CliArgs both;
  both.list_devices = true;
  both.list_models = true;
  auto devices = run(engine, both);
  EXPECT_EQ(devices.out,
            "transcribe-cpp compute devices:\n  index=0 kind=cpu name=CPU\n  index=1 kind=vulkan name=Card vram=5MB\n");

  CliArgs models;
  models.list_models = true;
  // Ids are padded to the longest one: tier-light has 10 characters and tier-strong-x 13, so the
  // first gets three more spaces ahead of the two that part the columns. A model that is not
  // installed keeps a blank where the mark would be.
  EXPECT_EQ(run(engine, models).out,
            "Available models (✓ = installed):\n"
            "  ✓  tier-light     Light  [recommended]\n"
            "     tier-strong-x  Strong\n");
  models.json = true;
  auto json = nlohmann::json::parse(run(engine, models).out);
  EXPECT_EQ(json.size(), 2U);

  // With nothing to list, a full sentence takes the place of the heading.
  FakeEngine empty;
  CliArgs list;
  list.list_devices = true;
  EXPECT_EQ(run(empty, list).out, "No transcribe-cpp compute devices registered.\n");
  list.list_devices = false;
  list.list_models = true;
  EXPECT_EQ(run(empty, list).out, "No models available.\n");
}

}  // namespace
}  // namespace parlavo::shell
