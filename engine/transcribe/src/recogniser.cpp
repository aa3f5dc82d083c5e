/*
 * Turns a stretch of audio into token ids: the encoder graph runs once over the samples, then the
 * decoder graph runs in a loop whose later steps each choose one more token. Creation loads both
 * graphs and reads the cache layout from the decoder's input names. The constructor then fixes the
 * lists of output names, and decoding finds each returned tensor by its place in those lists, so
 * the order there and the index arithmetic in the loop must change together. Buffers and caches
 * are locals of the decoding call; calls share only the sessions and members that stay unchanged
 * after construction.
 */
#include "engine/transcribe/src/recogniser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "engine/transcribe/graph/graph_edit.hpp"
#include "engine/transcribe/src/segmenter.hpp"

namespace parlavo::transcribe_engine {
namespace {

// The encoder's convolutions need some audio to produce any state at all;
// shorter input is padded with silence.
constexpr std::size_t kMinSamples = kSampleRate / 2;

// What a decoder input is to be fed with. Inputs are matched by name, so the graph may list them
// in any order.
enum class Slot { Ids, Hidden, UseCache, SelfCache, CrossCache, Unknown };

struct InputSlot {
  Slot slot = Slot::Unknown;
  std::size_t index = 0;  // cache position: layer * 2 + (0 key, 1 value)
};

// "past_key_values.3.decoder.value" -> self cache, position 7.
InputSlot slot_of(std::string_view name) {
  if (name == "input_ids") return {Slot::Ids};
  if (name == "encoder_hidden_states") return {Slot::Hidden};
  if (name == "use_cache_branch") return {Slot::UseCache};
  constexpr std::string_view prefix = "past_key_values.";
  if (!name.starts_with(prefix)) return {};
  name.remove_prefix(prefix.size());
  auto dot = name.find('.');
  // Also refuses an empty layer number, which the digit loop below would otherwise read as layer
  // 0.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::size_t layer = 0;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return {};
    layer = layer * 10 + static_cast<std::size_t>(c - '0');
  }
  auto rest = name.substr(dot + 1);
  // 2 marks a name that ends in neither, and is refused before it can reach the index.
  const std::size_t half = rest.ends_with(".key") ? 0 : rest.ends_with(".value") ? 1 : 2;
  if (half == 2) return {};
  if (rest.starts_with("decoder.")) return {Slot::SelfCache, layer * 2 + half};
  if (rest.starts_with("encoder.")) return {Slot::CrossCache, layer * 2 + half};
  return {};
}

std::string present_name(std::size_t layer, std::string_view part, std::string_view half) {
  return "present." + std::to_string(layer) + "." + std::string(part) + "." + std::string(half);
}

// Takes the layer count from the highest layer number seen, so the order of the inputs does not
// matter: index 7 gives 7 / 2 + 1 = 4 layers. An unknown input fails here, while loading, rather
// than at the first decode.
Outcome<DecoderShape> shape_of_decoder(OrtSession* decoder, const std::vector<std::string>& inputs) {
  DecoderShape shape;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto slot = slot_of(inputs[i]);
    if (slot.slot == Slot::Unknown) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the decoder graph has an unknown input " + inputs[i]);
    if (slot.slot != Slot::SelfCache) continue;
    shape.layers = std::max(shape.layers, slot.index / 2 + 1);
    auto dims = onnx::input_shape(decoder, i);
    if (!dims) return std::unexpected(dims.error());
    // Dimensions 1 and 3 must be fixed because decoding builds its empty caches from them;
    // dimension 2, the number of positions, grows from step to step and is not checked.
    if (dims->size() != 4 || (*dims)[1] <= 0 || (*dims)[3] <= 0)
      return failure(TRANSCRIBE_ERR_MODEL_DATA, "the decoder cache " + inputs[i] + " has no fixed heads and width");
    shape.heads = (*dims)[1];
    shape.head_dim = (*dims)[3];
  }
  if (shape.layers == 0) return failure(TRANSCRIBE_ERR_MODEL_DATA, "the decoder graph has no attention cache");
  return shape;
}

// A draft token stands only when the model gives it at least this
// probability.
constexpr float kClearChoice = 0.9F;

struct Choice {
  std::uint32_t id = 0;
  float probability = 0.0F;
};

