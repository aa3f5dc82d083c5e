#pragma once

// Edits of an ONNX graph file made at the level of its protobuf encoding:
// only the messages on the way to an edit are written again, everything
// else is copied byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::model_builder {

// One field of an encoded protobuf message.
struct ProtoField {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;    // 0 varint, 1 fixed 64 bits, 2 length-delimited, 5 fixed 32 bits
  std::string_view payload;  // of a length-delimited field
  std::string_view whole;    // the field as encoded, key included
};
// The fields of one message, in order; nullopt when it is not well formed.
std::optional<std::vector<ProtoField>> proto_fields(std::string_view message);

// The merged Moonshine decoder computes its output projection from the
// 8-bit token table, dequantised to floats again at every decoder step
// (in both branches of its cache switch): a 32768-entry table of floats
// made anew per token, most of the step's time and a working buffer the
// runtime keeps. The edit dequantises the table once, before the switch,
// from constants only, so the runtime computes the floats when it loads
// the graph (its constant folding leaves DequantizeLinear nodes alone, so
// the same arithmetic is written as Cast, Sub and Mul). The values are
// those the step computed: (q - zero point) * scale.
// Fails when the graph is not such a decoder (or is edited already).
Result<std::string> fold_token_table(std::string_view model);

}  // namespace parlavo::model_builder
