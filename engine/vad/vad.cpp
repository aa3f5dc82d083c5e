#include "engine/vad/vad.hpp"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace parlavo::engine {
namespace {

const OrtApi& ort() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return *api;
}

// The runtime's message of a failed call; releases the status.
std::optional<std::string> failure_of(OrtStatus* status) {
  if (status == nullptr) return std::nullopt;
  std::string message = ort().GetErrorMessage(status);
  ort().ReleaseStatus(status);
  return message;
}

struct ValueDeleter {
  void operator()(OrtValue* value) const {
    if (value) ort().ReleaseValue(value);
  }
};
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;

// The one runtime environment of the process, created on first use.
Result<OrtEnv*> shared_env() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  static std::string error;
  std::call_once(once, [] {
    if (auto failed = failure_of(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "parlavo", &env))) {
      error = *failed;
      env = nullptr;
      return;
    }
    (void)failure_of(ort().DisableTelemetryEvents(env));
  });
  if (!env) return fail(error);
  return env;
}

Result<std::vector<std::string>> io_names(OrtSession* session, bool inputs) {
  OrtAllocator* allocator = nullptr;
  if (auto failed = failure_of(ort().GetAllocatorWithDefaultOptions(&allocator))) return fail(*failed);
  std::size_t count = 0;
  auto counted = inputs ? ort().SessionGetInputCount(session, &count) : ort().SessionGetOutputCount(session, &count);
  if (auto failed = failure_of(counted)) return fail(*failed);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    auto got = inputs ? ort().SessionGetInputName(session, i, allocator, &name)
                      : ort().SessionGetOutputName(session, i, allocator, &name);
    if (auto failed = failure_of(got)) return fail(*failed);
    names.emplace_back(name);
    (void)failure_of(ort().AllocatorFree(allocator, name));
  }
  return names;
}

Result<ValuePtr> tensor(OrtMemoryInfo* memory, void* data, std::size_t bytes, std::span<const std::int64_t> shape,
                        ONNXTensorElementDataType type) {
  OrtValue* value = nullptr;
  if (auto failed = failure_of(
          ort().CreateTensorWithDataAsOrtValue(memory, data, bytes, shape.data(), shape.size(), type, &value)))
    return fail(*failed);
  return ValuePtr(value);
}

// An output as 32-bit floats, with its number of values.
Result<std::span<const float>> floats_of(OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto failed = failure_of(ort().GetTensorTypeAndShape(value, &info))) return fail(*failed);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t count = 0;
  auto typed = failure_of(ort().GetTensorElementType(info, &type));
  auto counted = failure_of(ort().GetTensorShapeElementCount(info, &count));
  ort().ReleaseTensorTypeAndShapeInfo(info);
  if (typed) return fail(*typed);
  if (counted) return fail(*counted);
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return fail("the output tensor does not hold 32-bit floats");
  float* data = nullptr;
  if (auto failed = failure_of(ort().GetTensorMutableData(value, reinterpret_cast<void**>(&data))))
    return fail(*failed);
  return std::span<const float>(data, count);
}

}  // namespace

struct Vad::Session {
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::vector<std::string> outputs;

  ~Session() {
    if (session) ort().ReleaseSession(session);
    if (memory) ort().ReleaseMemoryInfo(memory);
  }
};

// One runner's input tensors over buffers of their own, made once and
// refilled at every step.
struct Vad::Tensors {
  OrtMemoryInfo* memory = nullptr;
  std::vector<float> input;
  std::int64_t sample_rate = 0;
  std::array<float, kStateValues> h{};
  std::array<float, kStateValues> c{};
  ValuePtr input_tensor;
  ValuePtr rate_tensor;
  ValuePtr h_tensor;
  ValuePtr c_tensor;

  Status prepare_states() {
    if (rate_tensor) return {};
    const std::array<std::int64_t, 1> rate_shape{1};
    const std::array<std::int64_t, 3> state_shape{2, 1, 64};
    auto rate = tensor(memory, &sample_rate, sizeof sample_rate, rate_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!rate) return std::unexpected(rate.error());
    auto made_h = tensor(memory, h.data(), sizeof h, state_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!made_h) return std::unexpected(made_h.error());
    auto made_c = tensor(memory, c.data(), sizeof c, state_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!made_c) return std::unexpected(made_c.error());
    rate_tensor = std::move(*rate);
    h_tensor = std::move(*made_h);
    c_tensor = std::move(*made_c);
    return {};
  }

};

