#pragma once

// The layout of the engine's model files: which metadata keys and byte
// tensors a GGUF file holds for the pocketsphinx back end, and where each
// tensor is unpacked when the back end needs it as a file.

#include <array>
#include <string_view>

namespace parlavo::gguf::model_format {

inline constexpr std::string_view kArchitecture = "pocketsphinx";

inline constexpr std::string_view kArchitectureKey = "general.architecture";
inline constexpr std::string_view kNameKey = "general.name";
inline constexpr std::string_view kVersionKey = "general.version";
inline constexpr std::string_view kDescriptionKey = "general.description";
inline constexpr std::string_view kLanguagesKey = "general.languages";
inline constexpr std::string_view kVariantKey = "transcribe.variant";
inline constexpr std::string_view kSampleRateKey = "transcribe.sample_rate";
inline constexpr std::string_view kStreamingKey = "transcribe.supports_streaming";
inline constexpr std::string_view kTranslateKey = "transcribe.supports_translate";
inline constexpr std::string_view kLanguageDetectKey = "transcribe.supports_language_detect";
// Every key below this prefix is one decoder option: the rest of the key is
// the option's name, the string value its value.
inline constexpr std::string_view kDecoderOptionPrefix = "pocketsphinx.decoder.";

struct PackedFile {
  std::string_view tensor;    // tensor name inside the GGUF file
  std::string_view unpacked;  // path below the unpack folder
};

// The acoustic model (folder "hmm"), the pronunciation dictionary and the
// language model. Every model file holds all of them.
inline constexpr std::array<PackedFile, 9> kPackedFiles{{
    {"pocketsphinx.hmm.feat_params", "hmm/feat.params"},
    {"pocketsphinx.hmm.mdef", "hmm/mdef"},
    {"pocketsphinx.hmm.means", "hmm/means"},
    {"pocketsphinx.hmm.variances", "hmm/variances"},
    {"pocketsphinx.hmm.sendump", "hmm/sendump"},
    {"pocketsphinx.hmm.transition_matrices", "hmm/transition_matrices"},
    {"pocketsphinx.hmm.noisedict", "hmm/noisedict"},
    {"pocketsphinx.dictionary", "dictionary.dict"},
    {"pocketsphinx.language_model", "language_model.lm.bin"},
}};

inline constexpr std::string_view kAcousticModelDir = "hmm";
inline constexpr std::string_view kDictionaryFile = "dictionary.dict";
inline constexpr std::string_view kLanguageModelFile = "language_model.lm.bin";

}  // namespace parlavo::gguf::model_format
