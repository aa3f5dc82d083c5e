#pragma once
// The parts of the core the page host adds on request: the dictation
// history in the data folder (its recordings served through the bridge's
// asset addresses, the save dialog answering into an exports folder), and
// the account on a given service with a browser the test drives.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/app.hpp"
#include "framework/testbridge/bridge_host.hpp"
#include "runtime/error.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::pagehost {

class HostHistory;

// history.db and recordings/ in `data_dir`; a save dialog answers
// `data_dir`/exports/<the default name>.
Result<std::shared_ptr<HostHistory>> attach_history(fw::App& app, fw::BridgeHost& bridge,
                                                    const std::filesystem::path& data_dir,
                                                    std::shared_ptr<settings::SettingsStore> store);

// Stores dictations as the pipeline would, each at its own time:
// [{timestamp, raw, polished?, app?, duration_ms?, recording? (a WAV file
// copied into recordings/), reverted?}]. Every one is announced as added.
Status add_dictations(HostHistory& history, const nlohmann::json& dictations);

// The account at `service_base` (the fake service), its session kept in
// memory. The browser is the test: every address the core opens is printed
// on standard output as {"open": "<address>"}.
Status attach_account(fw::App& app, const std::string& service_base, Executor& executor,
                      std::shared_ptr<settings::SettingsStore> store);

// The updater on the releases at `release_base` (the fake), with the app's
// key and version, installing over a stand-in installation folder
// `data_dir`/install and restarting into the new program as the app does:
// the new program takes this process over, after `before_restart` (which
// lets the pages have what was sent to them).
Status attach_updater(fw::App& app, const std::string& release_base, const std::filesystem::path& data_dir,
                      std::shared_ptr<Executor> executor, std::function<void()> before_restart);

}  // namespace parlavo::pagehost
