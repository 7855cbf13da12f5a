#pragma once
// editor/motion/: what moves in the window between edits. animations.cpp holds the frame's movers
// (wire spring, card turn, glows, robot, particles, stars); audio.cpp the audio displays' state
// (spectrum bands, meters' peaks, sonogram rows, breath) read from the plug-in's feeds through
// the controller; analyser.h the spectrum analyser; motion.h (this file) the pure rules behind the
// playhead, the vowel sequencer and the wire. It may use the editor object, the theme, the
// robot's and stars' tables (paint/robot_and_stars.h), the engine and the sound state's
// interface; it records nothing on a canvas and touches no GPU object.
//
// The rules behind the editor's playhead, vowel sequencer and wire queries, as pure functions of
// the values and timing they read: editor::Editor's `playheadBeats`, `vowelStepsOn`,
// `steppedVowel` and `wireBendAtRest` call them with its own state.

#include <cstdint>

#include "engine/modulation.h"
#include "sound/editor_controller.h"
#include "sound/state_format.h"
#include "tarn/ui/types.h"

namespace editor::motion {

// Beats in a bar as the playhead and the sequencer read the host's: positive and finite, else 4.
double barBeats(double beatsPerBar);

// The heard position within the bar in beats, in [0, bar): beat - transport beat wrapped into the
// bar. 0 where rounding would reach the bar's end (a tiny negative distance) or the timing holds no
// usable number.
double playheadBeats(const HeardTiming& timing);

// Whether the vowel step sequencer sounds in a bar of `beatsPerBar` beats: Vowel Steps Bypass is
// off and one of the steps looked at holds a vowel (A to U). Of a bar of L steps the sequencer
// looks back from step 0 over at most 32: steps 0, L - 1, L - 2, ...; step s reads slot s mod 16 of
// the pattern. With at most 32 steps: some step of the bar holds a vowel.
bool vowelStepsOn(const formant::state::Values& values, double beatsPerBar);

// The sequencer's vowel at the heard position: empty (vowels 0, progress 1, octaves 0) while
// bypassed or when none of the bar's first min(steps, 16) slots holds a vowel; without timing
// (null) at position 0 with no glide. The glide is Vowel Glide quarter beats, at least 5 ms.
formant::engine::VowelStep steppedVowel(const formant::state::Values& values,
                                        const HeardTiming* timing);

// Where the middle control point of a wire from `socket` to `end` hangs at rest: below the chord's
// middle by 2 sqrt(3 L (0.07 L + 36 min(L / 300, 1)) / 8) (0.5 + 0.5 |dx| / L), L the chord's
// length (a level wire sags twice as far as a hanging one; no sag when L is 0).
tarn::ui::Point wireBendAtRest(tarn::ui::Point socket, tarn::ui::Point end);

}  // namespace editor::motion
