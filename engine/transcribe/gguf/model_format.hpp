#pragma once

// The layout of the engine's model files: which metadata keys and tensors a
// GGUF file holds for the Moonshine recogniser. The two ONNX graphs are byte
// tensors (the engine hands them to ONNX Runtime from memory); the
// vocabulary sits under the tokenizer keys of the GGUF convention.

#include <string_view>

namespace parlavo::gguf::model_format {

inline constexpr std::string_view kArchitecture = "moonshine";

inline constexpr std::string_view kArchitectureKey = "general.architecture";
inline constexpr std::string_view kNameKey = "general.name";
inline constexpr std::string_view kVersionKey = "general.version";
inline constexpr std::string_view kDescriptionKey = "general.description";
inline constexpr std::string_view kLanguagesKey = "general.languages";
// SPDX identifier of the model's licence, and the licence's text.
inline constexpr std::string_view kLicenseKey = "general.license";
inline constexpr std::string_view kLicenseTextKey = "general.license.text";
inline constexpr std::string_view kVariantKey = "transcribe.variant";
inline constexpr std::string_view kSampleRateKey = "transcribe.sample_rate";
inline constexpr std::string_view kStreamingKey = "transcribe.supports_streaming";
inline constexpr std::string_view kTranslateKey = "transcribe.supports_translate";
inline constexpr std::string_view kLanguageDetectKey = "transcribe.supports_language_detect";

inline constexpr std::string_view kTokenizerModelKey = "tokenizer.ggml.model";
inline constexpr std::string_view kTokenizerModel = "llama";
inline constexpr std::string_view kTokensKey = "tokenizer.ggml.tokens";
inline constexpr std::string_view kBosKey = "tokenizer.ggml.bos_token_id";
inline constexpr std::string_view kEosKey = "tokenizer.ggml.eos_token_id";
inline constexpr std::string_view kUnknownKey = "tokenizer.ggml.unknown_token_id";

// The encoder (raw 16 kHz audio to hidden states) and the merged decoder
// (one token step with its attention caches), as ONNX files.
inline constexpr std::string_view kEncoderTensor = "moonshine.encoder.onnx";
inline constexpr std::string_view kDecoderTensor = "moonshine.decoder.onnx";

}  // namespace parlavo::gguf::model_format
