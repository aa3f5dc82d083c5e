/*
 * Wraps the ONNX Runtime's C interface so that failed calls become Outcome failures and sessions
 * and values have owners that release them. Sessions are built from bytes in memory on one
 * process-wide environment, created on first use with a logger that forwards to the engine's log.
 * A counter under a mutex ties the shared CPU arena to the sessions: it is registered before the
 * first is created and given up after the last is released. Input tensors made from spans borrow
 * the caller's memory, while leading_positions makes a copy with memory of its own.
 */
#include "engine/transcribe/src/onnx.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine::onnx {
namespace {

// The runtime's message of a failed call; releases the status.
std::optional<std::string> failure_of(OrtStatus* status) {
  // The runtime reports success as a null status, so an empty result means the call went through
  // and a test of the result reads as "if it failed".
  if (status == nullptr) return std::nullopt;
  // The message's memory belongs to the status, so it is copied into a string before the status is
  // released.
  std::string message = api().GetErrorMessage(status);
  api().ReleaseStatus(status);
  return message;
}

// Fatal messages are folded into the error level, and whatever is below a warning into debug.
std::int32_t engine_level(OrtLoggingLevel severity) {
  switch (severity) {
    case ORT_LOGGING_LEVEL_WARNING:
      return TRANSCRIBE_LOG_WARN;
    case ORT_LOGGING_LEVEL_ERROR:
    case ORT_LOGGING_LEVEL_FATAL:
      return TRANSCRIBE_LOG_ERROR;
    default:
      return TRANSCRIBE_LOG_DEBUG;
  }
}

// The runtime's own messages go to the engine's log, never to stderr.
void forward_runtime_message(void* /*param*/, OrtLoggingLevel severity, const char* /*category*/, const char* /*logid*/,
                             const char* code_location, const char* message) {
  log_message(engine_level(severity), std::string(code_location ? code_location : "") + ": " + (message ? message : ""));
}

OrtMemoryInfo* cpu_memory();

// One arena for the recogniser's sessions that grows by what a run asks for,
// not by doubling: the encoder's and the decoder's working memory share it,
// which keeps a long recording's peak memory down. Without it each session
// keeps an arena of its own.
void share_arena(OrtEnv* env) {
  // Keys and values are paired by position: another setting needs an entry at the same index in
  // both arrays and a higher count in the call below.
  const char* keys[] = {"arena_extend_strategy"};
  const std::size_t values[] = {1};  // kSameAsRequested
  OrtArenaCfg* config = nullptr;
  // A failure here is not passed on: sharing the arena only saves memory, so opening the session
  // goes ahead without it.
  if (failure_of(api().CreateArenaCfgV2(keys, values, 1, &config))) return;
  (void)failure_of(api().CreateAndRegisterAllocator(env, cpu_memory(), config));
  api().ReleaseArenaCfg(config);
}

// The runtime has one environment per process; other parts of the process
// that created it first share it.
Outcome<OrtEnv*> environment() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  static std::string error;
  // Creation is tried once. If it fails, the message stays in `error` and `env` stays null, so
  // later calls report the same failure instead of trying again.
  std::call_once(once, [] {
    if (auto failed = failure_of(api().CreateEnvWithCustomLogger(forward_runtime_message, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                                                 "transcribe", &env))) {
      error = *failed;
      env = nullptr;
      return;
    }
    (void)failure_of(api().DisableTelemetryEvents(env));
  });
  if (env == nullptr) return failure(TRANSCRIBE_ERR_BACKEND, "ONNX Runtime: " + error);
  return env;
}

// The shared arena lives while a session does. The environment keeps a
// registered allocator, and every chunk it ever grew, for the life of the
// process: an unloaded model would leave its working memory behind. So the
// first session registers it and the last one's release gives it up.
std::mutex arena_mutex;
// Counts open sessions and those being created; read and changed only under `arena_mutex`.
std::size_t arena_sessions = 0;

