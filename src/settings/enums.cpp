/*
 * Turns the settings enumerations into their spellings and back, driven by one table of spellings
 * per enumeration. Writing indexes the table with the enumerator's number; reading scans a second
 * list of accepted spellings, which for the two overlay types also holds retired ones. The text
 * and JSON readers end in the same scan, and the log level wraps it to allow for letter case and
 * numbers. The tables are compile-time constants, so there is no mutable state to share and no
 * call order to keep.
 */
#include "settings/enums.hpp"

#include <array>
#include <cctype>

#include "settings/enum_json.hpp"
#include "settings/json_read.hpp"

namespace parlavo::settings {
namespace {

using namespace std::string_view_literals;

// One accepted spelling and the value it reads as.
struct Accepted {
  // Compared byte for byte, so it has to be in the exact case of the stored form.
  std::string_view text;
  // The enumerator's number, cast back to the enumeration on a match. Two entries may carry the
  // same number, which is how a retired spelling reads as a current value.
  int value;
};

// `written` lists the spellings by value; `accepted` lists what the reader
// takes, in the order its error message names them.
template <class E>
struct Table;

// Builds the table of an enumeration whose written and accepted spellings are the same. A
// spelling's position is its value, so the arguments must follow the declaration order of the
// enumerators: "min5" has index 3 in ModelUnloadTimeout, the number of Min5. Reordering one side
// alone would still compile but change what stored settings mean.
#define PARLAVO_SIMPLE_ENUM(Type, Name, ...)                                                       \
  template <>                                                                                      \
  struct Table<Type> {                                                                             \
    static constexpr std::string_view name = Name;                                                 \
    static constexpr auto written = std::to_array<std::string_view>({__VA_ARGS__});                \
    static constexpr auto accepted = [] {                                                          \
      std::array<Accepted, written.size()> out{};                                                  \
      for (std::size_t i = 0; i < written.size(); ++i) out[i] = {written[i], static_cast<int>(i)}; \
      return out;                                                                                  \
    }();                                                                                           \
    static constexpr auto accepted_names = written;                                                \
  };

PARLAVO_SIMPLE_ENUM(SoundTheme, "SoundTheme", "marimba", "pop", "custom")
PARLAVO_SIMPLE_ENUM(RecognitionMode, "RecognitionMode", "local", "hosted")
PARLAVO_SIMPLE_ENUM(LogLevel, "LogLevel", "trace", "debug", "info", "warn", "error")
PARLAVO_SIMPLE_ENUM(ModelUnloadTimeout, "ModelUnloadTimeout", "never", "immediately", "min2", "min5", "min10", "min15",
                    "hour1", "sec15")
PARLAVO_SIMPLE_ENUM(TextRetentionPeriod, "TextRetentionPeriod", "days30", "days90", "never")
PARLAVO_SIMPLE_ENUM(AudioRetentionPeriod, "AudioRetentionPeriod", "days7", "days14", "days30")
PARLAVO_SIMPLE_ENUM(PasteMethod, "PasteMethod", "ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v",
                    "external_script", "automatic")
PARLAVO_SIMPLE_ENUM(ClipboardHandling, "ClipboardHandling", "dont_modify", "copy_to_clipboard")
PARLAVO_SIMPLE_ENUM(AutoSubmitKey, "AutoSubmitKey", "enter", "ctrl_enter", "cmd_enter")
PARLAVO_SIMPLE_ENUM(PostProcessBaseline, "PostProcessBaseline", "leicht", "stark")
PARLAVO_SIMPLE_ENUM(Theme, "Theme", "system", "light", "dark")
PARLAVO_SIMPLE_ENUM(KeyboardImplementation, "KeyboardImplementation", "framework", "zindle_keys")
PARLAVO_SIMPLE_ENUM(TypingTool, "TypingTool", "auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool")
PARLAVO_SIMPLE_ENUM(TranscribeAcceleratorSetting, "TranscribeAcceleratorSetting", "auto", "cpu", "gpu")
PARLAVO_SIMPLE_ENUM(CrashReports, "CrashReports", "ask", "always", "never")

#undef PARLAVO_SIMPLE_ENUM

// The two types that still read a retired spelling.
template <>
struct Table<OverlayPosition> {
  static constexpr std::string_view name = "OverlayPosition";
  static constexpr auto written = std::to_array({"top"sv, "bottom"sv});
  // The retired "none" reads as Bottom, so the record no longer shows that the overlay was off.
  // The overlay style migration therefore looks for "none" in the stored JSON itself.
  static constexpr auto accepted = std::to_array<Accepted>({{"top", 0}, {"bottom", 1}, {"none", 1}});
  static constexpr auto accepted_names = std::to_array({"top"sv, "bottom"sv, "none"sv});
};

// "live" reads as Minimal but is never written, since `written` leaves it out. It stays in
// `accepted_names`, so an error message still offers it.
template <>
struct Table<OverlayStyle> {
  static constexpr std::string_view name = "OverlayStyle";
  static constexpr auto written = std::to_array({"none"sv, "minimal"sv});
  static constexpr auto accepted = std::to_array<Accepted>({{"none", 0}, {"live", 1}, {"minimal", 1}});
  static constexpr auto accepted_names = std::to_array({"none"sv, "live"sv, "minimal"sv});
};

// The index is unchecked, so the value must be a declared enumerator. The pointer is
// null-terminated and stays valid for the whole run because the table's views cover complete
// string literals.
template <class E>
const char* spell(E value) {
  return Table<E>::written[static_cast<std::size_t>(value)].data();
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns the first exact match. Empty text matches no entry and fails like any other unknown
// spelling.
template <class E>
Result<E> match_spelling(std::string_view text) {
  for (const auto& entry : Table<E>::accepted) {
    if (entry.text == text) return static_cast<E>(entry.value);
  }
  return json_read::unknown_variant(text, Table<E>::accepted_names);
}

Result<LogLevel> read_log_level(const nlohmann::json& value) {
  static constexpr std::string_view kExpected = "a string or integer representing log level";
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    auto level = match_spelling<LogLevel>(lower_ascii(text));
    // The error is built again from the original text, because the one from match_spelling would
    // quote the lowered copy: a stored "Loud" is reported as `Loud`, not `loud`.
    if (!level) return json_read::unknown_variant(text, Table<LogLevel>::accepted_names);
    return level;
  }
  // A whole number may be held as signed or unsigned, and both are taken here. A negative one
  // falls through to the type error, while 0 or 6 gets the range error below.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto n = value.get<std::uint64_t>();
    if (n < 1 || n > 5) return json_read::invalid_value(value, "1-5");
    // Stored numbers start at 1 and enumerators at 0, so 1 gives Trace and 5 gives Error.
    return static_cast<LogLevel>(n - 1);
  }
  return json_read::invalid_type(value, kExpected);
}

}  // namespace

