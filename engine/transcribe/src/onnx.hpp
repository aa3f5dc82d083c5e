#pragma once

// A thin owning layer over ONNX Runtime's C interface: the process's
// runtime environment, sessions made from graph bytes in memory, tensors
// over caller-owned buffers, and reading outputs.

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transcribe/src/failure.hpp"

namespace parlavo::transcribe_engine::onnx {

const OrtApi& api();

struct ValueDeleter {
  void operator()(OrtValue* value) const;
};
using Value = std::unique_ptr<OrtValue, ValueDeleter>;

struct SessionDeleter {
  void operator()(OrtSession* session) const;
};
using Session = std::unique_ptr<OrtSession, SessionDeleter>;

// A session of the graph in `bytes` running its operators on `threads`
// threads. The bytes are needed only during the call.
Outcome<Session> session_from_memory(std::string_view bytes, int threads);

std::vector<std::string> input_names(OrtSession* session);
std::vector<std::string> output_names(OrtSession* session);
// The declared shape of an input; -1 for a dimension fixed only at run time.
Outcome<std::vector<std::int64_t>> input_shape(OrtSession* session, std::size_t index);

// Tensors over the caller's buffer, which must outlive the tensor.
Outcome<Value> float_tensor(std::span<const float> data, std::span<const std::int64_t> shape);
Outcome<Value> int64_tensor(std::span<const std::int64_t> data, std::span<const std::int64_t> shape);
Outcome<Value> bool_tensor(std::span<const bool> data, std::span<const std::int64_t> shape);

Outcome<std::vector<std::int64_t>> shape_of(const OrtValue* value);
// A tensor of its own holding the first `positions` entries of the third
// dimension of a float tensor [a, b, t, c] (an attention cache cut back).
Outcome<Value> leading_positions(const OrtValue* value, std::size_t positions);
Outcome<std::span<const float>> floats_of(const OrtValue* value);

// Runs `session` on the named inputs and returns the named outputs in order.
Outcome<std::vector<Value>> run(OrtSession* session, std::span<const char* const> input_names,
                                std::span<const OrtValue* const> inputs, std::span<const char* const> output_names);

}  // namespace parlavo::transcribe_engine::onnx
