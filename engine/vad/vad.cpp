/*
 * Computes speech probabilities with an ONNX model whose tensors are bound once and reused from
 * step to step. Vad::create opens the session in an environment shared by the process; the first
 * compute makes the tensors and two bindings, and later steps with frames of the same length only
 * copy the samples into the bound input and run the current slot's binding. After a successful run
 * the slots swap, which makes the states just written the input of the next step. The steps share
 * buffers and the slot index without a lock, so calls on one Vad must not overlap.
 */
#include "engine/vad/vad.hpp"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace parlavo::engine {
namespace {

const OrtApi& ort() {
  // A function-local static, so the table is fetched once, on first use, even when threads race
  // for it.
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

struct BindingDeleter {
  void operator()(OrtIoBinding* binding) const {
    if (binding) ort().ReleaseIoBinding(binding);
  }
};
using BindingPtr = std::unique_ptr<OrtIoBinding, BindingDeleter>;

// The one runtime environment of the process, created on first use.
Result<OrtEnv*> shared_env() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  static std::string error;
  // A failed CreateEnv is final: the block does not run again, so later callers get the stored
  // error. On success the environment is handed out unowned and stays for the life of the process.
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
    // The runtime allocated the name, so it is copied and then given back to the same allocator.
    names.emplace_back(name);
    (void)failure_of(ort().AllocatorFree(allocator, name));
  }
  return names;
}

// The tensor borrows data: it neither copies nor frees it. The buffer must stay at its address for
// as long as the tensor is used, and the length is in bytes rather than values.
Result<ValuePtr> tensor(OrtMemoryInfo* memory, void* data, std::size_t bytes, std::span<const std::int64_t> shape,
                        ONNXTensorElementDataType type) {
  OrtValue* value = nullptr;
  if (auto failed = failure_of(
          ort().CreateTensorWithDataAsOrtValue(memory, data, bytes, shape.data(), shape.size(), type, &value)))
    return fail(*failed);
  return ValuePtr(value);
}

