/*
 * Shows message boxes and file pickers on the GTK thread and carries their answers back. message
 * either runs a nested GTK loop or, from another thread, posts the dialog and sleeps until the
 * response handler fills a shared answer. pick_file and save_file both go through choose, which
 * returns without waiting; the chooser's response handler later stores a save result, destroys the
 * window and calls done. last_save_ is written on the main thread and may be read from others, so
 * mutex_ guards it.
 */
#include "framework/desktop/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>

namespace parlavo::fw {

namespace {

GtkMessageType message_type(MessageBox::Kind kind) {
  switch (kind) {
    case MessageBox::Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageBox::Kind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageBox::Kind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

GtkWidget* build_message(const MessageBox& box) {
  const auto buttons = box.buttons == MessageBox::Buttons::Ok         ? GTK_BUTTONS_OK
                       : box.buttons == MessageBox::Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                      : GTK_BUTTONS_YES_NO;
  // The text goes through "%s" so that a percent sign in it is not read as a format directive.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(box.kind), buttons, "%s", box.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Enter answers with the first button (OK or Yes), Escape with no.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  box.buttons == MessageBox::Buttons::YesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  return dialog;
}

// Cancel, No and closing the window give other response codes, so they count as a refusal.
bool accepted(int response) { return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES; }

std::string upper(std::string text) {
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The toolkit's own words, in the toolkit's language: its title for a file
// picker, its button labels.
const char* toolkit_text(const char* text) { return g_dgettext("gtk30", text); }

// GTK labels mark the shortcut letter with an underscore, which a window title would show
// literally: "_Save" becomes "Save".
std::string without_mnemonic(std::string text) {
  std::erase(text, '_');
  return text;
}

// Shown above `owner` and no larger than it. The picker keeps the size it
// was last left at, and without a limit it takes most of the screen.
void belong_to(GtkWindow* picker, GtkWidget* owner) {
  // An owner that is not on screen has no useful position or size, so the picker then stays
  // independent and unlimited.
  if (!owner || !gtk_widget_get_mapped(owner)) return;
  gtk_window_set_transient_for(picker, GTK_WINDOW(owner));
  gtk_window_set_position(picker, GTK_WIN_POS_CENTER_ON_PARENT);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(owner), &width, &height);
  GdkGeometry limit{};
  limit.max_width = width;
  limit.max_height = height;
  gtk_window_set_geometry_hints(picker, nullptr, &limit, GDK_HINT_MAX_SIZE);
  int wanted_width = 0, wanted_height = 0;
  gtk_window_get_default_size(picker, &wanted_width, &wanted_height);
  // Shrinks only the side that is too large: a 1200x500 default over an 800x600 owner becomes
  // 800x500. An unset default is -1 and passes through std::min unchanged.
  if (wanted_width > width || wanted_height > height)
    gtk_window_set_default_size(picker, std::min(wanted_width, width), std::min(wanted_height, height));
}

// What the response handler needs after choose has returned. It is allocated when the picker opens
// and freed by the handler; owner is used there without a lifetime check, so the backend must
// outlive an open picker.
struct Picking {
  GtkWidget* chooser;
  bool save;
  PathChosen done;
  GtkDialogs* owner;
};

}  // namespace

bool GtkDialogs::message(const MessageBox& box) {
  // The main thread cannot wait on the condition variable below, because the dialog needs that
  // same thread to be answered. gtk_dialog_run keeps dispatching events until there is a response,
  // so other handlers can run before this call returns.
  if (main_.is_current()) {
    GtkWidget* dialog = build_message(box);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return accepted(response);
  }
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> value;
  };
  // Shared ownership lets the posted task and the signal handler use the answer independently of
  // this stack frame.
  auto answer = std::make_shared<Answer>();
  auto settle = [answer](bool value) {
    std::lock_guard lock(answer->mutex);
    answer->value = value;
    answer->cv.notify_all();
  };
  const bool posted = main_.post([box, answer, settle] {
    GtkWidget* dialog = build_message(box);
    // A C signal handler carries one pointer, so the callback goes on the heap. The signal
    // connection owns it, and its destroy notifier deletes it when the dialog's destruction drops
    // the handler.
    auto* held = new std::function<void(bool)>(settle);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          (*static_cast<std::function<void(bool)>*>(data))(accepted(response));
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  if (!posted) return false;
  std::unique_lock lock(answer->mutex);
  // The predicate is checked before sleeping, so an answer given before this thread gets here is
  // not lost.
  answer->cv.wait(lock, [&] { return answer->value.has_value(); });
  return *answer->value;
}

void GtkDialogs::pick_file(FileDialogOptions options, PathChosen done) {
  choose(false, std::move(options), std::move(done));
}

void GtkDialogs::save_file(FileDialogOptions options, PathChosen done) {
  choose(true, std::move(options), std::move(done));
}

// The outer optional is empty until a save picker has been answered; an inner empty one means that
// the last one gave no path. Open pickers leave the value alone.
std::optional<std::optional<std::filesystem::path>> GtkDialogs::last_save_result() const {
  std::lock_guard lock(mutex_);
  return last_save_;
}

void GtkDialogs::choose(bool save, FileDialogOptions options, PathChosen done) {
  // Runs inline on the main thread, otherwise queued. The lambda is mutable so that done can be
  // moved on into Picking.
  main_.invoke([this, save, options = std::move(options), done = std::move(done)]() mutable {
    const auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = save ? "_Save" : "_Open";
    // Without a title of the caller's the window would be "Untitled".
    const std::string title = !options.title.empty() ? options.title
                              : save                 ? without_mnemonic(toolkit_text(accept))
                                                     : toolkit_text("Select a File");
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, toolkit_text("_Cancel"),
                                                     GTK_RESPONSE_CANCEL, toolkit_text(accept), GTK_RESPONSE_ACCEPT,
                                                     nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // Realised first: the picker then applies the size it was last left at,
    // which the owner's limit bounds.
    gtk_widget_realize(chooser);
    // owner_ is asked here, on the main thread, because the window may differ from one picker to
    // the next.
    belong_to(GTK_WINDOW(chooser), owner_ ? owner_() : nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    if (options.directory) gtk_file_chooser_set_current_folder(file_chooser, options.directory->c_str());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
      if (!options.default_name.empty()) gtk_file_chooser_set_current_name(file_chooser, options.default_name.c_str());
    }
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      // Both letter cases, so that upper-case file names show too.
      for (const auto& ext : filter.extensions) {
        // An extension given as "Png" adds "*.png" and "*.PNG".
        gtk_file_filter_add_pattern(f, ("*." + lower(ext)).c_str());
        gtk_file_filter_add_pattern(f, ("*." + upper(ext)).c_str());
      }
      gtk_file_chooser_add_filter(file_chooser, f);
    }
    auto* picking = new Picking{chooser, save, std::move(done), this};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                       // Takes ownership back, so Picking is freed when the handler ends.
                       // Destroying the chooser below keeps a second response from reaching the
                       // freed pointer.
                       std::unique_ptr<Picking> p(static_cast<Picking*>(data));
                       std::optional<std::filesystem::path> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           chosen = std::filesystem::path(name);
                           g_free(name);
                         }
                       }
                       // Stored before done runs, so done can already look the result up. The lock
                       // ends with this block; holding it during done would deadlock a callback
                       // that calls last_save_result.
                       if (p->save) {
                         std::lock_guard lock(p->owner->mutex_);
                         p->owner->last_save_ = chosen;
                       }
                       gtk_widget_destroy(p->chooser);
                       // Runs after the window is gone. Cancelling or closing the picker arrives
                       // here as an empty optional.
                       if (p->done) p->done(std::move(chosen));
                     }),
                     picking);
    gtk_window_present(GTK_WINDOW(chooser));
  });
}

}  // namespace parlavo::fw
