// Text against its peers, in one run (run by hand: build/out/text_bench):
// - shapeLine of the editor's labels (UI font) against hb_shape of them with one reused buffer:
//   warm (the font's run cache filled) and cold (a new glyph source for every pass over them);
// - layoutText of the 550-byte help paragraph at widths 200, 400 and 800 against one hb_shape of
//   it, warm and cold;
// - place of printable ASCII at size 40, range 6 (the atlas cleared before every pass) against
//   FreeType's SDF renderer with spread 6, in each of the three fonts.
// Each runs five times; after the usual table the program prints, from the fastest runs, the
// ratios the goals are set in.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "assets/fonts.h"
#include "bench/text/editor_labels.h"
#include "tarn/ui/font_source.h"
#include "tarn/ui/text.h"

namespace {

using namespace tarn::ui;

// Sets the size for the labels and the help paragraph. HarfBuzz shapes in font units, so the size
// plays no part on its side.
constexpr float kLabelSize = 13;
// The index is shared: load, kFontNames, the DenseRange(0, 2) arguments and the last loop in main
// all count fonts in this order, so a change here has to be made in each of them.
const std::span<const uint8_t> kFonts[] = {formant::kUiFont, formant::kTitleFont,
                                           formant::kLogoFont};
const char* const kFontNames[] = {"DejaVuSans", "Quicksand-Bold", "LeagueSpartan-Bold"};

// With no atlas given, the font gets one of its own. PlaceOurs passes one in so that it can clear
// the atlas its font draws into. A font that fails to load ends the program with status 1.
BitmapFont load(int which, std::shared_ptr<GlyphAtlas> atlas = nullptr) {
  FontOptions options;  // size 40, range 6
  options.atlas = atlas ? std::move(atlas) : std::make_shared<GlyphAtlas>(64);
  std::string error;
  auto font = loadFont(kFonts[which], options, &error);
  if (!font) {
    std::fprintf(stderr, "text_bench: %s\n", error.c_str());
    std::exit(1);
  }
  return *font;
}

// The same font with a new glyph source: empty run and placement caches.
BitmapFont fresh(const BitmapFont& font) {
  BitmapFont copy = font;
  // Only the copy's source is replaced, so the caller's font keeps its filled caches and can be
  // copied again for the next pass.
  copy.source = detail::freshSource(*font.source);
  return copy;
}

// Holds what hb_shape needs for one font, built once so that setup stays out of the timings. The
// blob refers to the caller's bytes without copying them, so they must outlive this object.
struct HarfBuzz {
  explicit HarfBuzz(std::span<const uint8_t> bytes) {
    blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face = hb_face_create(blob, 0);
    font = hb_font_create(face);
    const int upem = int(hb_face_get_upem(face));
    // One unit of scale per font design unit: positions come out unscaled.
    hb_font_set_scale(font, upem, upem);
    buffer = hb_buffer_create();
  }
  ~HarfBuzz() {
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  // Returns the glyph count, which gives callers a result to keep alive. Clearing the buffer also
  // drops its direction, script and language, so they are guessed again for every text before
  // hb_shape, which needs a direction.
  unsigned shape(std::string_view text) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    return hb_buffer_get_length(buffer);
  }
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
  hb_buffer_t* buffer;
};

// One iteration of a label benchmark is a pass over all the labels; main divides by this count to
// get the time per label.
const size_t kLabels = bench::kEditorLabels.size();

void LabelsHarfBuzz(benchmark::State& state) {
  HarfBuzz hb(formant::kUiFont);
  for (auto _ : state)
    for (const char* label : bench::kEditorLabels) benchmark::DoNotOptimize(hb.shape(label));
  state.SetItemsProcessed(int64_t(state.iterations() * kLabels));
}

void LabelsWarm(benchmark::State& state) {
  const BitmapFont font = load(0);
  TextStyle style;
  style.size = kLabelSize;
  TextLine line;
  // An untimed pass fills the run cache, so even the first timed iteration is warm.
  for (const char* label : bench::kEditorLabels) shapeLine(label, font, style, line);
  for (auto _ : state)
    for (const char* label : bench::kEditorLabels) {
      shapeLine(label, font, style, line);
      benchmark::DoNotOptimize(line.width);
    }
  state.SetItemsProcessed(int64_t(state.iterations() * kLabels));
}

void LabelsCold(benchmark::State& state) {
  const BitmapFont font = load(0);
  TextStyle style;
  style.size = kLabelSize;
  TextLine line;
  for (const char* label : bench::kEditorLabels) shapeLine(label, font, style, line);
  for (auto _ : state) {
    // Made inside the timed loop, so creating and destroying the source count towards the cold
    // figure. The source lasts for one pass: a label that comes twice, such as "Limiter", can find
    // its run cached the second time.
    const BitmapFont cold = fresh(font);
    for (const char* label : bench::kEditorLabels) {
      shapeLine(label, cold, style, line);
      benchmark::DoNotOptimize(line.width);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kLabels));
}

// Shapes the paragraph as a single run with no line breaking. No width is involved, so this one
// figure is the peer of all three layout widths.
void LayoutHarfBuzz(benchmark::State& state) {
  HarfBuzz hb(formant::kUiFont);
  for (auto _ : state) benchmark::DoNotOptimize(hb.shape(bench::kHelpParagraph));
}

TextOptions layoutOptions(benchmark::State& state) {
  TextOptions options;
  // The width comes from the registered argument, so a benchmark that calls this must be
  // registered with Arg: Arg(200) gives a width of 200.
  options.width = float(state.range(0));
  options.size = kLabelSize;
  return options;
}

void LayoutWarm(benchmark::State& state) {
  const BitmapFont font = load(0);
  const TextOptions options = layoutOptions(state);
  benchmark::DoNotOptimize(layoutText(bench::kHelpParagraph, font, options));
  for (auto _ : state) benchmark::DoNotOptimize(layoutText(bench::kHelpParagraph, font, options));
}

void LayoutCold(benchmark::State& state) {
  const BitmapFont font = load(0);
  const TextOptions options = layoutOptions(state);
  benchmark::DoNotOptimize(layoutText(bench::kHelpParagraph, font, options));
  for (auto _ : state) {
    // As in LabelsCold, making the new source is part of the measured time.
    const BitmapFont cold = fresh(font);
    benchmark::DoNotOptimize(layoutText(bench::kHelpParagraph, cold, options));
  }
}

// The glyph keys of printable ASCII in a font.
std::vector<uint32_t> asciiGlyphs(const BitmapFont& font) {
  std::vector<uint32_t> keys;
  std::vector<ShapedGlyph> shaped;
  // Runs from '!' to '~', 94 characters. Space is left out because it has nothing to draw.
  for (char c = 0x21; c < 0x7F; ++c) {
    const std::string s(1, c);
    // Emptied for each character, so that shaped[0] below belongs to this one. A character that
    // yields no glyph adds no key.
    shaped.clear();
    font.source->shape(s, 0, 1, false, shaped);
    if (!shaped.empty()) keys.push_back(shaped[0].glyph);
  }
  return keys;
}

void PlaceOurs(benchmark::State& state) {
  const auto atlas = std::make_shared<GlyphAtlas>(64);
  const BitmapFont font = load(int(state.range(0)), atlas);
  const std::vector<uint32_t> keys = asciiGlyphs(font);
  for (auto _ : state) {
    // The clearing is timed along with the placing.
    atlas->clear();  // every glyph is rasterised again
    for (uint32_t key : keys) benchmark::DoNotOptimize(font.source->place(key));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * keys.size()));
  state.SetLabel(kFontNames[state.range(0)]);
}

