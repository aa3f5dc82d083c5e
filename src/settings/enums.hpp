#pragma once
// The seventeen settings enumerations. Each crosses every boundary (store,
// front end, commands) as its spelling: lower case, words joined by
// underscores, digits attached (`min2`, `days30`).

#include <span>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::settings {

enum class SoundTheme { Marimba, Pop, Custom };
enum class RecognitionMode { Local, Hosted };
enum class OverlayPosition { Top, Bottom };
enum class LogLevel { Trace, Debug, Info, Warn, Error };
enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec15 };
enum class TextRetentionPeriod { Days30, Days90, Never };
enum class AudioRetentionPeriod { Days7, Days14, Days30 };
enum class PasteMethod { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript, Automatic };
enum class ClipboardHandling { DontModify, CopyToClipboard };
enum class AutoSubmitKey { Enter, CtrlEnter, CmdEnter };
enum class PostProcessBaseline { Leicht, Stark };
enum class Theme { System, Light, Dark };
// Framework: the application framework's global-shortcut service (stored as
// "framework"); ZindleKeys: the low-level keyboard-hook library.
enum class KeyboardImplementation { Framework, ZindleKeys };
enum class TypingTool { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
enum class TranscribeAcceleratorSetting { Auto, Cpu, Gpu };
enum class OverlayStyle { None, Minimal };
enum class CrashReports { Ask, Always, Never };

// The spelling of a value.
const char* to_text(SoundTheme v);
const char* to_text(RecognitionMode v);
const char* to_text(OverlayPosition v);
const char* to_text(LogLevel v);
const char* to_text(ModelUnloadTimeout v);
const char* to_text(TextRetentionPeriod v);
const char* to_text(AudioRetentionPeriod v);
const char* to_text(PasteMethod v);
const char* to_text(ClipboardHandling v);
const char* to_text(AutoSubmitKey v);
const char* to_text(PostProcessBaseline v);
const char* to_text(Theme v);
const char* to_text(KeyboardImplementation v);
const char* to_text(TypingTool v);
const char* to_text(TranscribeAcceleratorSetting v);
const char* to_text(OverlayStyle v);
const char* to_text(CrashReports v);

// Generic operations, instantiated for each of the seventeen types.
//
// enum_type_name: the type's name ("ModelUnloadTimeout").
// enum_spellings: the written spellings in declaration order.
// enum_from_text: an exact spelling (or a retired one: "none" for the overlay
//   position, "live" for the overlay style; any letter case for the log
//   level) gives the value; anything else the "unknown variant" error.
// enum_code_name: the value's name in code ("CtrlV", "Min5").
template <class E>
std::string_view enum_type_name();
template <class E>
std::span<const std::string_view> enum_spellings();
template <class E>
Result<E> enum_from_text(std::string_view text);
template <class E>
std::string enum_code_name(E value);

}  // namespace parlavo::settings
