#pragma once
// What the model and tier commands need of the recognition manager. The
// recognition manager implements it; tests and tools bring their own.

#include <memory>
#include <optional>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::model {

// Held while a model load runs; releasing it lets the next load start.
class LoadingGuard {
 public:
  virtual ~LoadingGuard() = default;
};

class RecognitionControl {
 public:
  virtual ~RecognitionControl() = default;

  // Id of the model held loaded, none when nothing is loaded.
  virtual std::optional<std::string> get_current_model() const = 0;
  // Whether a model load is running right now.
  virtual bool is_loading() const = 0;
  // Takes the loading guard; null when a load already runs.
  virtual std::unique_ptr<LoadingGuard> try_take_loading_guard() = 0;
  // Loads the model now, on the calling thread; the caller holds the guard.
  virtual Status load_model(const std::string& model_id) = 0;
  virtual void unload_model() = 0;
};

}  // namespace parlavo::model
