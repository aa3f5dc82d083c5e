// Runs the scripted input sequences of hook_sequences.tsv through the hook's
// state machine and the hotkey registry, and compares every decision: what
// is swallowed, the key events, the presses and releases, the masks.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "shortcuts/hook_machine.hpp"
#include "shortcuts/hotkey_manager.hpp"

#ifndef PARLAVO_SHORTCUTS_TEST_DATA
#error "PARLAVO_SHORTCUTS_TEST_DATA names the folder of the sequence table"
#endif

namespace parlavo::shortcuts {
namespace {

// The names the table may use for virtual keys. vk_name() searches the same map backwards, so a
// name added here also changes how that code is printed in the expected tokens.
const std::map<std::string, std::uint16_t>& vk_names() {
  static const std::map<std::string, std::uint16_t> names = {
      {"LCONTROL", vk::LCONTROL}, {"RCONTROL", vk::RCONTROL}, {"CONTROL", vk::CONTROL}, {"LSHIFT", vk::LSHIFT},
      {"RSHIFT", vk::RSHIFT},     {"SHIFT", vk::SHIFT},       {"LMENU", vk::LMENU},     {"RMENU", vk::RMENU},
      {"MENU", vk::MENU},         {"LWIN", vk::LWIN},         {"RWIN", vk::RWIN},       {"SPACE", vk::SPACE},
      {"ESCAPE", vk::ESCAPE},     {"RETURN", vk::RETURN},     {"SNAPSHOT", vk::SNAPSHOT}, {"APPS", vk::APPS},
      {"OEM_1", vk::OEM_1},       {"OEM_2", vk::OEM_2},       {"OEM_4", vk::OEM_4},     {"OEM_5", vk::OEM_5},
      {"OEM_PLUS", vk::OEM_PLUS}, {"OEM_MINUS", vk::OEM_MINUS}, {"OEM_102", vk::OEM_102},
  };
  return names;
}

const std::map<std::string, MouseButton>& mouse_names() {
  static const std::map<std::string, MouseButton> names = {
      {"MOUSE_LEFT", MouseButton::Left}, {"MOUSE_RIGHT", MouseButton::Right}, {"MOUSE_MIDDLE", MouseButton::Middle},
      {"MOUSE_X1", MouseButton::X1},     {"MOUSE_X2", MouseButton::X2},       {"MOUSE_OTHER", MouseButton::Other}};
  return names;
}

// A single character stands for its own character code: "A" gives 65, which is also the
// virtual-key code of that key, so letters must be written in upper case. "0x41" gives 65 as well.
// An unknown name throws, which fails the sequence at that step.
std::uint16_t vk_of(const std::string& name) {
  if (name.size() == 1) return static_cast<std::uint16_t>(name[0]);  // letters and digits
  if (name.starts_with("0x")) return static_cast<std::uint16_t>(std::stoul(name, nullptr, 16));
  const auto it = vk_names().find(name);
  if (it == vk_names().end()) throw std::runtime_error("unknown key name " + name);
  return it->second;
}

// A code without a name is printed in decimal, so 65 becomes "65" and not "A".
std::string vk_name(std::uint16_t code) {
  for (const auto& [name, value] : vk_names()) {
    if (value == code) return name;
  }
  return std::to_string(code);
}

// The dash keeps a visible token after the slash when no modifier is held.
std::string set_text(Modifiers set) {
  const auto text = Hotkey{set, std::nullopt}.to_binding_string();
  return text.empty() ? "-" : text;
}

// Builds the text the table compares, such as "K+space/ctrl_left" for Space going down with the
// left control key held. M marks a modifier change and K a key; the part after the slash is the
// modifier set the event carries.
std::string event_token(const KeyEvent& e) {
  std::string out = e.modifier_change ? "M" : "K";
  out += e.is_key_down ? "+" : "-";
  out += e.modifier_change ? Hotkey{e.changed, std::nullopt}.to_binding_string()
                           : Hotkey{0, e.key}.to_binding_string();
  return out + "/" + set_text(e.modifiers);
}

// One sequence's world: the physical keyboard, the blocking set, the
// registry and the machine.
class SequenceRun {
 public:
  SequenceRun()
      : registry_(blocking_),
        machine_(blocking_, [this] { return physical_; }, [this] { return mask_on_; }) {}

  // Carries out one table line and returns the tokens it produced. Steps that only prepare state
  // return an empty list.
  std::vector<std::string> step(const std::string& verb, std::istringstream& args) {
    std::string a, b;
    if (verb == "register") {
      args >> a >> b;
      // value() throws if the hotkey does not parse or the registry refuses it, so a faulty setup
      // line ends the sequence.
      ids_[a] = registry_.register_hotkey(parse_hotkey(b).value()).value();
    } else if (verb == "unregister") {
      args >> a;
      // The name stays in ids_, so name_of() can still name this id later. at() throws for a name
      // that was not registered before.
      EXPECT_TRUE(registry_.unregister(ids_.at(a)));
    } else if (verb == "block") {
      args >> a;
      // Goes straight into the set shared with the machine, with no hotkey in the registry for it.
      blocking_->add(parse_hotkey(a).value());
    } else if (verb == "mask") {
      args >> a;
      mask_on_ = a == "on";
    } else if (verb == "lost") {
      args >> a;
      // Clears the key's physical bit without giving the machine an input, as when a release goes
      // past the hook. A later resync step lets the machine compare its own record with the
      // keyboard.
      physical_ &= ~physical_bit(vk_of(a), 0);
    } else if (verb == "resync") {
      HookDecision d;
      d.events = machine_.resync();
      // No verdict here, because a resync has no input that could be swallowed or passed.
      return tokens(d, false);
    } else if (verb == "down" || verb == "up") {
      args >> a;
      return input(a, verb == "down");
    } else {
      ADD_FAILURE() << "unknown step " << verb;
    }
    return {};
  }