// Must run before the session is created. Only the step from 0 to 1 registers the arena, and the
// lock is held meanwhile, so a second thread opening a session waits until the registration is
// over.
void session_opened(OrtEnv* env) {
  std::lock_guard lock(arena_mutex);
  if (arena_sessions++ == 0) share_arena(env);
}

void session_closed() {
  std::lock_guard lock(arena_mutex);
  // Going from 2 to 1 returns here, and going from 1 to 0 goes on to unregister. The test for zero
  // comes first so that the unsigned count can't wrap.
  if (arena_sessions == 0 || --arena_sessions > 0) return;
  if (auto env = environment()) (void)failure_of(api().UnregisterAllocator(*env, cpu_memory()));
}

// Made once and used for registering the arena, unregistering it and describing input tensors. The
// runtime finds the allocator to unregister by this description, so both calls must pass the same
// one.
OrtMemoryInfo* cpu_memory() {
  static OrtMemoryInfo* memory = [] {
    OrtMemoryInfo* info = nullptr;
    (void)failure_of(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info));
    return info;
  }();
  return memory;
}

// Nothing is copied: the value points into `data`, which must stay alive and unchanged until the
// value is released. `bytes` is a size in bytes, not elements, so a float tensor of shape {1, 3}
// comes with 12.
Outcome<Value> tensor(const void* data, std::size_t bytes, std::span<const std::int64_t> shape, ONNXTensorElementDataType type) {
  OrtValue* value = nullptr;
  // The runtime never writes to an input tensor; its interface takes the
  // buffer as mutable only because outputs use the same call.
  if (auto failed = failure_of(api().CreateTensorWithDataAsOrtValue(cpu_memory(), const_cast<void*>(data), bytes, shape.data(),
                                                                    shape.size(), type, &value)))
    return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  return Value(value);
}

// Gives the names in the graph's own order, so a name's position is also the index input_shape
// takes. An empty list can also mean that a call failed.
std::vector<std::string> names(OrtSession* session, bool inputs) {
  OrtAllocator* allocator = nullptr;
  std::vector<std::string> out;
  if (failure_of(api().GetAllocatorWithDefaultOptions(&allocator))) return out;
  std::size_t count = 0;
  if (failure_of(inputs ? api().SessionGetInputCount(session, &count) : api().SessionGetOutputCount(session, &count))) return out;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    auto got = inputs ? api().SessionGetInputName(session, i, allocator, &name) : api().SessionGetOutputName(session, i, allocator, &name);
    // Drops the names gathered so far, so the list is either complete or empty.
    if (failure_of(got)) return {};
    // The runtime allocated the name, so it is copied first and then handed back to the same
    // allocator.
    out.emplace_back(name);
    (void)failure_of(api().AllocatorFree(allocator, name));
  }
  return out;
}

}  // namespace

// The function table for the API version of the headers compiled against, looked up once; the
// other wrappers here call the runtime through it.
const OrtApi& api() {
  static const OrtApi* instance = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return *instance;
}

void ValueDeleter::operator()(OrtValue* value) const {
  if (value) api().ReleaseValue(value);
}

void SessionDeleter::operator()(OrtSession* session) const {
  if (!session) return;
  // The session goes first: its working memory may lie in the shared arena, which session_closed
  // unregisters when this was the last one.
  api().ReleaseSession(session);
  session_closed();
}

