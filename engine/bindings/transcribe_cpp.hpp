#pragma once

// The binding layer over the engine library: owned values, one error type,
// the per-model lock and stream-active flag, and the engine's log routed to
// the program's log.

#include "engine/bindings/error.hpp"
#include "engine/bindings/library.hpp"
#include "engine/bindings/model.hpp"
#include "engine/bindings/types.hpp"