 private:
  // The codes without a side, CONTROL, SHIFT and MENU, count as the left key.
  static Modifiers physical_bit(std::uint16_t code, std::uint32_t) {
    switch (code) {
      case vk::LCONTROL: case vk::CONTROL: return mods::CTRL_LEFT;
      case vk::RCONTROL: return mods::CTRL_RIGHT;
      case vk::LSHIFT: case vk::SHIFT: return mods::SHIFT_LEFT;
      case vk::RSHIFT: return mods::SHIFT_RIGHT;
      case vk::LMENU: case vk::MENU: return mods::ALT_LEFT;
      case vk::RMENU: return mods::ALT_RIGHT;
      case vk::LWIN: return mods::SUPER_LEFT;
      case vk::RWIN: return mods::SUPER_RIGHT;
      default: return 0;
    }
  }

  // The text is a name followed by optional parts split at colons: "ext", "ours", or a scan code
  // in hexadecimal. "SHIFT:36:ext" gives scan code 54 with the extended flag set.
  std::vector<std::string> input(const std::string& text, bool down) {
    std::vector<std::string> parts;
    std::istringstream split(text);
    for (std::string part; std::getline(split, part, ':');) parts.push_back(part);
    // Mouse buttons return early: they have no physical modifier bit to update, and parts after
    // the name are ignored.
    if (const auto it = mouse_names().find(parts[0]); it != mouse_names().end()) {
      return tokens(machine_.on_mouse({it->second, down}), true);
    }
    KeyInput in{vk_of(parts[0]), 0, false, down, false};
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "ext") in.extended = true;
      else if (parts[i] == "ours") in.injected_by_us = true;
      else in.scan = static_cast<std::uint32_t>(std::stoul(parts[i], nullptr, 16));
    }
    const auto decision = machine_.on_key(in);
    // The keyboard's own state changes after the hook has seen the input.
    const Modifiers bit = physical_bit(in.vk, in.scan);
    // Follows the key whether the machine swallowed it or passed it on.
    physical_ = down ? (physical_ | bit) : (physical_ & ~bit);
    return tokens(decision, true);
  }

  // Also feeds the events to the registry, which changes its state, so call it once for a
  // decision. The order is fixed: the verdict, then each event followed by the hotkeys it pressed
  // or released, then "inject", then the mask requests.
  std::vector<std::string> tokens(const HookDecision& d, bool with_verdict) {
    std::vector<std::string> out;
    if (with_verdict) out.push_back(d.swallow ? "swallow" : "pass");
    for (const auto& event : d.events) {
      out.push_back(event_token(event));
      std::vector<std::string> changes;
      for (const auto& h : registry_.dispatch(event)) {
        changes.push_back((h.state == HotkeyState::Pressed ? "P:" : "R:") + name_of(h.id));
      }
      std::ranges::sort(changes);  // one input's several changes come in no set order
      out.insert(out.end(), changes.begin(), changes.end());
    }
    if (d.inject_mask) out.push_back("inject");
    for (const auto& r : d.requests) {
      out.push_back(r.kind == MaskRequest::Kind::MaskOnly ? "req:mask" : "req:release:" + vk_name(r.vk));
    }
    return out;
  }

  std::string name_of(HotkeyId id) const {
    for (const auto& [name, value] : ids_) {
      if (value == id) return name;
    }
    return std::to_string(id);
  }

  // Members are initialised in this order: the blocking set must exist before the registry and the
  // machine that share it, and physical_ and mask_on_ stand before the machine whose callbacks
  // read them.
  std::shared_ptr<BlockingSet> blocking_ = std::make_shared<BlockingSet>();
  HotkeyRegistry registry_;
  Modifiers physical_ = 0;
  bool mask_on_ = false;
  HookMachine machine_;
  std::map<std::string, HotkeyId> ids_;
};

struct Sequence {
  std::string name;
  std::vector<std::pair<int, std::string>> lines;  // line number, text
};

void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

std::vector<Sequence> load_sequences() {
  std::ifstream in(std::string(PARLAVO_SHORTCUTS_TEST_DATA) + "/hook_sequences.tsv");
  EXPECT_TRUE(in) << "hook_sequences.tsv not found";
  std::vector<Sequence> out;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counts blank and comment lines too, so a failure message points at the right place in the
    // table.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("seq ")) {
      out.push_back({line.substr(4), {}});
    } else if (!out.empty()) {
      // Lines before the first "seq " line belong to no sequence and are dropped.
      out.back().lines.emplace_back(number, line);
    }
  }
  return out;
}

class HookSequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(HookSequences, DecisionsMatchTheTable) {
  // A new world for each sequence; within one, every step builds on the state left by those before
  // it.
  SequenceRun run;
  for (const auto& [number, line] : GetParam().lines) {
    const auto arrow = line.find("->");
    std::istringstream command(line.substr(0, arrow));
    std::string verb;
    command >> verb;
    const auto got = run.step(verb, command);
    // A line without an arrow is carried out but its tokens are not compared. An arrow with
    // nothing after it demands that there be none.
    if (arrow == std::string::npos) continue;
    std::vector<std::string> expected;
    std::istringstream want(line.substr(arrow + 2));
    for (std::string token; want >> token;) expected.push_back(token);
    EXPECT_EQ(got, expected) << "hook_sequences.tsv:" << number << ": " << line;
  }
}

// The sequence name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HookSequences, ::testing::ValuesIn(load_sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

}  // namespace
}  // namespace parlavo::shortcuts
