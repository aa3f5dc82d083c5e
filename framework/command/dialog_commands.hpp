#pragma once
// The dialog commands pages call: the open and save pickers and the message,
// ask and confirm boxes, on the dialog service's backend. The page waits for
// the answer; the main loop keeps running while a dialog is open.
//
//   plugin:dialog|save, open   {title?, defaultPath?, filters?: [{name, extensions}]}
//                              → the chosen path, or null when cancelled
//   plugin:dialog|message      {message, title?, kind?: "info"|"warning"|"error"} → true (OK)
//   plugin:dialog|ask          same → true for Yes, false for No
//   plugin:dialog|confirm      same → true for OK, false for Cancel

#include "framework/command/args.hpp"
#include "framework/command/router.hpp"
#include "framework/services/interfaces.hpp"

namespace parlavo::fw {

class App;

// A filter as pages send it: {"name": "WAV recording", "extensions": ["wav"]}.
void from_json(const nlohmann::json& json, FileFilter& filter);

// A `defaultPath` with a folder part opens the picker in that folder with the
// rest as the proposed name; an existing folder is only where it opens; a
// bare name is only the proposed name.
Result<FileDialogOptions> decode_file_dialog_options(const Args& args);
Result<MessageBox> decode_message_box(const Args& args, MessageBox::Buttons buttons, std::string default_title);

void add_dialog_commands(App& app, FrameworkCommands& out);

}  // namespace parlavo::fw
