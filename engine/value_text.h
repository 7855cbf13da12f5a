#pragma once
// Value texts: the one place where parameter values become text and typed text becomes values,
// for the host, the editor and the assistant alike.
//
// Numbers are written with '.' as decimal point whatever the process locale; typed numbers accept
// '.' or ','. Every function is pure apart from reading the current locale, allocates nothing and
// may be called from any thread, the audio thread included.

#include <cstddef>

#include "engine/params.h"

namespace formant::params {

// Writes the display text of `value` (with its unit) into `buffer`: at most `size` bytes including
// the NUL, longer texts cut at size - 1 bytes; size 0 writes nothing. `triplet` is whether Repeat
// Triplet is on; only Repeat Rate reads it. An id that names no parameter is shown as a
// percentage. Returns the number of bytes written before the NUL. 16 bytes hold every text of an
// in-range value.
int formatParam(ParamId id, double value, char* buffer, std::size_t size, bool triplet);

// The number alone, without its unit, as a typed-value field is pre-filled: Cutoff in Hz, Env
// Release in ms, percentages times 100, counts as whole numbers. Named values come out as
// formatParam writes them. Same buffer rules and result.
int formatParamNumber(ParamId id, double value, char* buffer, std::size_t size, bool triplet);

// "632 Hz" below 1 kHz, else "10.02 kHz". Same buffer rules and result.
int formatHz(double hz, char* buffer, std::size_t size);

// Reads text typed for parameter `id` into `*out` (clamped to the range, rounded when stepped).
// Accepts the names formatParam writes (any case, as prefixes of the text), numbers with '.' or
// ',', "k" after hertz, "s" after the release time and ignores a trailing unit otherwise. False
// when the id names no parameter or nothing readable was found; `*out` is then not to be used.
// With `triplet` off a Repeat Rate written with "T" is refused.
bool parseParam(ParamId id, const char* text, double* out, bool triplet);

// Reads text as parseParam does, but leaves the value as the text asks for it: neither clamped to
// the range nor rounded. For a caller that refuses a value outside the range rather than use the
// nearest one. Names and switch words read as parseParam reads them.
bool parseParamUnclamped(ParamId id, const char* text, double* out, bool triplet);

}  // namespace formant::params
