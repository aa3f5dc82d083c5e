#pragma once
// Opens addresses, files and folders in the user's default applications
// through GIO, which starts the handler the desktop names for the address's
// scheme or the file's type with the address as one argument: no shell and
// no command line built from strings. The handler gets the user's own XDG
// folders where a development start gave Parlavo folders of its own. Revealing a file asks the desktop's
// file manager over D-Bus to show it selected, and opens the folder holding
// it when no file manager answers.

#include "framework/services/opener.hpp"

namespace parlavo::fw {

class GioLauncher : public Launcher {
 public:
  Status open_uri(const std::string& uri) override;
  Status open_path(const std::filesystem::path& path) override;
  Status reveal(const std::filesystem::path& path) override;
};

}  // namespace parlavo::fw