Result<ValuePtr> float_tensor(OrtMemoryInfo* memory, std::span<float> data, std::span<const std::int64_t> shape) {
  return tensor(memory, data.data(), data.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

}  // namespace

// Releases what create had made so far, also when create gives up halfway. The environment is left
// alone because it belongs to the whole process.
struct Vad::Session {
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::vector<std::string> outputs;

  ~Session() {
    if (session) ort().ReleaseSession(session);
    if (memory) ort().ReleaseMemoryInfo(memory);
  }
};

// One runner's tensors over buffers of their own, bound once to the model's
// inputs and outputs. The recurrent states live in two slots: a step reads
// the current slot and writes the next one straight from the model, and the
// slots then trade roles, so no state is copied between steps.
struct Vad::Tensors {
  struct Slot {
    std::array<float, kStateValues> h{};
    std::array<float, kStateValues> c{};
    ValuePtr h_tensor;
    ValuePtr c_tensor;
  };

  // Both are borrowed from Vad::Session, which must outlive this object.
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::vector<float> input;
  // rate_tensor points at this field, so it must be set before the first run and the object must
  // not move.
  std::int64_t sample_rate = 0;
  std::array<float, 1> probability{};
  ValuePtr input_tensor;
  ValuePtr rate_tensor;
  ValuePtr probability_tensor;
  std::array<Slot, 2> slots;
  // bindings[i] reads slots[i] and writes slots[1 - i].
  std::array<BindingPtr, 2> bindings;
  std::size_t current = 0;

  Slot& state() { return slots[current]; }
  const Slot& state() const { return slots[current]; }

  // Makes the tensors and both bindings on the first step.
  Status bind(const std::vector<std::string>& outputs) {
    // bindings is filled only at the very end, so a bind that failed halfway starts afresh on the
    // next step.
    if (bindings[0]) return {};
    // Checked by name first, so that an unsuitable model is reported with the output it lacks.
    for (const char* name : {"output", "hn", "cn"})
      if (std::ranges::find(outputs, name) == outputs.end())
        return fail("the model has no output named `" + std::string(name) + "`");
    const std::array<std::int64_t, 1> rate_shape{1};
    const std::array<std::int64_t, 2> probability_shape{1, 1};
    const std::array<std::int64_t, 3> state_shape{2, 1, 64};
    auto rate = tensor(memory, &sample_rate, sizeof sample_rate, rate_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!rate) return std::unexpected(rate.error());
    rate_tensor = std::move(*rate);
    auto made_probability = float_tensor(memory, probability, probability_shape);
    if (!made_probability) return std::unexpected(made_probability.error());
    probability_tensor = std::move(*made_probability);
    for (auto& slot : slots) {
      auto made_h = float_tensor(memory, slot.h, state_shape);
      if (!made_h) return std::unexpected(made_h.error());
      auto made_c = float_tensor(memory, slot.c, state_shape);
      if (!made_c) return std::unexpected(made_c.error());
      slot.h_tensor = std::move(*made_h);
      slot.c_tensor = std::move(*made_c);
    }
    std::array<BindingPtr, 2> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      OrtIoBinding* binding = nullptr;
      if (auto failed = failure_of(ort().CreateIoBinding(session, &binding))) return fail(*failed);
      made[i].reset(binding);
      // With i = 0 the model reads h and c from slot 0 and writes hn and cn to slot 1; i = 1 is
      // the reverse.
      const Slot& in = slots[i];
      const Slot& out = slots[1 - i];
      struct Bound {
        const char* name;
        const OrtValue* value;
        bool input;
      };
      // The input named "input" is not bound here, as its shape depends on the frame; fit_input
      // does that.
      for (const Bound& bound : {Bound{"sr", rate_tensor.get(), true}, Bound{"h", in.h_tensor.get(), true},
                                 Bound{"c", in.c_tensor.get(), true}, Bound{"output", probability_tensor.get(), false},
                                 Bound{"hn", out.h_tensor.get(), false}, Bound{"cn", out.c_tensor.get(), false}}) {
        auto status = bound.input ? ort().BindInput(binding, bound.name, bound.value)
                                  : ort().BindOutput(binding, bound.name, bound.value);
        if (auto why = failure_of(status)) return fail(*why);
      }
    }
    bindings = std::move(made);
    return {};
  }

  // A frame of another length than the last one gets a tensor of its own.
  Status fit_input(std::size_t samples) {
    if (input_tensor && input.size() == samples) return {};
    // Resizing may move the buffer, and a tensor's shape is fixed, so a new tensor is made over
    // it.
    input.assign(samples, 0.0F);
    const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(samples)};
    auto made = float_tensor(memory, input, input_shape);
    if (!made) return std::unexpected(made.error());
    input_tensor = std::move(*made);
    // Both bindings need the new tensor, since steps alternate between them.
    for (auto& binding : bindings)
      if (auto why = failure_of(ort().BindInput(binding.get(), "input", input_tensor.get()))) return fail(*why);
    return {};
  }
};

// The tensors' struct sits on the heap, so the addresses they keep stay valid for the life of the
// Vad.
Vad::Vad(std::shared_ptr<Session> session, std::int64_t sample_rate)
    : session_(std::move(session)), tensors_(std::make_unique<Tensors>()) {
  tensors_->session = session_->session;
  tensors_->memory = session_->memory;
  tensors_->sample_rate = sample_rate;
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
  // Owns the options from here on, so the early returns below release them.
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
  // Only the current slot needs clearing: a successful step overwrites the other one before it
  // becomes current.
  auto& state = tensors_->state();
  state.h.fill(0.0F);
  state.c.fill(0.0F);
}

// The reference follows the slot, not the state: taken before a successful compute, it shows the
// previous state afterwards, and the next step writes into it. Ask again after each step.
const std::array<float, Vad::kStateValues>& Vad::h() const { return tensors_->state().h; }
const std::array<float, Vad::kStateValues>& Vad::c() const { return tensors_->state().c; }

Result<float> Vad::compute(std::span<const float> frame) {
  auto& t = *tensors_;
  // bind comes first because fit_input attaches the input tensor to the bindings it makes.
  if (auto bound = t.bind(session_->outputs); !bound) return std::unexpected(bound.error());
  if (auto fitted = t.fit_input(frame.size()); !fitted) return std::unexpected(fitted.error());
  std::ranges::copy(frame, t.input.begin());
  // The model writes the next states into the other slot; a failed step
  // leaves the current one as it was.
  if (auto ran = failure_of(ort().RunWithBinding(session_->session, nullptr, t.bindings[t.current].get())))
    return fail(*ran);
  // Turns 0 into 1 and back, so the states just written are what the next step reads.
  t.current = 1 - t.current;
  return t.probability.front();
}

}  // namespace parlavo::engine
