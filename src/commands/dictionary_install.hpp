#pragma once
// The dictionary's managed state and its command rows.

#include <memory>

#include "dictionary/dictionary_state.hpp"
#include "dictionary/sweep.hpp"
#include "framework/core/app.hpp"

namespace parlavo::commands {

// Builds the dictionary state over the managed settings store, account and
// history (each may be absent) and manages it; none without a settings
// store.
std::shared_ptr<dictionary::DictionaryState> start_dictionary(fw::App& app);

// Starts the timed sweep over the dictionary state (first tick after 90 s)
// and manages its owner, so that it runs for the life of the application.
std::shared_ptr<dictionary::dictionary_sweep::Sweep> start_dictionary_sweep(
    fw::App& app, std::shared_ptr<dictionary::DictionaryState> state);

}  // namespace parlavo::commands
