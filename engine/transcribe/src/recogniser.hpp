#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "engine/transcribe/src/onnx.hpp"

namespace parlavo::transcribe_engine {

struct DecodedToken {
  std::uint32_t id = 0;
  float probability = 1.0F;  // of the chosen token, from the step's logits
};

// The decoder's cache layout, read from the graph: one key and one value
// per layer for the tokens so far and for the encoder states.
struct DecoderShape {
  std::size_t layers = 0;
  std::int64_t heads = 0;
  std::int64_t head_dim = 0;
};

// At most this many tokens per second of audio: a decoder that never emits
// the stop token ends here instead of running on.
inline constexpr std::size_t kTokensPerSecond = 6;
std::size_t token_limit(std::size_t samples);

// Audio whose speech is over (the end of a recording, the speech so far at a
// pause) is decoded with this much silence after it: without it the
// recogniser takes the speech for unfinished and ends a sentence with a
// comma. Whole recordings and live streams end alike, so both give the same
// text of the same audio.
inline constexpr std::size_t kClosingQuietSamples = 3 * 16000 / 10;
std::vector<float> with_closing_quiet(std::span<const float> samples);

// The Moonshine encoder and merged decoder of one loaded model, as ONNX
// Runtime sessions made once and shared: runs may overlap (the runtime
// allows concurrent runs of a session), each keeps its own tensors.
class Recogniser {
 public:
  // The decoder's output projection runs in the form the model file stores
  // it (the packed 8-bit table) only where the runtime has the kernels for
  // it; elsewhere the graph is given its float form first
  // (model_graph::unpack_token_projection). A file of another form loads
  // as it is.
  enum class Projection { ForThisProcessor, AsStored, Float };
  static Outcome<std::unique_ptr<Recogniser>> create(const ModelPackage& package, int threads,
                                                     Projection projection = Projection::ForThisProcessor);

  // Greedy decoding of one stretch of 16 kHz audio: the most likely token
  // at each step, from the start token until the stop token or the limit.
  // The stop token is not part of the result. Once `abandon` (may be null)
  // is set, the decoding ends after the step under way with the tokens so
  // far: a caller that no longer wants the text need not wait for it.
  // `draft` (may be empty) is a guess of the tokens, such as an earlier
  // decode of the first part of the same audio: it is checked in one
  // decoder run, and only the tokens from its first wrong one on are
  // decoded step by step. The words are those of decoding without it; but
  // the runtime quantises a run's activations together, so the draft's run
  // computes slightly different scores, and where two tokens are nearly as
  // likely (a comma or none) the choice can differ. A text that must be the
  // one of the audio decoded alone is decoded without a draft.
  // `prefix` (may be empty) is text known to open the audio, such as the
  // words of the audio's first part already settled: it follows the start
  // token as given, and decoding goes on after it. It is not part of the
  // result, and the draft guesses what follows it; the token limit counts
  // it (at least one token is decoded after it).
  Outcome<std::vector<DecodedToken>> decode(std::span<const float> samples, const std::atomic<bool>* abandon = nullptr,
                                            std::span<const std::uint32_t> draft = {},
                                            std::span<const std::uint32_t> prefix = {}) const;

  const DecoderShape& shape() const { return shape_; }

 private:
  Recogniser(onnx::Session encoder, onnx::Session decoder, DecoderShape shape, std::uint32_t bos, std::uint32_t eos);

  Outcome<onnx::Value> encode(std::span<const float> samples) const;

  onnx::Session encoder_;
  onnx::Session decoder_;
  DecoderShape shape_;
  std::uint32_t bos_;
  std::uint32_t eos_;
  std::vector<std::string> decoder_inputs_;
  std::vector<std::string> cache_outputs_;      // present.<l>.decoder|encoder.key|value
  std::vector<std::string> self_cache_outputs_;  // present.<l>.decoder.key|value
};

}  // namespace parlavo::transcribe_engine
