#pragma once
// editor::Editor: the plug-in's editor window contents. This is the least the plug-in shell and the
// window need until the editor itself is built: construction against its controller, the tick, the
// design overlay switch, the value fields the host's menu asks about, the view size, the design
// canvas geometry, the release of the process-wide fonts, and the process-wide theme and display
// choices. [main-thread] throughout.
//
// The design canvas is 706 x 830 design units, scaled uniformly to fit the view (points) and
// centred in it; scale 1.2 is "100 %", an 847 x 996 view.

#include <string>
#include <string_view>
#include <vector>

#include "editor/theme.h"
#include "tarn/ui/types.h"

namespace editor {

class EditorController;

class Editor {
 public:
  static constexpr float kDesignWidth = 706;
  static constexpr float kDesignHeight = 830;
  static constexpr float kMinScale = 0.7710843f;  // a 544 x 640 view
  static constexpr float kMaxScale = 2.4f;        // 1694 x 1992
  static constexpr float kDefaultScale = 1.2f;    // 847 x 996, "100 %"

  // Where the design sits in a view: design point p shows at p x scale + (x, y), in points.
  struct Fit {
    float scale = kDefaultScale;
    float x = 0, y = 0;
  };
  struct Size {
    float width = 0, height = 0;  // points
  };
  struct Point {
    float x = 0, y = 0;
  };

  explicit Editor(EditorController& controller);
  // Tells the controller that no camera pictures are wanted any more.
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The 15 ms tick: whether a repaint is wanted.
  bool tick();
  // Whether anything still animates.
  bool moving() const;
  // Set by the plug-in after every tick: the window's own frame clock drives the frames.
  bool displayLinkDrives = false;

  // The design overlay (outlines and positions of the layout areas and labels); a change asks for
  // a repaint.
  void setOverlay(bool on);
  bool overlay() const { return overlay_; }

  // Whether a value field can be typed for the parameter at that kParams index: every parameter
  // but Vowel, Vowel Steps and Vowel Step Octaves.
  bool typesValue(int index) const;
  // Opens the value field of the dial right-clicked last; whether it opened (never, until the
  // editor has value fields).
  bool typeValue(int index);

  // The window tells the editor its size in points: stored, with a repaint, when both sides are
  // positive and the pair changed.
  void setViewSize(float width, float height);
  Size viewSize() const { return view_; }

  // The live theme preview's step (see ThemeWatch): at most every 250 ms; when it applied the
  // files, asks for a new layout and a repaint.
  void followTheme(long long now);

  // Frees the process-wide fonts; safe when none are loaded and when called twice.
  static void releaseFont();

  // ---- Design canvas geometry (static) ----------------------------------------------------------
  // The largest scale at which the design fits a view of w x h points (top and bottom view margins
  // kept free when the view is taller than both), centred; scale 1.2 with no offset for a side that
  // is not positive and finite.
  static Fit fitView(float width, float height);
  // The design point under view point (x, y) of a w x h view.
  static Point layoutPoint(float width, float height, float x, float y);
  // The view size of a scale: the scale clamped to [kMinScale, kMaxScale] (1.2 when not finite),
  // round(706 s) x round(830 s).
  static Size viewSizeAt(float scale);
  // The allowed view size nearest a proposed w x h, given the current (or base) size: the
  // proposal itself, rounded, when some allowed scale gives it within half a point; otherwise the
  // size of the scale of the side that changed more (the smaller side ratio without a base).
  static Size adjustViewSize(float width, float height, float currentWidth, float currentHeight);
  // Bands above and below the design; a negative or non-finite value is 0.
  static void setViewMargin(float top, float bottom);

  // ---- Themes and display choices, process-wide (static) ----------------------------------------
  // Shared by every editor of the process; editors notice changes by the revisions on their tick.
  static constexpr int kThemeCount = kBuiltInThemeCount;

  // Applies one theme text over the theme globals: every line it can read is written, everything
  // else is left as it was and reported, then the derived layout is recomputed and checked. The
  // messages in order, each a plain sentence ("line 26: kCard isn't a colour: hsla(1, 2)"); none
  // when the text set every key and every check passed.
  static std::vector<std::string> applyTheme(std::string_view text);
  // Applies the base text, then built-in theme `index`'s own text (0 for an index outside 0 to 5),
  // drops their messages, makes it the current theme and counts the theme revision up.
  static void useTheme(int index);
  // The built-in theme whose name equals `name` ignoring ASCII case; -1 when none.
  static int themeNamed(std::string_view name);
  // The name of built-in theme 0 to 5, "" otherwise.
  static const char* themeName(int index);
  static int defaultTheme();  // Umbra
  static int currentTheme();
  static int themeRevision();
  // The settings menu lists the default theme first, then the others in table order.
  static int themeRow(int index);
  static int themeAtRow(int row);
  // Theme `index`'s row in the settings menu, 142 x 22.
  static tarn::ui::Rect themeOptionBounds(int index);
  // Theme `index`'s chip colours, read from the built-in texts; the theme globals are not touched.
  static ThemeSwatch themeSwatch(int index);
  static float titleSpacing();  // kTitleSpacing as applied

  static void showHints(bool on);
  static bool hintsShown();
  static int hintsRevision();
  static void showRobot(bool on);  // the robot display instead of the spectrum
  static bool robotShown();
  static void showLedMouth(bool on);  // the LED mouth instead of the 3D model
  static bool ledMouthShown();
  static int displayRevision();  // shared by the robot and the LED mouth switches

 private:
  EditorController& controller;
  bool relayout = false;      // the hit regions must be rebuilt before their next use
  bool repaint = true;        // a repaint is wanted
  int seenThemeRevision = 0;  // themeRevision() at the last tick
  ThemeWatch themeWatch;
  bool overlay_ = false;
  Size view_;  // points; 0 x 0 until the window tells
};

}  // namespace editor
