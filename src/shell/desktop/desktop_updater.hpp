#pragma once
// The updater of a normal start: the service's release manifests, the
// build's signing key, this installation's folder, and the windows, notices
// and running marker it reports to.

#include <memory>

#include "shell/desktop/desktop_parts.hpp"

namespace parlavo::shell {

std::shared_ptr<updater::Updater> make_desktop_updater(const DesktopParts& parts);

}  // namespace parlavo::shell
