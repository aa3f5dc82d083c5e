#pragma once
// Every key the X server sees, from any client (XInput2 raw events on the
// root window): a keystroke that the focused field ignores is still seen.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace parlavo::test {

struct SeenKey {
  bool press = false;
  std::string name;  // the keysym's name on the key's first level, "Control_L", "v", …
  bool operator==(const SeenKey&) const = default;
  friend void PrintTo(const SeenKey& key, std::ostream* out) { *out << (key.press ? "+" : "-") << key.name; }
};

class KeyWatch {
 public:
  KeyWatch();
  ~KeyWatch();
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

  // Watching from the moment of construction.
  bool ready() const { return opcode_ != 0; }

  // The keys seen until `last` (included), or all seen by the deadline.
  std::vector<SeenKey> until(const SeenKey& last, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  Display* display_;
  int opcode_ = 0;
};

}  // namespace parlavo::test
