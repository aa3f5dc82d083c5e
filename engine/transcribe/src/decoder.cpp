/*
 * Runs one pocketsphinx decoder through one utterance at a time. `create` turns a model package
 * into back end arguments and a decoder; `start`, `process` and `end` then follow in that order,
 * and `units` reads out the hypothesis. `in_utterance_` ties the calls together: `start` sets it
 * on success, `end` clears it, and the destructor reads it to close an utterance left open before
 * it frees the decoder.
 */
#include "engine/transcribe/src/decoder.hpp"

#include <mutex>

#include <pocketsphinx.h>

#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {
namespace {

namespace format = gguf::model_format;

std::vector<std::string> arguments(const ModelPackage& package) {
  std::vector<std::string> args{
      "-hmm", (package.unpacked / format::kAcousticModelDir).string(),
      "-dict", (package.unpacked / format::kDictionaryFile).string(),
      "-lm", (package.unpacked / format::kLanguageModelFile).string(),
      // Word times must be true times, so silence stays in the feature stream.
      "-remove_silence", "no",
  };
  for (const auto& [name, value] : package.decoder_options) {
    args.push_back(name);
    args.push_back(value);
  }
  return args;
}

// Setting up a decoder touches process-wide state of the back end (its
// message routing, its argument tables); one at a time.
std::mutex& setup_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool is_filler(const std::string& unit) {
  // The empty test comes first because front() on an empty string is undefined. "<sil>" and
  // "++NOISE++" are fillers, "was(2)" is not.
  return unit.empty() || unit.front() == '<' || unit.front() == '[' || unit.starts_with("++");
}

Outcome<std::unique_ptr<Decoder>> Decoder::create(const ModelPackage& package) {
  route_backend_messages();
  auto args = arguments(package);
  std::vector<char*> argv;
  // `argv` borrows the buffers of `args`, so `args` must not change until the parse is done.
  for (auto& arg : args) argv.push_back(arg.data());
  std::lock_guard lock(setup_mutex());
  cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
  if (config == nullptr) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model's decoder settings are not accepted");
  ps_decoder_t* decoder = ps_init(config);
  // The rate has to be read before this function gives up its reference to the settings.
  auto frame_rate = cmd_ln_int32_r(config, "-frate");
  cmd_ln_free_r(config);
  if (decoder == nullptr) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the recognition back end refused the model data");
  // Whole milliseconds per frame: 100 frames a second give 10. The test also keeps a rate of zero
  // out of the division.
  return std::unique_ptr<Decoder>(new Decoder(decoder, frame_rate > 0 ? 1000 / frame_rate : 10));
}

Decoder::~Decoder() {
  if (in_utterance_) ps_end_utt(decoder_);
  ps_free(decoder_);
}

Outcome<void> Decoder::start() {
  if (ps_start_utt(decoder_) < 0) return failure(TRANSCRIBE_ERR_BACKEND, "the decoder cannot start an utterance");
  in_utterance_ = true;
  return {};
}

Outcome<void> Decoder::process(std::span<const std::int16_t> samples, bool whole) {
  if (samples.empty()) return {};
  if (ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, whole ? TRUE : FALSE) < 0)
    return failure(TRANSCRIBE_ERR_BACKEND, "the decoder failed on the audio");
  return {};
}

Outcome<void> Decoder::end() {
  if (!in_utterance_) return {};
  // Cleared before the call, so a failed end is not tried again by the destructor.
  in_utterance_ = false;
  if (ps_end_utt(decoder_) < 0) return failure(TRANSCRIBE_ERR_BACKEND, "the decoder cannot end the utterance");
  return {};
}

std::vector<DecodedUnit> Decoder::units() const {
  std::vector<DecodedUnit> units;
  logmath_t* logmath = ps_get_logmath(decoder_);
  // ps_seg_next frees the iterator when it runs out; leaving this loop early would need
  // ps_seg_free.
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg != nullptr; seg = ps_seg_next(seg)) {
    DecodedUnit unit;
    const char* word = ps_seg_word(seg);
    unit.text = word ? word : "";
    ps_seg_frames(seg, &unit.start_frame, &unit.end_frame);
    int32 acoustic = 0;
    int32 language = 0;
    int32 backoff = 0;
    int32 posterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
    // The posterior is a logarithm, so 0 stands for probability 1 and only negative values need
    // converting.
    unit.probability = posterior < 0 ? static_cast<float>(logmath_exp(logmath, posterior)) : 1.0F;
    units.push_back(std::move(unit));
  }
  return units;
}

std::int32_t Decoder::frames() const { return ps_get_n_frames(decoder_); }

}  // namespace parlavo::transcribe_engine
