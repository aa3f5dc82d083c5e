#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/model_package.hpp"

struct ps_decoder_s;

namespace parlavo::transcribe_engine {

// One unit of the best hypothesis: a word or a non-speech entry (silence,
// noise, sentence marks), with its frames.
struct DecodedUnit {
  std::string text;  // as the back end spells it ("was(2)", "<sil>")
  std::int32_t start_frame = 0;
  std::int32_t end_frame = 0;
  float probability = 1.0F;
};

// One pocketsphinx decoder set up from a model package. Not thread-safe: one
// user at a time.
class Decoder {
 public:
  static Outcome<std::unique_ptr<Decoder>> create(const ModelPackage& package);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Outcome<void> start();
  // `whole` says the samples are the complete utterance (better normalisation).
  Outcome<void> process(std::span<const std::int16_t> samples, bool whole);
  Outcome<void> end();
  bool in_utterance() const { return in_utterance_; }

  // The best hypothesis so far (partial while an utterance runs).
  std::vector<DecodedUnit> units() const;
  std::int32_t frames() const;
  std::int32_t frame_ms() const { return frame_ms_; }

 private:
  explicit Decoder(ps_decoder_s* decoder, std::int32_t frame_ms) : decoder_(decoder), frame_ms_(frame_ms) {}

  ps_decoder_s* decoder_;
  std::int32_t frame_ms_;
  bool in_utterance_ = false;
};

// Non-speech entries of a hypothesis: sentence marks, silence, noises.
bool is_filler(const std::string& unit);

}  // namespace parlavo::transcribe_engine