// The most likely token of the last position's logits, with its softmax
// probability.
Choice most_likely(std::span<const float> logits) {
  // Needs at least one logit, as the maximum is dereferenced below; of equal logits the first
  // wins.
  const auto best = std::max_element(logits.begin(), logits.end());
  double sum = 0.0;
  // Taking the maximum off first keeps each exponent at or below 0, so the exponentials cannot
  // overflow. The best token itself adds 1, which makes its probability 1 / sum: two equal logits
  // far above the rest give about 0.5.
  for (float value : logits) sum += std::exp(static_cast<double>(value - *best));
  return {static_cast<std::uint32_t>(best - logits.begin()), static_cast<float>(1.0 / sum)};
}

}  // namespace

std::vector<float> with_closing_quiet(std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(samples.size() + kClosingQuietSamples);
  out.assign(samples.begin(), samples.end());
  out.resize(samples.size() + kClosingQuietSamples, 0.0F);
  return out;
}

// Rounds up, and gives at least 1 even for no samples: 8000 samples give (48000 + 15999) / 16000 =
// 3.
std::size_t token_limit(std::size_t samples) {
  return std::max<std::size_t>(1, (samples * kTokensPerSecond + kSampleRate - 1) / kSampleRate);
}

Recogniser::Recogniser(onnx::Session encoder, onnx::Session decoder, DecoderShape shape, std::uint32_t bos, std::uint32_t eos)
    : encoder_(std::move(encoder)), decoder_(std::move(decoder)), shape_(shape), bos_(bos), eos_(eos) {
  decoder_inputs_ = onnx::input_names(decoder_.get());
  // Each layer adds two names to the self-cache list and four to the full list, in the order
  // decoder key, decoder value, encoder key, encoder value. The offsets used when decoding stores
  // the caches rest on this.
  for (std::size_t layer = 0; layer < shape_.layers; ++layer) {
    for (auto half : {"key", "value"}) self_cache_outputs_.push_back(present_name(layer, "decoder", half));
    for (auto part : {"decoder", "encoder"})
      for (auto half : {"key", "value"}) cache_outputs_.push_back(present_name(layer, part, half));
  }
}

Outcome<std::unique_ptr<Recogniser>> Recogniser::create(const ModelPackage& package, int threads, Projection projection) {
  auto encoder = onnx::session_from_memory(package.encoder_graph, threads);
  if (!encoder) return std::unexpected(encoder.error());
  // From here on the choice is either AsStored or Float.
  if (projection == Projection::ForThisProcessor)
    projection = model_graph::packed_projection_runs_here() ? Projection::AsStored : Projection::Float;
  std::string_view decoder_graph = package.decoder_graph;
  // Declared outside the block because the view of the graph may point into it until the decoder
  // session is made. When the projection cannot be unpacked, the view stays on the stored graph.
  std::string unpacked;
  if (projection == Projection::Float) {
    if (auto made = model_graph::unpack_token_projection(decoder_graph)) {
      unpacked = std::move(*made);
      decoder_graph = unpacked;
    }
  }
  auto decoder = onnx::session_from_memory(decoder_graph, threads);
  if (!decoder) return std::unexpected(decoder.error());
  auto shape = shape_of_decoder(decoder->get(), onnx::input_names(decoder->get()));
  if (!shape) return std::unexpected(shape.error());
  const auto& vocabulary = package.vocabulary;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Recogniser>(
      new Recogniser(std::move(*encoder), std::move(*decoder), *shape, vocabulary.bos(), vocabulary.eos()));
}

// Runs the encoder on a batch of one, shape [1, samples]. The input tensor only borrows the
// samples, while the returned states belong to the caller and are reused by each decoder step.
Outcome<onnx::Value> Recogniser::encode(std::span<const float> samples) const {
  const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(samples.size())};
  auto input = onnx::float_tensor(samples, shape);
  if (!input) return std::unexpected(input.error());
  const std::array<const char*, 1> in_names{"input_values"};
  const std::array<const OrtValue*, 1> inputs{input->get()};
  const std::array<const char*, 1> out_names{"last_hidden_state"};
  auto outputs = onnx::run(encoder_.get(), in_names, inputs, out_names);
  if (!outputs) return std::unexpected(outputs.error());
  return std::move(outputs->front());
}

