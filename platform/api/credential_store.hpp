#pragma once
// One entry of the desktop's credential store: a secret kept between runs
// under a name of its own, read, replaced and removed as a whole. What the
// entry holds and when it may be trusted is the caller's business; the store
// answers what it found.

#include <functional>
#include <string>

namespace parlavo::platform {

// What one look at the entry found.
enum class LookOutcome { Found, None, Unknown };

struct Look {
  LookOutcome outcome = LookOutcome::None;
  std::string secret;  // set when Found
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // `may_prompt`: the store may ask the user to unlock it. A look that must
  // not prompt answers Unknown when the entry sits behind a lock. A store
  // that cannot be reached answers None.
  virtual Look read(bool may_prompt) = 0;
  // Replaces the entry; false when the store refuses it.
  virtual bool write(const std::string& secret) = 0;
  virtual void remove() = 0;
};

// The name an entry is kept under, and who hears of a store that cannot be
// used (with the cause, on the thread of the call that met it; possibly
// several times).
struct CredentialEntry {
  std::string kind;     // the item's type, e.g. "org.parlavo.RefreshToken"
  std::string label;    // shown by the store's own tools
  std::string service;  // the two attributes the entry is matched by
  std::string user;
  // A third attribute, "origin", when not empty: the entry is then matched
  // by all three.
  std::string origin;
  std::function<void(const std::string& cause)> on_unavailable;
};

}  // namespace parlavo::platform
