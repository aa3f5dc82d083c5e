#include "recognizer.hpp"

#include <unistd.h>

#include <vector>

#include "engine/bindings/transcribe_cpp.hpp"

namespace parlavo::fake_service {

namespace tc = transcribe_cpp;

struct Recognizer::Loaded {
  std::shared_ptr<tc::Model> model;
  std::optional<tc::Session> session;
};

// A model of its own: the engine allows one stream per model, and a whole
// recording is not recognised on a model while a stream is active on it.
struct LiveRecognition::Engine {
  std::optional<tc::Session> session;
  std::optional<tc::Stream> stream;  // borrows the session
};

namespace {

tc::RunParams english_params() {
  tc::RunParams params;
  params.language = "en";
  return params;
}

void pcm_to_float(std::span<const std::int16_t> samples, std::vector<float>& out) {
  out.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0F;
}

Result<std::shared_ptr<tc::Model>> load_light_model(const std::filesystem::path& path) {
  auto library = tc::Library::open_default();
  if (!library) return fail(library.error().display());
  if (auto checked = (*library)->check_version(); !checked) return fail(checked.error().display());
  auto model = tc::Model::load(*library, path, tc::Backend::Cpu, 0);
  if (!model) return fail(model.error().display());
  return *model;
}

}  // namespace

LiveRecognition::LiveRecognition(Recognizer& owner, std::unique_ptr<Engine> engine)
    : owner_(owner), engine_(std::move(engine)) {}

LiveRecognition::~LiveRecognition() {
  engine_->stream.reset();
  owner_.give_back(std::move(engine_));
}

Status LiveRecognition::feed(std::span<const std::int16_t> samples) {
  if (!engine_->stream) return fail("the live recognition has finished");
  pcm_to_float(samples, scratch_);
  auto update = engine_->stream->feed(scratch_);
  if (!update) return fail(update.error().display());
  fed_ += samples.size();
  return {};
}

Result<std::string> LiveRecognition::finish() {
  if (!engine_->stream) return fail("the live recognition has finished");
  auto update = engine_->stream->finalize();
  auto text = engine_->stream->get_text().result();
  engine_->stream.reset();
  if (!update) return fail(update.error().display());
  return text;
}

Recognizer::Recognizer(std::optional<std::filesystem::path> model) : model_(std::move(model)) {}
Recognizer::~Recognizer() = default;

Result<Recognizer::Loaded*> Recognizer::load() {
  if (loaded_) return loaded_.get();
  if (!model_) return fail("no model file for hosted recognition");
  auto model = load_light_model(*model_);
  if (!model) return std::unexpected(model.error());
  auto session = tc::Session::create(*model);
  if (!session) return fail(session.error().display());
  auto loaded = std::make_unique<Loaded>();
  loaded->model = *model;
  loaded->session.emplace(std::move(*session));
  loaded_ = std::move(loaded);
  return loaded_.get();
}

Status Recognizer::warm() {
  {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    // The first recognition of a session costs several times a later one
    // (its buffers are made and the model's pages read in): it is spent
    // here, not on the first upload. A second of silence did not spend it,
    // so the warm-up hears 8 s of quiet noise, as long as a usual dictation.
    std::vector<float> noise(8 * 16'000);
    std::uint32_t state = 1;
    for (auto& sample : noise) {
      state = state * 1664525U + 1013904223U;
      sample = static_cast<float>(state >> 8) / static_cast<float>(1U << 24) * 0.2F - 0.1F;
    }
    if (auto ran = tc::run(*(*loaded)->session, noise, english_params()); !ran) return fail(ran.error().display());
  }
  // A model that cannot stream is no fault here: streams then recognise
  // the whole recording.
  if (auto engine = take_live_engine(); engine && *engine) give_back(std::move(*engine));
  return {};
}

// An idle engine, else a newly loaded one; nullptr when the model cannot
// stream.
Result<std::unique_ptr<LiveRecognition::Engine>> Recognizer::take_live_engine() {
  {
    std::lock_guard lock(live_mutex_);
    if (!idle_live_.empty()) {
      auto engine = std::move(idle_live_.back());
      idle_live_.pop_back();
      return engine;
    }
  }
  if (!model_) return fail("no model file for hosted recognition");
  if (cannot_stream_) return std::unique_ptr<LiveRecognition::Engine>();
  auto model = load_light_model(*model_);
  if (!model) return std::unexpected(model.error());
  if (!(*model)->capabilities().supports_streaming) {
    cannot_stream_ = true;
    return std::unique_ptr<LiveRecognition::Engine>();
  }
  auto session = tc::Session::create(*model);
  if (!session) return fail(session.error().display());
  auto engine = std::make_unique<LiveRecognition::Engine>();
  engine->session.emplace(std::move(*session));
  return engine;
}

void Recognizer::give_back(std::unique_ptr<LiveRecognition::Engine> engine) {
  std::lock_guard lock(live_mutex_);
  idle_live_.push_back(std::move(engine));
}

std::unique_ptr<LiveRecognition> Recognizer::start_live() {
  auto engine = take_live_engine();
  if (!engine || !*engine) return nullptr;
  auto stream = tc::Stream::begin(*(*engine)->session, english_params());
  if (!stream) {
    give_back(std::move(*engine));
    return nullptr;
  }
  (*engine)->stream.emplace(std::move(*stream));
  return std::make_unique<LiveRecognition>(*this, std::move(*engine));
}

Result<std::string> Recognizer::recognise(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  auto loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<float> audio;
  pcm_to_float(samples, audio);
  auto result = tc::run(*(*loaded)->session, audio, english_params());
  if (!result) return fail(result.error().display());
  return result->text;
}

std::optional<std::filesystem::path> default_model_path() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto candidate = exe.parent_path().parent_path() / "engine-models" / "parlavo-tier-light-1.0.0.gguf";
  if (std::filesystem::exists(candidate, error)) return candidate;
  return std::nullopt;
}

}  // namespace parlavo::fake_service
