/*
 * Runs a voice-activity model through the ONNX Runtime C API, one fixed-size frame per call. load
 * builds the environment, session and memory description; predict wraps the frame, the sample rate
 * and both state arrays as tensors, runs the session and stores the returned states for the next
 * call. Results therefore depend on the order of the frames, and reset must come between unrelated
 * streams. predict reads and rewrites h_ and c_ without a lock, so calls on one object must not
 * overlap.
 */
#include "engine/vad/silero_model.hpp"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <string>
#include <vector>

namespace parlavo::engine {
namespace {

const OrtApi& ort() { return *OrtGetApiBase()->GetApi(ORT_API_VERSION); }

// Turns an OrtStatus into an error value and releases it.
Status check(OrtStatus* status) {
  if (status == nullptr) return {};
  // The text belongs to the status, so it is copied before the release.
  std::string message = ort().GetErrorMessage(status);
  ort().ReleaseStatus(status);
  return fail("onnxruntime: " + message);
}

// The release functions are reached through a table at run time and cannot be template arguments
// themselves, hence the small wrappers below.
template <class T, void (*Release)(T*)>
struct OrtDeleter {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

void release_env(OrtEnv* p) { ort().ReleaseEnv(p); }
void release_session(OrtSession* p) { ort().ReleaseSession(p); }
void release_options(OrtSessionOptions* p) { ort().ReleaseSessionOptions(p); }
void release_memory_info(OrtMemoryInfo* p) { ort().ReleaseMemoryInfo(p); }
void release_value(OrtValue* p) { ort().ReleaseValue(p); }

using EnvPtr = std::unique_ptr<OrtEnv, OrtDeleter<OrtEnv, release_env>>;
using SessionPtr = std::unique_ptr<OrtSession, OrtDeleter<OrtSession, release_session>>;
using OptionsPtr = std::unique_ptr<OrtSessionOptions, OrtDeleter<OrtSessionOptions, release_options>>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, OrtDeleter<OrtMemoryInfo, release_memory_info>>;
using ValuePtr = std::unique_ptr<OrtValue, OrtDeleter<OrtValue, release_value>>;

// The tensor only points at data and does not copy it, so the buffer must outlive the returned
// value. The runtime wants the length in bytes: 512 floats are 2048.
template <class T>
Result<ValuePtr> make_tensor(OrtMemoryInfo* info, T* data, std::size_t count, std::span<const int64_t> shape,
                             ONNXTensorElementDataType type) {
  OrtValue* value = nullptr;
  if (auto st = check(ort().CreateTensorWithDataAsOrtValue(info, data, count * sizeof(T), shape.data(), shape.size(),
                                                          type, &value));
      !st)
    return std::unexpected(st.error());
  return ValuePtr(value);
}

}  // namespace

// Members are destroyed in reverse order, so the session is released before the environment it was
// created in.
struct SileroModel::Session {
  EnvPtr env;
  SessionPtr session;
  MemoryInfoPtr memory;
};

SileroModel::SileroModel(std::unique_ptr<Session> session) : session_(std::move(session)) {}
SileroModel::~SileroModel() = default;

Result<std::unique_ptr<SileroModel>> SileroModel::load(const std::filesystem::path& model_path) {
  auto session = std::make_unique<Session>();
  OrtEnv* env = nullptr;
  if (auto st = check(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "silero-vad", &env)); !st)
    return std::unexpected(st.error());
  session->env.reset(env);

  OrtSessionOptions* raw_options = nullptr;
  if (auto st = check(ort().CreateSessionOptions(&raw_options)); !st) return std::unexpected(st.error());
  OptionsPtr options(raw_options);
  // One frame at a time: more threads only add hand-over cost.
  if (auto st = check(ort().SetIntraOpNumThreads(options.get(), 1)); !st) return std::unexpected(st.error());
  if (auto st = check(ort().SetInterOpNumThreads(options.get(), 1)); !st) return std::unexpected(st.error());

  OrtSession* raw_session = nullptr;
  // c_str() gives the character type the runtime expects for paths on the platform.
  if (auto st = check(ort().CreateSession(session->env.get(), model_path.c_str(), options.get(), &raw_session)); !st)
    return std::unexpected(st.error());
  session->session.reset(raw_session);

  OrtMemoryInfo* memory = nullptr;
  if (auto st = check(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)); !st)
    return std::unexpected(st.error());
  session->memory.reset(memory);
  return std::unique_ptr<SileroModel>(new SileroModel(std::move(session)));
}

void SileroModel::reset() {
  h_.fill(0.0F);
  c_.fill(0.0F);
}

Result<float> SileroModel::predict(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) return fail("a voice-activity frame must hold 512 samples");
  // The C API takes a non-const pointer, so the read-only frame is copied into a buffer that lives
  // through the run.
  std::vector<float> input(frame.begin(), frame.end());
  int64_t sample_rate = kSampleRate;
  const std::array<int64_t, 2> input_shape{1, static_cast<int64_t>(kFrameSamples)};
  const std::array<int64_t, 1> sr_shape{1};
  // 2 x 1 x 64 is 128 values, the size of h_ and of c_.
  const std::array<int64_t, 3> state_shape{2, 1, 64};
  auto* info = session_->memory.get();

  auto input_t = make_tensor(info, input.data(), input.size(), input_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  auto sr_t = make_tensor(info, &sample_rate, 1, sr_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  auto h_t = make_tensor(info, h_.data(), h_.size(), state_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  auto c_t = make_tensor(info, c_.data(), c_.size(), state_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!input_t || !sr_t || !h_t || !c_t) return fail("onnxruntime: cannot create the model's input tensors");

  const char* input_names[] = {"input", "sr", "h", "c"};
  const char* output_names[] = {"output", "hn", "cn"};
  // Same order as input_names: the runtime pairs names and values by position.
  const OrtValue* inputs[] = {input_t->get(), sr_t->get(), h_t->get(), c_t->get()};
  OrtValue* outputs[3] = {nullptr, nullptr, nullptr};
  auto st = check(ort().Run(session_->session.get(), nullptr, input_names, inputs, 4, output_names, 3, outputs));
  // Taken over before the status is checked, so that an output the runtime did create is released
  // on the error path too.
  ValuePtr out(outputs[0]), hn(outputs[1]), cn(outputs[2]);
  if (!st) return std::unexpected(st.error());

  float* probability = nullptr;
  float* hn_data = nullptr;
  float* cn_data = nullptr;
  if (!check(ort().GetTensorMutableData(out.get(), reinterpret_cast<void**>(&probability))) ||
      !check(ort().GetTensorMutableData(hn.get(), reinterpret_cast<void**>(&hn_data))) ||
      !check(ort().GetTensorMutableData(cn.get(), reinterpret_cast<void**>(&cn_data))))
    return fail("onnxruntime: cannot read the model's outputs");
  // Copied only once the run and all three reads have succeeded: after a failure the old state
  // stands. The output tensors are freed on return.
  std::copy_n(hn_data, h_.size(), h_.begin());
  std::copy_n(cn_data, c_.size(), c_.begin());
  return probability[0];
}

}  // namespace parlavo::engine
