/*
 * Runs the command-line modes: listing compute devices, listing models and transcribing one WAV
 * file. The listings come first and the transcription last, so one call can do all three, and a
 * failing step ends it with that step's code. Code 2 means an input that cannot be used, such as
 * the audio file or the model choice; code 1 means that loading, transcribing or serialising
 * failed. Results go to one stream and errors to the other, and durations come from the clock
 * passed in.
 */
#include "shell/headless.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "audio_toolkit/audio/utils.hpp"
#include "runtime/json.hpp"

namespace parlavo::shell {
namespace {

// Rounds down to whole milliseconds, so a shorter step reads as 0. The start must come from the
// same clock and not lie in the future, or the unsigned result would wrap.
std::uint64_t elapsed_ms(const Clock& clock, Clock::SteadyTime since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count());
}

void print(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

void print_devices(HeadlessEngine& engine, std::FILE* out) {
  auto devices = engine.list_compute_devices();
  if (devices.empty()) {
    print(out, "No transcribe-cpp compute devices registered.\n");
    return;
  }
  print(out, "transcribe-cpp compute devices:\n");
  for (const auto& device : devices) {
    // The memory printed below is shifted right by 20 bits, a division by 1048576 rounded down:
    // 8589934592 gives 8192.
    const auto& name = device.description.empty() ? device.name : device.description;
    // A processor device has no memory of its own to report.
    const auto memory = device.is_processor() ? std::string() : fmt::format(" vram={}MB", device.total_memory >> 20);
    print(out, fmt::format("  index={} kind={} name={}{}\n", device.index, device.backend, name, memory));
  }
}

// Characters, not bytes: the ids are padded to the longest one.
std::size_t display_width(const std::string& text) {
  // Skips bytes whose top bits are 10, which mark a UTF-8 continuation: "é" is the bytes C3 A9,
  // only C3 counts, and the width is 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

int print_models(HeadlessEngine& engine, bool json, std::FILE* out, std::FILE* err) {
  auto models = engine.get_available_models();
  // Handled before the empty check, so an empty catalogue still yields JSON and not the plain
  // sentence.
  if (json) {
    // dump throws on a string that is not valid UTF-8; the catch turns that into an error line and
    // code 1.
    try {
      print(out, model::to_json(models).dump(2) + "\n");
    } catch (const std::exception& e) {
      print(err, fmt::format("error: failed to serialize models: {}\n", e.what()));
      return 1;
    }
    return 0;
  }
  if (models.empty()) {
    print(out, "No models available.\n");
    return 0;
  }
  std::size_t width = 0;
  for (const auto& info : models) width = std::max(width, display_width(info.id));
  print(out, "Available models (✓ = installed):\n");
  for (const auto& info : models) {
    // The width is the largest of all the ids, so the subtraction cannot wrap: beside an id of 9
    // characters, one of 4 gets 5 spaces.
    std::string padded = info.id + std::string(width - display_width(info.id), ' ');
    print(out, fmt::format("  {}  {}  {}{}\n", info.is_downloaded ? "✓" : " ", padded, info.name,
                           info.is_recommended ? "  [recommended]" : ""));
  }
  return 0;
}

// The header must say 16 kHz, mono, 16-bit integer samples.
std::optional<int> check_wav_header(const std::filesystem::path& path, std::FILE* err) {
  auto spec = audio_toolkit::read_wav_spec(path);
  if (!spec) {
    print(err, fmt::format("error: cannot open {}: {}\n", path.string(), spec.error().message));
    return 2;
  }
  const bool is_float = spec->sample_format == audio_toolkit::WavSampleFormat::Float;
  if (spec->sample_rate != 16000 || spec->channels != 1 || spec->bits_per_sample != 16 || is_float) {
    print(err, fmt::format("error: expected 16 kHz mono 16-bit PCM WAV, got {} Hz / {} ch / {}-bit {}\n",
                           spec->sample_rate, spec->channels, spec->bits_per_sample, is_float ? "Float" : "Int"));
    return 2;
  }
  // Empty means accepted; a value is the exit code for the caller to return.
  return std::nullopt;
}

// A slash anywhere or the .gguf ending makes the value a file: "./tiny" and "tiny.gguf" are files,
// "tiny" is an id.
bool names_model_file(const std::string& model) {
  return model.find('/') != std::string::npos || model.ends_with(".gguf");
}

// The catalogue's id of the model file --model names, or the error line.
std::optional<std::string> model_id_of_file(HeadlessEngine& engine, const std::string& file, std::FILE* err) {
  std::error_code ec;
  // With an error_code a failed lookup gives false instead of throwing, and so ends in the same
  // error line.
  if (!std::filesystem::is_regular_file(file, ec)) {
    print(err, fmt::format("error: cannot open {}: no such model file\n", file));
    return std::nullopt;
  }
  const auto name = std::filesystem::path(file).filename().string();
  std::string known;
  for (const auto& info : engine.get_available_models()) {
    // Only the last path component is compared, so the file's folder plays no part in the match.
    if (info.filename == name) return info.id;
    known += (known.empty() ? "" : ", ") + info.filename;
  }
  print(err, fmt::format("error: {} is not a model file of the catalogue ({})\n", file, known));
  return std::nullopt;
}

// Gathers what one transcription command prints; run_ms has an entry for each repeat, while text
// is that of the last one.
struct TranscriptionReport {
  std::string model;
  std::string requested_device;
  std::optional<std::string> bound_backend;
  double audio_secs = 0;
  std::uint64_t load_ms = 0;
  std::vector<std::uint64_t> run_ms;
  std::string text;

  std::uint64_t best_ms() const { return run_ms.empty() ? 0 : *std::min_element(run_ms.begin(), run_ms.end()); }
  // Seconds of audio handled per second of work, so higher is faster: 10 s with a best run of 2500
  // ms gives 4. A best time of 0 gives 0 and avoids dividing by zero.
  double rtf() const { return best_ms() == 0 ? 0.0 : audio_secs / (static_cast<double>(best_ms()) / 1000.0); }
};

void print_report(const TranscriptionReport& r, bool json, std::FILE* out) {
  if (json) {
    // nlohmann's default object keeps its keys in byte order.
    nlohmann::json object = {{"audio_secs", r.audio_secs},
                             {"best_ms", r.best_ms()},
                             {"bound_backend", r.bound_backend ? nlohmann::json(*r.bound_backend) : nullptr},
                             {"load_ms", r.load_ms},
                             {"model", r.model},
                             {"requested_device", r.requested_device},
                             {"rtf", r.rtf()},
                             {"text", r.text},
                             {"transcribe_ms", r.run_ms}};
    // The replace handler substitutes invalid UTF-8 in the strings, where the default would throw;
    // the indent of -1 keeps the object on one line.
    print(out, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return;
  }
  print(out, fmt::format("model={} device={} backend={} audio={:.2f}s load={}ms best={}ms rtf={:.2f}x\n", r.model,
                         r.requested_device, r.bound_backend.value_or("?"), r.audio_secs, r.load_ms, r.best_ms(),
                         r.rtf()));
  print(out, fmt::format("text: {}\n", r.text));
}

int transcribe_file(HeadlessEngine& engine, const CliArgs& args, const Clock& clock, std::FILE* out,
                    std::FILE* err) {
  const auto& path = *args.transcribe_file;
  // Checked first, so a wrong format is refused before any samples are read or a model is loaded.
  if (auto refused = check_wav_header(path, err)) return *refused;
  auto samples = engine.read_wav_samples(path);
  if (!samples) {
    print(err, fmt::format("error: failed to read {}: {}\n", path.string(), samples.error().message));
    return 2;
  }
  TranscriptionReport report;
  // Holds because the header check has settled 16000 samples a second on one channel: 48000
  // samples are 3 s.
  report.audio_secs = static_cast<double>(samples->size()) / 16000.0;
  report.model = args.model ? *args.model : engine.selected_model();
  // Applies to the engine's selected model as well as to --model; past this step the name is a
  // catalogue id or empty.
  if (names_model_file(report.model)) {
    auto id = model_id_of_file(engine, report.model, err);
    if (!id) return 2;
    report.model = std::move(*id);
  }
  if (report.model.empty()) {
    print(err, "error: no model selected (pass --model or pick one in the app)\n");
    return 2;
  }
  report.requested_device = args.device_index ? fmt::format("index {}", *args.device_index) : "settings";

  auto started = clock.now();
  if (auto loaded = engine.load_model(report.model, args.device_index); !loaded) {
    print(err, fmt::format("error: load_model('{}') failed: {}\n", report.model, loaded.error().message));
    return 1;
  }
  report.load_ms = elapsed_ms(clock, started);
  report.bound_backend = engine.bound_backend();

  // A missing or zero repeat count still gives one run.
  const std::uint64_t runs = std::max<std::uint64_t>(args.repeat.value_or(1), 1);
  for (std::uint64_t run = 1; run <= runs; ++run) {
    // A model found unloaded between runs is loaded again before the run's clock starts, so that
    // time appears in neither run_ms nor load_ms.
    if (!engine.is_model_loaded()) {
      if (auto reloaded = engine.load_model(report.model, args.device_index); !reloaded) {
        print(err, fmt::format("error: reload before run {} failed: {}\n", run, reloaded.error().message));
        return 1;
      }
    }
    auto run_started = clock.now();
    auto text = engine.transcribe(*samples);
    auto took = elapsed_ms(clock, run_started);
    if (!text) {
      print(err, fmt::format("error: transcribe failed: {}\n", text.error().message));
      return 1;
    }
    report.run_ms.push_back(took);
    report.text = std::move(*text);
  }
  print_report(report, args.json, out);
  return 0;
}

}  // namespace

std::optional<std::filesystem::path> model_file_folder(const CliArgs& args) {
  if (!args.transcribe_file || !args.model || !names_model_file(*args.model)) return std::nullopt;
  std::error_code ec;
  // Made absolute first, so that a bare "tiny.gguf" yields the current folder and not an empty
  // parent path.
  auto file = std::filesystem::absolute(*args.model, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file.parent_path();
}

int headless_cli(HeadlessEngine& engine, const CliArgs& args, const Clock& clock, std::FILE* out, std::FILE* err) {
  if (args.list_devices) {
    print_devices(engine, out);
    // A listing on its own ends here; with a file to transcribe, control goes on.
    if (!args.transcribe_file) return 0;
  }
  if (args.list_models) {
    if (int code = print_models(engine, args.json, out, err); code != 0) return code;
    if (!args.transcribe_file) return 0;
  }
  if (args.transcribe_file) return transcribe_file(engine, args, clock, out, err);
  return 0;
}

}  // namespace parlavo::shell
