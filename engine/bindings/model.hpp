#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "engine/bindings/error.hpp"
#include "engine/bindings/library.hpp"
#include "engine/bindings/types.hpp"

struct transcribe_model;
struct transcribe_session;

namespace parlavo::transcribe_cpp {

// Feature code of the initial prompt, the only feature the program asks.
inline constexpr std::int32_t kFeatureInitialPrompt = 0;

// One loaded model, shared by the recognition manager and every session on
// it. Its lock serialises the engine's run and stream calls on the model and
// guards the stream-active flag. The engine model is freed with the last
// holder.
class Model {
 public:
  static Result<std::shared_ptr<Model>> load(std::shared_ptr<const Library> library, const std::filesystem::path& path,
                                             Backend backend, std::int32_t gpu_device);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  std::string backend_name() const;
  std::string arch() const;
  std::string variant() const;
  bool supports(std::int32_t feature) const;
  Capabilities capabilities() const;
  bool stream_active() const;

 private:
  friend class Session;
  friend class Stream;
  friend Result<RunResult> run(class Session& session, const float* samples, std::uint64_t count, const RunParams& params);
  friend RunResult read_result(const class Session& session);

  Model(std::shared_ptr<const Library> library, transcribe_model* handle);

  std::shared_ptr<const Library> library_;
  transcribe_model* handle_;
  mutable std::mutex lock_;
  bool stream_active_ = false;
};

// An engine session on a model. Dropping it frees the session, then gives up
// its model reference.
class Session {
 public:
  static Result<Session> create(std::shared_ptr<Model> model);
  ~Session();
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::shared_ptr<Model>& model() const { return model_; }

 private:
  friend class Stream;
  friend Result<RunResult> run(Session& session, const float* samples, std::uint64_t count, const RunParams& params);
  friend RunResult read_result(const Session& session);

  Session(std::shared_ptr<Model> model, transcribe_session* handle) : model_(std::move(model)), handle_(handle) {}
  void release();

  std::shared_ptr<Model> model_;
  transcribe_session* handle_;
};

// One whole-buffer run. Refused before the engine is called for 2^31 or more
// samples, and while a stream is active on the model.
Result<RunResult> run(Session& session, const float* samples, std::uint64_t count, const RunParams& params);
inline Result<RunResult> run(Session& session, std::span<const float> samples, const RunParams& params) {
  return run(session, samples.data(), samples.size(), params);
}

// The result of the session's last run.
RunResult read_result(const Session& session);

// A stream on a borrowed session, from a successful begin to finalize or
// reset. Dropping it resets the engine stream (and clears the model's
// stream-active flag when this stream set it).
class Stream {
 public:
  static Result<Stream> begin(Session& session, const RunParams& params);
  ~Stream();
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Result<StreamUpdate> feed(const float* samples, std::uint64_t count);
  Result<StreamUpdate> feed(std::span<const float> samples) { return feed(samples.data(), samples.size()); }
  Result<StreamUpdate> finalize();
  StreamText get_text() const;
  void reset(bool clear_flag);

 private:
  explicit Stream(Session* session) : session_(session), set_flag_(true) {}

  Session* session_;
  bool set_flag_;
};

}  // namespace parlavo::transcribe_cpp
