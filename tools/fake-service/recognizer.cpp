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

Recognizer::Recognizer(std::optional<std::filesystem::path> model) : model_(std::move(model)) {}
Recognizer::~Recognizer() = default;

Result<Recognizer::Loaded*> Recognizer::load() {
  if (loaded_) return loaded_.get();
  if (!model_) return fail("no model file for hosted recognition");
  auto library = tc::Library::open_default();
  if (!library) return fail(library.error().display());
  if (auto checked = (*library)->check_version(); !checked) return fail(checked.error().display());
  auto model = tc::Model::load(*library, *model_, tc::Backend::Cpu, 0);
  if (!model) return fail(model.error().display());
  auto session = tc::Session::create(*model);
  if (!session) return fail(session.error().display());
  auto loaded = std::make_unique<Loaded>();
  loaded->model = *model;
  loaded->session.emplace(std::move(*session));
  loaded_ = std::move(loaded);
  return loaded_.get();
}

Status Recognizer::warm() {
  std::lock_guard lock(mutex_);
  auto loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  // The first recognition of a session costs several times a later one (its
  // buffers are made and the model's pages read in): it is spent here, not
  // on the first request. Silence would leave the decoder idle, so the
  // warm-up hears 8 s of quiet noise, as long as a usual dictation.
  std::vector<float> noise(8 * 16'000);
  std::uint32_t state = 1;
  for (auto& sample : noise) {
    state = state * 1664525U + 1013904223U;
    sample = static_cast<float>(state >> 8) / static_cast<float>(1U << 24) * 0.2F - 0.1F;
  }
  if (auto ran = run_locked(**loaded, noise); !ran) return std::unexpected(ran.error());
  return {};
}

Result<std::string> Recognizer::recognise(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  auto loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<float> audio(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) audio[i] = static_cast<float>(samples[i]) / 32768.0F;
  return run_locked(**loaded, audio);
}

Result<std::string> Recognizer::run_locked(Loaded& loaded, std::span<const float> audio) {
  tc::RunParams params;
  params.language = "en";
  auto result = tc::run(*loaded.session, audio, params);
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
