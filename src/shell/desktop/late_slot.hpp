#pragma once
// A part the start-up creates after the parts that refer to it. Copies share
// one cell: a neighbour built early keeps a copy and finds the part once the
// step that creates it has filled the cell. Filled on the main thread, read
// from any thread.

#include <memory>
#include <mutex>
#include <utility>

namespace parlavo::shell {

template <class T>
class LateSlot {
 public:
  LateSlot() : cell_(std::make_shared<Cell>()) {}

  std::shared_ptr<T> get() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->value;
  }
  void set(std::shared_ptr<T> value) const {
    std::lock_guard lock(cell_->mutex);
    cell_->value = std::move(value);
  }
  void reset() const { set(nullptr); }

  LateSlot& operator=(std::shared_ptr<T> value) {
    set(std::move(value));
    return *this;
  }
  // The part itself, null until the cell is filled; kept alive for the
  // expression that uses it.
  std::shared_ptr<T> operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  operator std::shared_ptr<T>() const { return get(); }

 private:
  struct Cell {
    std::mutex mutex;
    std::shared_ptr<T> value;
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace parlavo::shell
