#pragma once
// Internal to tarn_ui, for its tests and benchmarks: a look behind a loaded font's glyph source.
//
// [main-thread] like the sources themselves.

#include <memory>

#include "tarn/ui/glyph_atlas.h"

namespace tarn::ui::detail {

// A new source over the same faces, atlas, size and range as `source`, with empty caches (what a
// font's source is on its first use); null when `source` is not a loaded font's.
std::shared_ptr<const GlyphSource> freshSource(const GlyphSource& source);

// The number of faces of a loaded font's source; 0 for any other source.
size_t faceCount(const GlyphSource& source);

}  // namespace tarn::ui::detail