Outcome<std::vector<DecodedToken>> Recogniser::decode(std::span<const float> samples, const std::atomic<bool>* abandon,
                                                      std::span<const std::uint32_t> draft,
                                                      std::span<const std::uint32_t> prefix) const {
  // The prefix counts against the limit: it is text of the same audio.
  const auto limit = token_limit(samples.size()) - std::min(prefix.size(), token_limit(samples.size()) - 1);
  // Must live as long as the samples are used, since the span is pointed at it. The limit above
  // was taken from the unpadded length, so silence earns no tokens: 3200 samples allow 2, where
  // the padded 8000 would allow 3.
  std::vector<float> padded;
  if (samples.size() < kMinSamples) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kMinSamples, 0.0F);
    samples = padded;
  }
  auto hidden = encode(samples);
  if (!hidden) return std::unexpected(hidden.error());

  // The first step starts from empty caches with the start token, the
  // prefix and the draft after it, all in one run; later steps feed one token and the
  // caches of the step before (the encoder part stays as the first step
  // made it).
  const std::array<std::int64_t, 4> empty_shape{1, shape_.heads, 0, shape_.head_dim};
  // Lends the empty tensors a real address; none of its elements is read.
  const std::array<float, 1> no_data{};
  std::vector<onnx::Value> self_cache(shape_.layers * 2);
  std::vector<onnx::Value> cross_cache(shape_.layers * 2);
  for (auto* caches : {&self_cache, &cross_cache})
    for (auto& cache : *caches) {
      auto empty = onnx::float_tensor(std::span<const float>(no_data.data(), 0), empty_shape);
      if (!empty) return std::unexpected(empty.error());
      cache = std::move(*empty);
    }

  // Tokens past the limit could never be kept, so they are not run. The cut also bounds the length
  // of the first run.
  draft = draft.first(std::min(draft.size(), limit));
  std::vector<std::int64_t> first_ids{bos_};
  first_ids.insert(first_ids.end(), prefix.begin(), prefix.end());
  first_ids.insert(first_ids.end(), draft.begin(), draft.end());
  const std::size_t given = prefix.size();
  const std::array<std::int64_t, 2> first_shape{1, static_cast<std::int64_t>(first_ids.size())};
  // The id and flag tensors made below look straight into these arrays. Writing a new value into
  // the array is therefore all it takes to feed it to the next run.
  std::array<std::int64_t, 1> token{bos_};
  const std::array<std::int64_t, 2> token_shape{1, 1};
  std::array<bool, 1> use_cache{false};
  const std::array<std::int64_t, 1> flag_shape{1};
  // This tensor points into the vector's storage, so the vector must not grow after this.
  auto first = onnx::int64_tensor(first_ids, first_shape);
  auto ids = onnx::int64_tensor(token, token_shape);
  auto flag = onnx::bool_tensor(use_cache, flag_shape);
  if (!first) return std::unexpected(first.error());
  if (!ids) return std::unexpected(ids.error());
  if (!flag) return std::unexpected(flag.error());

  std::vector<const char*> in_names;
  for (const auto& name : decoder_inputs_) in_names.push_back(name.c_str());
  std::vector<const OrtValue*> inputs(in_names.size());
  std::vector<const char*> first_outputs{"logits"};
  for (const auto& name : cache_outputs_) first_outputs.push_back(name.c_str());
  std::vector<const char*> later_outputs{"logits"};
  for (const auto& name : self_cache_outputs_) later_outputs.push_back(name.c_str());

  std::vector<DecodedToken> decoded;
  while (decoded.size() < limit) {
    // Looked at between runs only. Stopping here is no failure: the tokens so far are returned.
    // Relaxed order is enough because the flag guards no other data.
    if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) break;
    // The inputs are gathered anew for each run, because storing the caches replaces the tensors
    // these pointers refer to.
    for (std::size_t i = 0; i < decoder_inputs_.size(); ++i) {
      auto slot = slot_of(decoder_inputs_[i]);
      switch (slot.slot) {
        case Slot::Ids: inputs[i] = use_cache[0] ? ids->get() : first->get(); break;
        case Slot::Hidden: inputs[i] = hidden->get(); break;
        case Slot::UseCache: inputs[i] = flag->get(); break;
        case Slot::SelfCache: inputs[i] = self_cache[slot.index].get(); break;
        case Slot::CrossCache: inputs[i] = cross_cache[slot.index].get(); break;
        case Slot::Unknown: return failure(TRANSCRIBE_ERR_MODEL_DATA, "the decoder graph has an unknown input");
      }
    }
    const auto& out_names = use_cache[0] ? later_outputs : first_outputs;
    auto outputs = onnx::run(decoder_.get(), in_names, inputs, out_names);
    if (!outputs) return std::unexpected(outputs.error());
    auto logits = onnx::floats_of((*outputs)[0].get());
    if (!logits) return std::unexpected(logits.error());
    // The logits hold one row of scores for each token fed, and a row scores the token that comes
    // after its own.
    const std::size_t positions = use_cache[0] ? 1 : first_ids.size();
    // Checked before the division below; it also ensures that each row has at least one score,
    // which the search for the maximum needs.
    if (logits->empty() || logits->size() % positions != 0) return failure(TRANSCRIBE_ERR_BACKEND, "the decoder gave no logits");
    const std::size_t vocabulary = logits->size() / positions;
    // The draft's tokens stand as long as each is the one greedy decoding
    // picks after those before it, and a clear choice: the first that is
    // not, and everything after it, is decoded step by step. (The run of
    // all the draft's tokens scores slightly differently from one run per
    // token; a close choice is left to a step of its own.)
    std::size_t taken = use_cache[0] ? 0 : given;
    // In the first run, row 0 belongs to the start token, so with a prefix of 2 tokens row 2
    // scores the first token after the prefix. Rows before it are skipped, as the prefix is taken
    // as given.
    Choice choice = most_likely(logits->subspan(taken * vocabulary, vocabulary));
    if (!use_cache[0]) {
      // The bound comes first, as it guards the draft's index. With prefix 2 and draft 3 there are
      // 6 rows; if two draft tokens stand, taken ends at 4 and row 4 supplies the next choice.
      while (taken < given + draft.size() && choice.id == draft[taken - given] && choice.probability >= kClearChoice && choice.id != eos_ &&
             decoded.size() < limit) {
        decoded.push_back({choice.id, choice.probability});
        ++taken;
        choice = most_likely(logits->subspan(taken * vocabulary, vocabulary));
      }
    }
    for (std::size_t layer = 0; layer < shape_.layers; ++layer)
      for (std::size_t half = 0; half < 2; ++half) {
        const auto at = layer * 2 + half;
        if (use_cache[0]) {
          // Output 0 is the logits, so caches start at 1. Later runs return only the decoder part,
          // in the same order as the cache vector.
          self_cache[at] = std::move((*outputs)[1 + at]);
        } else {
          // In the first run each layer has four outputs, with the encoder pair after the decoder
          // pair: for layer 3, the encoder value is output 1 + 12 + 2 + 1 = 16 and the decoder
          // value is output 14.
          cross_cache[at] = std::move((*outputs)[1 + layer * 4 + 2 + half]);
          auto& own = (*outputs)[1 + layer * 4 + half];
          if (taken + 1 == positions) {
            // Every token fed has stood, as is the case without a draft, so the tensor is kept
            // whole and needs no cutting.
            self_cache[at] = std::move(own);
          } else {
            // Keys and values of the draft's tokens that did not stand are
            // dropped: the cache holds the start token, the prefix and the
            // draft's tokens taken.
            auto kept = onnx::leading_positions(own.get(), taken + 1);
            if (!kept) return std::unexpected(kept.error());
            self_cache[at] = std::move(*kept);
          }
        }
      }
    // The stop token is left out of the result. The limit is tested again because the draft may
    // have filled it in this run, and then the choice just made is dropped.
    if (choice.id == eos_ || decoded.size() >= limit) break;
    decoded.push_back({choice.id, choice.probability});
    // The chosen token has no cache entry yet; it gets one when the next run feeds it.
    token[0] = choice.id;
    // Set only after the outputs are stored, since the code above reads it to tell which output
    // list the run used. It also switches the flag tensor the graph sees.
    use_cache[0] = true;
  }
  return decoded;
}

}  // namespace parlavo::transcribe_engine
