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

namespace parlavo::model_graph {

// One field of an encoded protobuf message.
struct ProtoField {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;    // 0 varint, 1 fixed 64 bits, 2 length-delimited, 5 fixed 32 bits
  std::string_view payload;  // of a length-delimited field
  std::string_view whole;    // the field as encoded, key included
};
// The fields of one message, in order; nullopt when it is not well formed.
std::optional<std::vector<ProtoField>> proto_fields(std::string_view message);

// The merged Moonshine decoder computes its output projection from its
// 8-bit token table, dequantised to floats again at every decoder step (in
// both branches of its cache switch): a 32768-entry table of floats made
// anew per token, and then read whole for the product.
//
// The edit the model files are built with: the projection reads the 8-bit
// table itself, in blocks of 32 along a row with the table's own scale and
// zero point (the runtime's MatMulNBits), and the embedding lookup reads the
// same bytes, seen as rows of blocks. The table is stored once, and a step
// reads a quarter of the bytes. The runtime computes the product in 8-bit
// integers only where it has kernels for it (see `packed_projection_runs_here`).
// Fails when the graph is not such a decoder (or is edited already).
Result<std::string> pack_token_projection(std::string_view model);

// The other form of a packed decoder, for processors without those kernels,
// where the runtime would dequantise the whole table at every step: the
// table is dequantised once, before the cache switch, from constants only, so
// the runtime computes the floats when it loads the graph, and the
// projection is a product of floats. The values are those of the unedited
// decoder: (q - zero point) * scale. Fails when the graph is not a packed
// decoder.
Result<std::string> unpack_token_projection(std::string_view model);

// Whether this processor has the runtime's 8-bit kernels for the packed
// projection, as measured: x86-64 with AVX2 and FMA (and so with AVX-512
// and its VNNI instructions). Without them the runtime would dequantise the
// whole table at every step.
bool packed_projection_runs_here();

}  // namespace parlavo::model_graph
