#pragma once
// Carries one parameter value into the effect engine. Called on the audio thread while
// processing, and on the main thread only while the engine is not processing. An id that names
// no parameter does nothing.

#include "engine/engine.h"
#include "engine/params.h"

namespace formant::params {

void applyParam(engine::Engine& engine, ParamId id, double value);

}  // namespace formant::params
