#include "framework/desktop/gtk_dialogs.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/display_support.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

using testing::run_until;

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    // The pickers keep their size in the toolkit's settings: here in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    loop_ = std::make_unique<MainLoop>();
    main_ = std::make_unique<MainThread>(*loop_);
    dialogs_ = std::make_unique<GtkDialogs>(*main_, [this] { return owner_; });
    keyboard_ = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard_, nullptr);
  }
  void TearDown() override {
    if (owner_) gtk_widget_destroy(owner_);
    if (keyboard_) XCloseDisplay(keyboard_);
  }

  // True while a window titled `title` is shown and has the keyboard focus.
  static bool is_active(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* w = windows; w; w = w->next) {
      auto* window = GTK_WINDOW(w->data);
      const char* t = gtk_window_get_title(window);
      if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_active(window)) found = true;
    }
    g_list_free(windows);
    return found;
  }
  // Waits until a window titled `title` is shown and has the keyboard focus.
  bool dialog_active(const std::string& title) {
    return run_until(*loop_, [&] { return is_active(title); });
  }

  void tap(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(keyboard_, sym);
    // Characters on the shifted level of their key need Shift held.
    const bool shifted = XkbKeycodeToKeysym(keyboard_, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(keyboard_, XKeysymToKeycode(keyboard_, XK_Shift_L), True, 0);
    XTestFakeKeyEvent(keyboard_, code, True, 0);
    XTestFakeKeyEvent(keyboard_, code, False, 0);
    if (shifted) XTestFakeKeyEvent(keyboard_, XKeysymToKeycode(keyboard_, XK_Shift_L), False, 0);
    XSync(keyboard_, False);
  }
  // ASCII only: its keysyms are the characters themselves.
  void type(const std::string& text) {
    for (const unsigned char c : text) tap(c);
  }

  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<MainThread> main_;
  std::unique_ptr<GtkDialogs> dialogs_;
  GtkWidget* owner_ = nullptr;  // the window the pickers belong to
  Display* keyboard_ = nullptr;
};