void PlaceFreeTypeSdf(benchmark::State& state) {
  const auto bytes = kFonts[state.range(0)];
  FT_Library library;
  FT_Face face;
  FT_Init_FreeType(&library);
  // Matches the range of 6 that load leaves in its options, so both sides compute distances
  // equally far from the outline.
  FT_Int spread = 6;
  FT_Property_Set(library, "sdf", "spread", &spread);
  FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face);
  // Sizes are in 64ths of a point: 40 * 64 is 40 points, and at 72 dpi a point is a pixel, so the
  // em is 40 pixels. The zero width means the same as the height.
  FT_Set_Char_Size(face, 0, 40 * 64, 72, 72);
  std::vector<FT_UInt> glyphs;
  // Character lookup is done before the timing, as asciiGlyphs does for the other side.
  for (char c = 0x21; c < 0x7F; ++c) glyphs.push_back(FT_Get_Char_Index(face, FT_ULong(c)));
  for (auto _ : state)
    for (FT_UInt glyph : glyphs) {
      // Rendering turns the slot's outline into a bitmap, so the glyph must be loaded again each
      // time. Refusing embedded bitmaps keeps an outline in the slot, which is what the "sdf"
      // module, whose spread was set above, works from.
      FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  state.SetItemsProcessed(int64_t(state.iterations() * glyphs.size()));
  state.SetLabel(kFontNames[state.range(0)]);
  // The face goes first, because closing the library also destroys the faces still open in it.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

double fastest(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}
// Adds an aggregate row called "min" over the five repetitions; SummaryReporter looks for that
// exact name.
#define TEXT_BENCHMARK(name) \
  BENCHMARK(name)->Repetitions(5)->ComputeStatistics("min", fastest)

TEXT_BENCHMARK(LabelsHarfBuzz)->Unit(benchmark::kMicrosecond);
TEXT_BENCHMARK(LabelsWarm)->Unit(benchmark::kMicrosecond);
TEXT_BENCHMARK(LabelsCold)->Unit(benchmark::kMicrosecond);
TEXT_BENCHMARK(LayoutHarfBuzz)->Unit(benchmark::kMicrosecond);
TEXT_BENCHMARK(LayoutWarm)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);
TEXT_BENCHMARK(LayoutCold)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);
// Registers arguments 0, 1 and 2, the font indices, which main looks up as "PlaceOurs/0" and so
// on.
TEXT_BENCHMARK(PlaceOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
TEXT_BENCHMARK(PlaceFreeTypeSdf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Prints the usual table and keeps each benchmark's fastest run (seconds per iteration): on a
// shared machine the fastest of several repetitions is the steadiest figure.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      // Mean, median and deviation rows are dropped. A deviation is usually far smaller than any
      // run and would otherwise be kept as the fastest time.
      if (run.run_type != Run::RT_Iteration && !fastest) continue;
      // The adjusted time is in the benchmark's own unit, so dividing by the units in a second
      // gives seconds: 12 us / 1e6 = 0.000012 s.
      const double t = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // The key is built from function and argument alone, such as "LayoutWarm/200", without the
      // repetition suffix of the full name.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      auto [it, added] = seconds.emplace(name, t);
      if (!added) it->second = std::min(it->second, t);
    }
  }
  // Gives 0 for a benchmark that did not run, for example one left out by a filter; the printing
  // code takes 0 as no figure.
  double get(const std::string& name) const {
    auto it = seconds.find(name);
    return it == seconds.end() ? 0 : it->second;
  }
  std::map<std::string, double> seconds;
};