Outcome<Session> session_from_memory(std::string_view bytes, int threads) {
  auto env = environment();
  if (!env) return std::unexpected(env.error());
  OrtSessionOptions* raw = nullptr;
  if (auto failed = failure_of(api().CreateSessionOptions(&raw))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> options(raw, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
  // Operators run one after another, so a single thread is enough between them, and `threads` sets
  // how many share the work inside one operator.
  for (auto* status : {api().SetIntraOpNumThreads(raw, threads), api().SetInterOpNumThreads(raw, 1),
                       api().SetSessionExecutionMode(raw, ORT_SEQUENTIAL),
                       api().SetSessionGraphOptimizationLevel(raw, ORT_ENABLE_ALL)})
    if (auto failed = failure_of(status)) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  (void)failure_of(api().AddSessionConfigEntry(raw, "session.use_env_allocators", "1"));
  // A desktop program: the operator threads sleep between runs instead of
  // spinning for more work, which would keep a core busy (and the battery
  // draining) after every decoder step.
  (void)failure_of(api().AddSessionConfigEntry(raw, "session.intra_op.allow_spinning", "0"));
  (void)failure_of(api().AddSessionConfigEntry(raw, "session.inter_op.allow_spinning", "0"));
  OrtSession* session = nullptr;
  // Counted before creation because the session picks up the environment's allocators, asked for
  // by `session.use_env_allocators`, while it is being made.
  session_opened(*env);
  if (auto failed = failure_of(api().CreateSessionFromArray(*env, bytes.data(), bytes.size(), raw, &session))) {
    // No Session exists yet whose deleter would do this, so the count is taken back by hand;
    // otherwise the arena would outlive the last session.
    session_closed();
    return failure(TRANSCRIBE_ERR_MODEL_DATA, "the model's graph is not usable: " + *failed);
  }
  return Session(session);
}

std::vector<std::string> input_names(OrtSession* session) { return names(session, true); }

std::vector<std::string> output_names(OrtSession* session) { return names(session, false); }

// The shape the graph declares, not that of a given tensor: a dimension the graph leaves open
// comes back as -1.
Outcome<std::vector<std::int64_t>> input_shape(OrtSession* session, std::size_t index) {
  OrtTypeInfo* type = nullptr;
  if (auto failed = failure_of(api().SessionGetInputTypeInfo(session, index, &type))) return failure(TRANSCRIBE_ERR_MODEL_DATA, *failed);
  std::unique_ptr<OrtTypeInfo, void (*)(OrtTypeInfo*)> owned(type, [](OrtTypeInfo* t) { api().ReleaseTypeInfo(t); });
  // Points into `type` and is not released on its own; it is valid only as long as `owned` lives.
  const OrtTensorTypeAndShapeInfo* info = nullptr;
  // For an input that is not a tensor the cast succeeds and leaves `info` null, so both are
  // tested.
  if (auto failed = failure_of(api().CastTypeInfoToTensorInfo(type, &info)); failed || info == nullptr)
    return failure(TRANSCRIBE_ERR_MODEL_DATA, "a graph input is not a tensor");
  std::size_t count = 0;
  if (auto failed = failure_of(api().GetDimensionsCount(info, &count))) return failure(TRANSCRIBE_ERR_MODEL_DATA, *failed);
  std::vector<std::int64_t> dims(count);
  if (auto failed = failure_of(api().GetDimensions(info, dims.data(), count))) return failure(TRANSCRIBE_ERR_MODEL_DATA, *failed);
  return dims;
}

Outcome<Value> float_tensor(std::span<const float> data, std::span<const std::int64_t> shape) {
  return tensor(data.data(), data.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Outcome<Value> int64_tensor(std::span<const std::int64_t> data, std::span<const std::int64_t> shape) {
  return tensor(data.data(), data.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

Outcome<Value> bool_tensor(std::span<const bool> data, std::span<const std::int64_t> shape) {
  return tensor(data.data(), data.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
}

// The actual dimensions of a value, empty for a scalar. Unlike the info in input_shape, this one
// belongs to the caller and has to be released.
Outcome<std::vector<std::int64_t>> shape_of(const OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto failed = failure_of(api().GetTensorTypeAndShape(value, &info))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> owned(
      info, [](OrtTensorTypeAndShapeInfo* i) { api().ReleaseTensorTypeAndShapeInfo(i); });
  std::size_t count = 0;
  if (auto failed = failure_of(api().GetDimensionsCount(info, &count))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  std::vector<std::int64_t> dims(count);
  if (auto failed = failure_of(api().GetDimensions(info, dims.data(), count))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  return dims;
}

// The span looks into the value's own memory and must not be used after the value is released. The
// element type is not checked here, so the caller has to pass a float tensor.
Outcome<std::span<const float>> floats_of(const OrtValue* value) {
  auto shape = shape_of(value);
  if (!shape) return std::unexpected(shape.error());
  // Starting at 1 gives a scalar, which has no dimensions, its one element; a shape of {2, 3, 4}
  // gives 24, and one with a zero dimension gives 0.
  std::size_t count = 1;
  for (auto dim : *shape) count *= static_cast<std::size_t>(std::max<std::int64_t>(dim, 0));
  const void* data = nullptr;
  if (auto failed = failure_of(api().GetTensorData(value, &data))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  return std::span<const float>(static_cast<const float*>(data), count);
}

// Keeps the first `positions` entries along the third dimension of a four-dimensional float tensor
// and leaves the source as it was.
Outcome<Value> leading_positions(const OrtValue* value, std::size_t positions) {
  auto shape = shape_of(value);
  if (!shape) return std::unexpected(shape.error());
  auto data = floats_of(value);
  if (!data) return std::unexpected(data.error());
  // The number of dimensions is tested first because the second test reads the third one. Asking
  // for the full length is allowed and gives a plain copy.
  if (shape->size() != 4 || static_cast<std::int64_t>(positions) > (*shape)[2])
    return failure(TRANSCRIBE_ERR_BACKEND, "an attention cache has an unexpected shape");
  const auto outer = static_cast<std::size_t>((*shape)[0] * (*shape)[1]);
  const auto length = static_cast<std::size_t>((*shape)[2]);
  const auto width = static_cast<std::size_t>((*shape)[3]);
  std::vector<std::int64_t> cut = *shape;
  cut[2] = static_cast<std::int64_t>(positions);
  OrtAllocator* allocator = nullptr;
  if (auto failed = failure_of(api().GetAllocatorWithDefaultOptions(&allocator))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  OrtValue* raw = nullptr;
  if (auto failed = failure_of(api().CreateTensorAsOrtValue(allocator, cut.data(), cut.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw)))
    return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  // Owned from here on, so the failure return below releases the new tensor.
  Value out(raw);
  void* target = nullptr;
  if (auto failed = failure_of(api().GetTensorMutableData(raw, &target))) return failure(TRANSCRIBE_ERR_BACKEND, *failed);
  auto* to = static_cast<float*>(target);
  // The kept rows are not contiguous in the source, so each outer block is copied by itself. With
  // shape {1, 2, 5, 3} and 2 positions, block 1 copies 6 floats from offset 15 to offset 6.
  for (std::size_t i = 0; i < outer; ++i)
    std::copy_n(data->data() + i * length * width, positions * width, to + i * positions * width);
  return out;
}

// Names and inputs are paired by position, and the count is taken from `inputs`, so `input_names`
// needs an entry for each. The results follow the order of `output_names`.
Outcome<std::vector<Value>> run(OrtSession* session, std::span<const char* const> input_names,
                                std::span<const OrtValue* const> inputs, std::span<const char* const> output_names) {
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> raw(output_names.size(), nullptr);
  auto failed = failure_of(api().Run(session, nullptr, input_names.data(), inputs.data(), inputs.size(), output_names.data(),
                                     output_names.size(), raw.data()));
  // The outputs get their owners before the failure is looked at, so any the runtime had filled in
  // are released on that path too.
  std::vector<Value> outputs;
  for (auto* value : raw) outputs.emplace_back(value);
  if (failed) return failure(TRANSCRIBE_ERR_BACKEND, "ONNX Runtime: " + *failed);
  return outputs;
}

}  // namespace parlavo::transcribe_engine::onnx