TEST_F(GtkDialogsTest, AMessageBoxAskedFromAnotherThreadWaitsForTheAnswer) {
  const struct {
    MessageBox::Buttons buttons;
    KeySym key;
    bool answer;
  } cases[] = {
      {MessageBox::Buttons::OkCancel, XK_Return, true},
      {MessageBox::Buttons::OkCancel, XK_Escape, false},
      {MessageBox::Buttons::YesNo, XK_Return, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    std::atomic<bool> done{false};
    bool answer = !c.answer;
    std::thread asker([&] {
      answer = dialogs_->message({"Parlavo", "The window did not answer.", MessageBox::Kind::Warning, c.buttons});
      done = true;
      g_main_context_wakeup(loop_->context());
    });
    ASSERT_TRUE(dialog_active("Parlavo"));
    EXPECT_FALSE(done);
    tap(c.key);
    const bool answered = run_until(*loop_, [&] { return done.load(); });
    if (!answered) tap(XK_Escape);  // lets the asker go
    asker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(GtkDialogsTest, AMessageBoxOnTheMainThreadBlocksItUntilAnswered) {
  // The box runs its own loop on the main thread (as the start-up failure
  // box does during set-up): a check on that loop answers it once it has the
  // focus.
  struct Answerer {
    std::function<void()> press_enter;
    bool answered = false;
  } answerer{[this] { tap(XK_Return); }};
  const guint check = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answerer*>(data);
        if (a->answered || !is_active("Parlavo could not start")) return G_SOURCE_CONTINUE;
        a->answered = true;
        a->press_enter();
        return G_SOURCE_CONTINUE;
      },
      &answerer);
  const bool answer = dialogs_->message({"Parlavo could not start", "The settings could not be read.",
                                         MessageBox::Kind::Error, MessageBox::Buttons::OkCancel});
  g_source_remove(check);
  EXPECT_TRUE(answerer.answered);
  EXPECT_TRUE(answer);
}

TEST_F(GtkDialogsTest, TheSavePickerOffersTheDefaultNameAndKeepsItsLastAnswer) {
  testing::TempDir dir;
  FileDialogOptions options{"Export recording", dir.path, "take.wav", {{"WAV audio", {"wav"}}}};
  EXPECT_EQ(dialogs_->last_save_result(), std::nullopt);

  std::optional<std::optional<std::filesystem::path>> chosen;
  dialogs_->save_file(options, [&](std::optional<std::filesystem::path> path) { chosen = std::move(path); });
  ASSERT_TRUE(dialog_active("Export recording"));
  tap(XK_Return);
  ASSERT_TRUE(run_until(*loop_, [&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, dir.path / "take.wav");
  EXPECT_EQ(dialogs_->last_save_result(), std::optional(std::optional(dir.path / "take.wav")));

  chosen.reset();
  dialogs_->save_file(options, [&](std::optional<std::filesystem::path> path) { chosen = std::move(path); });
  ASSERT_TRUE(dialog_active("Export recording"));
  tap(XK_Escape);
  ASSERT_TRUE(run_until(*loop_, [&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, std::nullopt);
  EXPECT_EQ(dialogs_->last_save_result(),
            std::optional<std::optional<std::filesystem::path>>(std::in_place, std::nullopt));
}

TEST_F(GtkDialogsTest, TheOpenPickerAnswersWithTheTypedFile) {
  testing::TempDir dir;
  testing::write_file(dir.path / "take.wav", "RIFF");
  std::optional<std::optional<std::filesystem::path>> chosen;
  dialogs_->pick_file({"Import recording", dir.path, "", {{"WAV audio", {"wav"}}}},
                      [&](std::optional<std::filesystem::path> path) { chosen = std::move(path); });
  ASSERT_TRUE(dialog_active("Import recording"));
  type((dir.path / "take.wav").string());  // "/" opens the location field
  tap(XK_Return);
  ASSERT_TRUE(run_until(*loop_, [&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, dir.path / "take.wav");
  EXPECT_EQ(dialogs_->last_save_result(), std::nullopt);  // only the save picker's answers are kept
}

// The shown file picker, or null.
GtkWindow* shown_picker() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
  g_list_free(windows);
  return found;
}

TEST_F(GtkDialogsTest, APickerWithoutATitleHasTheToolkitsOwnAndStaysAboveAndWithinItsWindow) {
  // The picker left larger than the main window last time, as the user saw
  // it (1096x745 on a 1280x800 screen); kept in memory, not in the user's
  // settings.
  GSettingsBackend* backend = g_settings_backend_get_default();
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend");
  g_object_unref(backend);
  GSettings* kept = g_settings_new("org.gtk.Settings.FileChooser");
  g_settings_set(kept, "window-size", "(ii)", 1096, 745);
  g_object_unref(kept);
  owner_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(owner_), "Parlavo");
  gtk_window_set_default_size(GTK_WINDOW(owner_), 640, 420);
  gtk_widget_show(owner_);
  ASSERT_TRUE(dialog_active("Parlavo"));
  testing::TempDir dir;
  const struct {
    bool save;
    std::string title;
  } cases[] = {{false, g_dgettext("gtk30", "Select a File")}, {true, g_dgettext("gtk30", "_Save")}};
  for (auto c : cases) {
    std::erase(c.title, '_');  // the button's mnemonic
    SCOPED_TRACE(c.title);
    std::optional<std::optional<std::filesystem::path>> chosen;
    auto answer = [&](std::optional<std::filesystem::path> path) { chosen = std::move(path); };
    const FileDialogOptions options{"", dir.path, c.save ? "words.csv" : "", {}};
    c.save ? dialogs_->save_file(options, answer) : dialogs_->pick_file(options, answer);
    ASSERT_TRUE(dialog_active(c.title));
    GtkWindow* picker = shown_picker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(picker), GTK_WINDOW(owner_));
    // As the X server has it, frame included where the window manager adds one.
    GdkRectangle frame{}, owner_frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(picker)), &frame);
    gdk_window_get_frame_extents(gtk_widget_get_window(owner_), &owner_frame);
    EXPECT_LE(frame.width, owner_frame.width);
    EXPECT_LE(frame.height, owner_frame.height);
    EXPECT_GT(frame.width, 200);
    tap(XK_Escape);
    ASSERT_TRUE(run_until(*loop_, [&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, std::nullopt);
  }
}

}  // namespace
}  // namespace parlavo::fw
