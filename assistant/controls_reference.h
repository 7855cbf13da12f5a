#pragma once
// The controls reference: the text from which the model learns every control a sound sets (how
// values are written; the controls section by section with range, default and what each does;
// which modulation depths exist). `formant::mcp::Server::controls()` writes it; the tool
// "quenz_controls" returns it and the assistant's system text embeds it.
//
// Ranges and defaults come from the parameter table and `formatParam`, so they read exactly as the
// editor shows values, and every text written here reads back through the value readers of
// assistant/control_names.h. The prose is fixed; the text is the same on every call and in every
// locale.

#include <string>
#include <vector>

#include "engine/params.h"

namespace formant::mcp {

// One section of the reference.
struct Section {
  std::string name;                       // "Filter"
  std::string blurb;                      // one line on what the section is
  std::vector<params::ParamId> controls;  // in reference order
  bool lfoDepths = false;                 // a line of the LFO depths follows the controls
  bool envDepths = false;                 // a line of the Env depths follows the controls
};

// The six sections: Filter, Formant, Repeat, LFO, Envelope, Output. [thread-safe] Made on first
// use and kept until the program ends.
const std::vector<Section>& sections();

// A control's range: every choice's name joined by ", " ("LP, HP, BP"; Repeat Rate without "T"),
// else the minimum's and the maximum's texts joined by " to " ("20 Hz to 20.00 kHz").
std::string rangeOf(const params::ParamDef& def);

// What control `id` does, one fixed sentence or two; empty for a parameter the reference does
// not list.
const char* descriptionOf(params::ParamId id);

}  // namespace formant::mcp