// Takes seconds and prints microseconds: 1e-7 against 5e-7 prints 0.10 us, 0.50 us and ratio
// 0.200, so lower is better. The goal is only printed beside it, not checked.
void ratio(const char* what, double ours, double peer, const char* goal) {
  if (ours <= 0 || peer <= 0) return;
  std::printf("  %-34s %10.2f us %10.2f us   ratio %6.3f   goal %s\n", what, ours * 1e6,
              peer * 1e6, ours / peer, goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  benchmark::Shutdown();

  const double labels = double(kLabels);
  std::printf("\nper label (ours, hb_shape):\n");
  ratio("shapeLine warm", r.get("LabelsWarm") / labels, r.get("LabelsHarfBuzz") / labels,
        "<= 0.2");
  ratio("shapeLine cold (new source)", r.get("LabelsCold") / labels,
        r.get("LabelsHarfBuzz") / labels, "<= 1.5");
  std::printf("layoutText of %zu bytes (ours, one hb_shape of it):\n",
              bench::kHelpParagraph.size());
  // These must be the widths registered for LayoutWarm and LayoutCold; a width with no figure
  // prints no row.
  for (const char* width : {"200", "400", "800"}) {
    const std::string warm = std::string("layoutText warm, width ") + width;
    const std::string cold = std::string("layoutText cold, width ") + width;
    ratio(warm.c_str(), r.get(std::string("LayoutWarm/") + width), r.get("LayoutHarfBuzz"),
          "<= 0.5");
    ratio(cold.c_str(), r.get(std::string("LayoutCold/") + width), r.get("LayoutHarfBuzz"),
          "<= 3");
  }
  std::printf("place of printable ASCII, size 40, range 6 (ours, FreeType SDF):\n");
  for (int font = 0; font < 3; ++font) {
    const std::string arg = "/" + std::to_string(font);
    // These are times for a whole glyph set, and the quotient is the other way up from ratio: 2 ms
    // against 8 ms prints x4.00, so higher is better.
    const double ours = r.get("PlaceOurs" + arg), theirs = r.get("PlaceFreeTypeSdf" + arg);
    if (ours > 0 && theirs > 0)
      std::printf("  %-20s %8.3f ms %8.3f ms   throughput x%.2f   goal >= 3\n", kFontNames[font],
                  ours * 1e3, theirs * 1e3, theirs / ours);
  }
  return 0;
}
