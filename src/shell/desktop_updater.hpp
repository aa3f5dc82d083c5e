#pragma once
// The updater of a normal start: the service's release manifests, the
// build's signing key, this installation's folder, and the windows, notices
// and running marker it reports to.

#include <memory>

#include "shell/desktop_parts.hpp"

namespace parlavo::shell {

std::shared_ptr<updater::Updater> make_desktop_updater(std::shared_ptr<DesktopParts> parts);

}  // namespace parlavo::shell