Vad::Vad(std::shared_ptr<Session> session, std::int64_t sample_rate)
    : session_(std::move(session)), tensors_(std::make_unique<Tensors>()), sample_rate_(sample_rate) {
  tensors_->memory = session_->memory;
}

Vad::~Vad() = default;

Result<std::unique_ptr<Vad>> Vad::create(const std::filesystem::path& model_path, std::int64_t sample_rate) {
  auto failed = [](const std::string& why) { return fail("Failed to create VAD: " + why); };
  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec)) return failed("File at `" + model_path.string() + "` does not exist");
  auto env = shared_env();
  if (!env) return failed(env.error().message);

  OrtSessionOptions* options = nullptr;
  if (auto why = failure_of(ort().CreateSessionOptions(&options))) return failed(*why);
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned_options(
      options, [](OrtSessionOptions* o) { ort().ReleaseSessionOptions(o); });
  // A runtime that refuses the device policy still creates the session.
  (void)failure_of(
      ort().SessionOptionsSetEpSelectionPolicy(options, OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
  if (auto why = failure_of(ort().SetSessionGraphOptimizationLevel(options, ORT_ENABLE_LAYOUT))) return failed(*why);
  if (auto why = failure_of(ort().SetIntraOpNumThreads(options, 1))) return failed(*why);

  auto session = std::make_shared<Session>();
  if (auto why = failure_of(ort().CreateSession(*env, model_path.c_str(), options, &session->session)))
    return failed(*why);
  if (auto why = failure_of(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &session->memory)))
    return failed(*why);
  auto outputs = io_names(session->session, false);
  if (!outputs) return failed(outputs.error().message);
  session->outputs = std::move(*outputs);
  return std::unique_ptr<Vad>(new Vad(std::move(session), sample_rate));
}

void Vad::reset() {
  h_.fill(0.0F);
  c_.fill(0.0F);
}

Result<float> Vad::compute(std::span<const float> frame) {
  // The step works on copies: the frame and the two states go into tensors.
  auto& t = *tensors_;
  if (t.input.size() != frame.size()) {
    t.input.assign(frame.size(), 0.0F);
    const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(frame.size())};
    auto made = tensor(t.memory, t.input.data(), t.input.size() * sizeof(float), input_shape,
                       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!made) return std::unexpected(made.error());
    t.input_tensor = std::move(*made);
  }
  std::ranges::copy(frame, t.input.begin());
  t.sample_rate = sample_rate_;
  t.h = h_;
  t.c = c_;
  if (auto ready = t.prepare_states(); !ready) return std::unexpected(ready.error());

  const char* input_names[] = {"input", "sr", "h", "c"};
  const OrtValue* inputs[] = {t.input_tensor.get(), t.rate_tensor.get(), t.h_tensor.get(), t.c_tensor.get()};
  std::vector<const char*> output_names;
  for (const auto& name : session_->outputs) output_names.push_back(name.c_str());
  std::vector<OrtValue*> raw_outputs(output_names.size(), nullptr);
  auto ran = failure_of(ort().Run(session_->session, nullptr, input_names, inputs, 4, output_names.data(),
                                  output_names.size(), raw_outputs.data()));
  std::vector<ValuePtr> outputs;
  for (auto* value : raw_outputs) outputs.emplace_back(value);
  if (ran) return fail(*ran);

  auto output_named = [&](std::string_view name) -> Result<std::span<const float>> {
    for (std::size_t i = 0; i < session_->outputs.size(); ++i)
      if (session_->outputs[i] == name) return floats_of(outputs[i].get());
    return fail("the model has no output named `" + std::string(name) + "`");
  };
  auto take_state = [&](std::string_view name, std::array<float, kStateValues>& into) -> Status {
    auto values = output_named(name);
    if (!values) return std::unexpected(values.error());
    if (values->size() != kStateValues)
      return fail("shape error: `" + std::string(name) + "` holds " + std::to_string(values->size()) +
                  " values, expected " + std::to_string(kStateValues));
    std::ranges::copy(*values, into.begin());
    return {};
  };
  if (auto st = take_state("hn", h_); !st) return std::unexpected(st.error());
  if (auto st = take_state("cn", c_); !st) return std::unexpected(st.error());
  auto probability = output_named("output");
  if (!probability) return std::unexpected(probability.error());
  if (probability->empty()) return fail("shape error: `output` holds no value");
  return probability->front();
}

}  // namespace parlavo::engine
