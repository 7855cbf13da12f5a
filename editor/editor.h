#pragma once
// editor::Editor: the plug-in's editor window contents. This is the least the plug-in shell needs
// until the editor itself is built: construction against its controller, the tick, the release of
// the process-wide fonts, and the process-wide theme and display choices. [main-thread] throughout.

#include <string>
#include <string_view>
#include <vector>

#include "editor/theme.h"
#include "tarn/ui/types.h"

namespace editor {

class EditorController;

class Editor {
 public:
  explicit Editor(EditorController& controller);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The 15 ms tick: whether a repaint is wanted.
  bool tick();
  // Whether anything still animates.
  bool moving() const;

  // The live theme preview's step (see ThemeWatch): at most every 250 ms; when it applied the
  // files, asks for a new layout and a repaint.
  void followTheme(long long now);

  // Frees the process-wide fonts; safe when none are loaded and when called twice.
  static void releaseFont();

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
};

}  // namespace editor