template <class E>
std::string_view enum_type_name() {
  return Table<E>::name;
}

// The span views a static table, so it never dangles. Retired spellings are left out: OverlayStyle
// gives "none" and "minimal" but not "live".
template <class E>
std::span<const std::string_view> enum_spellings() {
  return Table<E>::written;
}

template <class E>
Result<E> enum_from_text(std::string_view text) {
  if constexpr (std::is_same_v<E, LogLevel>) {
    auto level = match_spelling<LogLevel>(lower_ascii(text));
    if (!level) return json_read::unknown_variant(text, Table<LogLevel>::accepted_names);
    return level;
  } else {
    return match_spelling<E>(text);
  }
}

// Derives the name from the spelling by dropping underscores and raising the first letter of each
// part: "ctrl_shift_v" becomes "CtrlShiftV" and "min5" becomes "Min5". This relies on the
// enumerators being named by the same pattern.
template <class E>
std::string enum_code_name(E value) {
  std::string out;
  bool capital = true;
  for (const char c : std::string_view(spell(value))) {
    if (c == '_') {
      capital = true;
      continue;
    }
    out += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    capital = false;
  }
  return out;
}

template <class E>
Result<E> read_enum(const nlohmann::json& value) {
  if constexpr (std::is_same_v<E, LogLevel>) {
    return read_log_level(value);
  } else {
    if (value.is_string()) return match_spelling<E>(value.get_ref<const std::string&>());
    if (value.is_object()) {
      // An empty object fails here too, which also guarantees that begin() below points at a
      // member.
      if (value.size() != 1) return json_read::invalid_value(value, "map with a single key");
      const auto member = value.begin();
      // The key carries the spelling and the value must be null: {"min5": null} reads as Min5,
      // while {"min5": 1} fails with a type error about the 1.
      if (!member.value().is_null()) return json_read::invalid_type(member.value(), "unit variant");
      return match_spelling<E>(member.key());
    }
    return json_read::invalid_type(value, "string or map");
  }
}

// Defines the to_text overload and instantiates the generic operations for one type. The template
// bodies are in this source file, so a type without these instantiations would fail to link where
// it is used.
#define PARLAVO_ENUM_OPERATIONS(Type)                                \
  const char* to_text(Type v) { return spell(v); }                   \
  template std::string_view enum_type_name<Type>();                  \
  template std::span<const std::string_view> enum_spellings<Type>(); \
  template Result<Type> enum_from_text<Type>(std::string_view);      \
  template std::string enum_code_name<Type>(Type);                   \
  template Result<Type> read_enum<Type>(const nlohmann::json&);

// A new enumeration needs a line here as well as a spelling table above.
PARLAVO_ENUM_OPERATIONS(SoundTheme)
PARLAVO_ENUM_OPERATIONS(RecognitionMode)
PARLAVO_ENUM_OPERATIONS(OverlayPosition)
PARLAVO_ENUM_OPERATIONS(LogLevel)
PARLAVO_ENUM_OPERATIONS(ModelUnloadTimeout)
PARLAVO_ENUM_OPERATIONS(TextRetentionPeriod)
PARLAVO_ENUM_OPERATIONS(AudioRetentionPeriod)
PARLAVO_ENUM_OPERATIONS(PasteMethod)
PARLAVO_ENUM_OPERATIONS(ClipboardHandling)
PARLAVO_ENUM_OPERATIONS(AutoSubmitKey)
PARLAVO_ENUM_OPERATIONS(PostProcessBaseline)
PARLAVO_ENUM_OPERATIONS(Theme)
PARLAVO_ENUM_OPERATIONS(KeyboardImplementation)
PARLAVO_ENUM_OPERATIONS(TypingTool)
PARLAVO_ENUM_OPERATIONS(TranscribeAcceleratorSetting)
PARLAVO_ENUM_OPERATIONS(OverlayStyle)
PARLAVO_ENUM_OPERATIONS(CrashReports)

#undef PARLAVO_ENUM_OPERATIONS

}  // namespace parlavo::settings
