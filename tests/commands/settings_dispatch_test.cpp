// The settings, binding and backend bodies as the front end reaches them:
// through the real dispatcher on the fake host, with a real settings store.

#include <gtest/gtest.h>

#include <memory>

#include "commands/binding.hpp"
#include "commands/type_registry.hpp"
#include "settings_command_fixture.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands::testing {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

// Builds an app on the fake host around a real store and fake shortcuts. Declaration order
// matters: app_ comes last because its constructor runs the builder callback, which already uses
// store_, shortcuts_ and gate_.
class SettingsDispatchTest : public ::testing::Test {
 protected:
  explicit SettingsDispatchTest(bool with_shortcuts = true)
      : app_([d = build_type_registry().dispatcher](fw::Invocation& i) { return d->dispatch(i); },
             [this, with_shortcuts](fw::AppBuilder& builder) {
               builder.manage(store_);
               // Without these two, commands that need the shortcut manager find no managed state,
               // which is the case the derived fixture sets up.
               if (with_shortcuts) {
                 // Cast to the interface type, so the fake is registered as a ShortcutManager and
                 // not under its own class.
                 builder.manage(std::static_pointer_cast<shortcuts::ShortcutManager>(shortcuts_));
                 builder.manage(std::static_pointer_cast<shortcuts::HotkeyGate>(gate_));
               }
             }) {}

  // Invokes a command from the main page and lets the app settle before reading the outcome, which
  // is optional because a call may not have been answered.
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = app_.host->page("main").invoke(name, args);
    app_.settle();
    return c.outcome();
  }

  TempDir temp_;
  ManualScheduler scheduler_;
  std::shared_ptr<settings::SettingsStore> store_ = std::make_shared<settings::SettingsStore>(
      settings::SettingsStoreConfig{temp_.path() / "data", scheduler_.schedule(), make_system_clock(),
                                    std::chrono::milliseconds(100)});
  // Takes a reference to the store, so store_ must be declared above it.
  std::shared_ptr<FakeShortcuts> shortcuts_ = std::make_shared<FakeShortcuts>(*store_);
  std::shared_ptr<FakeGate> gate_ = std::make_shared<FakeGate>();
  fw::testing::AppFixture app_;
};

class SettingsDispatchWithoutShortcutsTest : public SettingsDispatchTest {
 protected:
  SettingsDispatchWithoutShortcutsTest() : SettingsDispatchTest(false) {}
};

TEST_F(SettingsDispatchTest, TheRecordCrossesInDeclarationOrder) {
  std::string reply;
  // The expected reply is the serialized text itself, so the comparison covers member order as
  // well as values.
  store_->get_settings().serialize(reply);
  EXPECT_EQ(call("get_app_settings"), resolved(reply));
}

TEST_F(SettingsDispatchTest, SettersAnswerAndAnnounceOverTheWire) {
  auto page = app_.host->page("main");
  // Registered and settled before the first setter, so that no event can be missed.
  page.listen("settings-changed", 7);
  app_.settle();

  // The unknown "Pop" is answered with null like any success; the fallback shows only in the
  // store.
  EXPECT_EQ(call("change_sound_theme_setting", {{"theme", "Pop"}}), resolved("null"));
  EXPECT_EQ(store_->get_settings().sound_theme, settings::SoundTheme::Marimba);
  EXPECT_EQ(call("change_ptt_setting", {{"enabled", false}}), resolved("null"));
  EXPECT_EQ(call("change_start_hidden_setting", {{"enabled", true}}), resolved("null"));
  // Of the three setters called so far, start_hidden alone announces its change.
  ASSERT_EQ(page.received().size(), 1U);
  EXPECT_EQ(page.received()[0].payload.text, R"({"setting":"start_hidden","value":true})");

  EXPECT_EQ(call("set_log_level", {{"level", "WARN"}}), resolved("null"));
  EXPECT_EQ(store_->get_settings().log_level, settings::LogLevel::Warn);
  // The name is accepted in upper case, but the number 6 lies outside 1 to 5 and is rejected as an
  // invalid argument.
  EXPECT_EQ(call("set_log_level", {{"level", 6}}),
            rejected("invalid args `level` for command `set_log_level`: invalid value: integer `6`, expected 1-5"));
  // A command's own error message reaches the page unchanged, with no prefix.
  EXPECT_EQ(call("set_voice_style_variant", {{"styleId", "mail"}, {"variantId", "standard"}}),
            rejected("'standard' is not one of 'mail's variants"));
}

TEST_F(SettingsDispatchTest, RecordAnswersKeepTheirMemberOrder) {
  // A canned answer with no binding, which must appear on the wire as null and not be left out.
  shortcuts_->set_binding_answer = shortcuts::BindingResponse{false, std::nullopt, "Binding with id 'x' not found in defaults"};
  EXPECT_EQ(call("change_binding", {{"id", "x"}, {"binding", "ctrl+a"}}),
            resolved(R"({"success":false,"binding":null,"error":"Binding with id 'x' not found in defaults"})"));
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "zindle_keys"}}),
            resolved(R"({"success":true,"reset_bindings":[]})"));
}

TEST_F(SettingsDispatchWithoutShortcutsTest, HotkeyCommandsNameTheMissingShortcutManager) {
  EXPECT_EQ(call("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+a"}}),
            rejected("managed state `shortcuts` for command `change_binding` is missing"));
  EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", false}}),
            rejected("managed state `shortcuts` for command `change_post_process_enabled_setting` is missing"));
  // Still on although false was requested: the call is rejected before it changes the store.
  EXPECT_TRUE(store_->get_settings().post_process_enabled);
}

}  // namespace
}  // namespace parlavo::commands::testing
