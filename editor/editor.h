#pragma once
// editor::Editor: the whole user interface of one open editor window in a single object: the
// controller it edits the sound through, every control of the window and the list that hit-tests
// them, a mirror of the 74 parameter values, the state of menus, cards, text fields, drags and
// edit gestures, animation state, audio display buffers, the spectrum analyser, a random
// generator and the live theme preview. It owns no window and no GPU object: the platform window
// and the GPU view hold it by reference and call into it, and everything it needs of the host,
// the sound state, the assistant, the camera or the window goes through the controller.
//
//   auto editor = std::make_unique<editor::Editor>(plugin);  // follows, lays out and ticks once
//   if (editor->tick()) window.repaint();                   // every 15 ms while the window is open
//   editor.reset();                                         // ends an open gesture first
//   editor::Editor::releaseFont();                          // when the last instance goes
//
// [SECTION] index: the editor object sits in this folder, its concerns in sub-folders, each of
// which opens with a map of its own (the main header named below).
// - editor.cpp: construction, destruction, the tick's entry; the process-wide fonts
//   (editor_fonts.cpp).
// - editor_view.cpp: the design canvas in the view, the view size and the resize grip.
// - editor_geometry.cpp: cards, controls, knobs, sliders and depth handles on the design canvas.
// - editor_layout.cpp: the layout derived from the theme; editor_controls.cpp: the controls and
//   what each one does.
// - editor_follow.cpp: the mirror of the controller (`follow`); editor_tick.cpp: the tick.
// - editor_edit.cpp: the edit gesture (`begin`, `set`, `end`) and the rows' modulation depths.
// - editor_ask_text.cpp: the ask panel's texts. layout_map.h: the picture of the hit regions.
// - window.h: the platform window's interface, which each platform layer derives.
// - theme/ (theme.h): the theme engine, the built-in theme texts and the display switches.
// - paint/ (paint.h): the paint pass that records the window into a Tarn canvas.
// - interaction/ (README.md): the pointer, drags, wheel, keys, text fields, menus, hints, the
//   preset menu's rows and the ask bar.
// - scene/ (editor_scene.h): the GPU view and the editor's scene: its model and effects layers.
// - motion/ (motion.h): the animations, the audio displays' state and the spectrum analyser.
//
// The design canvas is 706 x 830 design pixels, y down, scaled uniformly to fit the view (points)
// and centred in it; scale 1.2 is "100 %", an 847 x 996 view.
//
// The editor is large (every control is a member): always make it on the heap. It is neither
// copied nor moved. [main-thread] throughout: the process-wide fonts, view margins, theme and
// switches are shared by every editor of the process without locks.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/knob_rows.h"
#include "editor/motion/analyser.h"
#include "editor/theme/theme.h"
#include "editor/window.h"
#include "engine/modulation.h"
#include "engine/params.h"
#include "sound/editor_controller.h"
#include "sound/factory_presets.h"
#include "sound/state_format.h"
#include "tarn/ui/controls.h"
#include "tarn/ui/font.h"
#include "tarn/ui/types.h"

namespace tarn::ui {
class Canvas;
}

namespace editor {

// The width of the product name's letters drawn h high.
inline constexpr float nameLetters(float h) { return 2.75f * h; }

class Editor {
 public:
  using Point = tarn::ui::Point;
  using Rect = tarn::ui::Rect;
  using Control = tarn::ui::Control;

  // "Unset" for a steady-clock time.
  static constexpr long long kUnset = std::numeric_limits<long long>::min();

  // ---- The design canvas ------------------------------------------------------------------------
  static constexpr float kDesignWidth = editor::kDesignWidth;    // 706
  static constexpr float kDesignHeight = editor::kDesignHeight;  // 830
  static constexpr float kMinScale = 0.7710843f;  // the float nearest 640 / 830: a 544 x 640 view
  static constexpr float kMaxScale = 2.4f;        // 1694 x 1992
  static constexpr float kDefaultScale = 1.2f;    // 847 x 996, "100 %"
  // The default view (window.h) is the design at kDefaultScale, to the nearest point.
  static_assert(int(kDesignWidth * kDefaultScale + 0.5f) == int(kDefaultViewWidth) &&
                int(kDesignHeight * kDefaultScale + 0.5f) == int(kDefaultViewHeight));

  // Where the design sits in a view: design point p shows at p x scale + (x, y), in points.
  struct Fit {
    float scale = kDefaultScale;
    float x = 0, y = 0;
  };
  struct Size {
    float width = 0, height = 0;  // points
    bool operator==(const Size&) const = default;
  };

  // ---- Records of the editor's state ------------------------------------------------------------

  // A dial that a menu or a value field belongs to: its control (none for the display) and a
  // parameter index 0 to 73, or 74 for the display.
  struct Dial {
    Control* control = nullptr;
    int32_t index = -1;
  };
  // One row of a dial's right-click menu: the host's item, the editor's action for it, the row's
  // rect and its control.
  struct DialMenuRow {
    EditorController::HostMenuItem item;
    int32_t action = 0;
    Rect rect;
    Control control;
  };
  // The one open right-click menu.
  struct DialMenu {
    int32_t dial = -1;  // a parameter index 0-73, 74 for the display; -1 closed
    Control* control = nullptr;
    int32_t param = -1;
    Point anchor;  // the right click, design pixels
    Rect box;
    std::vector<DialMenuRow> rows;
    int32_t highlighted = -1;  // the keyboard's row
    float scroll = 0;          // design pixels
    float contentHeight = 0;
    bool checkColumn = false;        // some row shows a tick: the menu is 16 wider
    int32_t viewX = -1, viewY = -1;  // the anchor in the host view, for a host pop-up
  };
  // The hover hint: empty when both texts are.
  struct Hint {
    std::string title;
    std::string keys;
    bool operator==(const Hint&) const = default;
  };
  // The open text field.
  enum class Typing : int32_t { None = 0, Rename = 1, Value = 2, AskQuestion = 4, AskKey = 5 };

  // What one knob face asks of the 3D knob picture.
  struct KnobFace {
    float angle = 0;                         // degrees, 0 up, clockwise
    std::array<float, 4> color{0, 0, 0, 0};  // accent, linear r, g, b, a
    uint8_t large = 0;                       // the large knob's default size
    uint8_t lit = 0;                         // hot: hovered, pressed or edited
    uint8_t shown = 0;                       // drawn from the picture this frame
    float size = 0;                          // design pixels; 0: the default size
    bool operator==(const KnobFace&) const = default;
  };

  // The sonogram's ring of columns ("rows" to the GPU texture), band 0 first in each row. The
  // motion code fills it; the effects layer uploads the rows written since its last upload.
  struct Sonogram {
    static constexpr int kRows = 256;
    static constexpr int kBands = 128;
    std::array<uint8_t, kRows * kBands> rows{};  // row r, band b at r x 128 + b; 0 silence .. 255
    uint64_t rowsWritten = 0;                    // a new row goes to slot rowsWritten mod kRows
    float phase = 0;                             // the fraction of the next row elapsed, 0..1
    bool shown = false;                          // a non-silent row among the last 256 written
    int32_t quietRows = kRows;                   // all-silent rows written since the last loud one
  };
  // The breath smoke over the mouth screen.
  struct Breath {
    double clock = 0;                             // seconds, while on
    float strength = 0;                           // 0..1
    float lfo = 0;                                // the eased LFO value, -1..1
    float mouthWidth = 0.3f, mouthHeight = 0.2f;  // shares of the vowel screen's side
    tarn::ui::Color colour{1, 1, 1, 1};
    bool on = false;
  };

  // ---- Tables -----------------------------------------------------------------------------------
  // The knob rows (KnobRow): the kParams index each row shows. Rows 0-16 are the modulation
  // targets.
  static constexpr int kKnobRows = kCeilingRow + 1;
  static constexpr int kTargetRows = kRepeatMixRow + 1;
  // Stereo frames of audio the displays keep of the input and of the output.
  static constexpr size_t kAudioFrames = 7168;
  // The preset menu's rows (interaction/presets.cpp): the factory presets, two columns of 17, and
  // the user presets, 16 shown at a time.
  static constexpr int kFactoryRows = int(formant::presets::kPresetCount);  // 34
  static constexpr int kFactoryColumnRows = 17;
  static constexpr int kShownUserRows = 16;
  static constexpr std::array<int, kKnobRows> kKnobParam{0, 1,  2,  3,  27, 4,  5,  6,  7,
                                                         8, 44, 12, 11, 52, 49, 51, 13, 15};
  // The faces of the 3D knob picture: one per knob row, then the Mix knob's, the step octave
  // knobs' (kStepFace plus the step's octave, -1 to 1) and the hot step knob's.
  static constexpr int kMixFace = kKnobRows;               // 18
  static constexpr int kStepFace = kMixFace + 2;           // 20
  static constexpr int kHotStepFace = kStepFace + 2;       // 22
  static constexpr int kKnobFaceCount = kHotStepFace + 1;  // 23

  // ---- Life -------------------------------------------------------------------------------------
  // Builds the editor for `controller`, which must outlive it; loads the process-wide fonts when
  // the UI font is not loaded; follows the controller, lays out and runs one tick step.
  explicit Editor(EditorController& controller);
  // Ends an open gesture and, when it last asked for camera pictures, tells the controller it
  // wants none; calls the controller for nothing else.
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Frees the three process-wide fonts; safe when none are loaded and when called twice. Only
  // while no editor exists; the next editor loads them again.
  static void releaseFont();

  // ---- Tick and frame (editor_tick.cpp) ---------------------------------------------------------
  // The 15 ms tick: whether a repaint is wanted (painting clears the flag). Runs the tick step
  // when it is due, else returns at once.
  bool tick();
  // Whether the tick step would run at `now` (steady-clock ns): never ticked, 25 ms since the last,
  // a process-wide revision changed, or something animates without the display link.
  bool due(long long now) const;
  // The tick step: ends a quiet wheel gesture, follows the controller, the assistant and the
  // theme, runs the asking notes and the caret's blink, lays out when asked, reads the limiter
  // meter and, unless the display link drives the frames, runs the frame step. The repaint flag.
  bool tickAt(long long now);
  // The frame step at `now`, the time the frame will show: every animation advances by the time
  // since the last frame (0 for the first); the LFO and envelope displays ease toward what is
  // heard, the scope, its position and the heard timing are read. The repaint flag.
  bool frame(long long now);
  // Whether anything still animates: the window keeps its display link running while it does.
  bool moving() const;
  // The live theme preview's step (see ThemeWatch): at most every 250 ms; when it applied the
  // files, asks for a new layout and a repaint.
  void followTheme(long long now);

  // ---- Hit regions (editor_layout.cpp) ----------------------------------------------------------
  // Lists every control that can be hit now, with its rect on the design canvas, for the top
  // layer open: the settings menu, a dial menu, the turned card's back, or the main panel with the
  // header and the preset menu. Later controls lie on top. Clears the relayout flag; closes text
  // fields whose layer has closed. Ends with `endLayout`.
  void layout();
  // Adds the open text field on top of everything (the ask question with its clear button) and
  // closes the frame.
  void endLayout();

  // ---- Following the controller -----------------------------------------------------------------
  // Pulls the values, the preset origin and marks, the undo and save state, a newer version and the
  // camera's state and picture from the controller; sets the repaint flag when anything shown
  // changed and the relayout flag when the hit regions must change. Cheap on an unchanged sound.
  void follow();
  // Asks the controller for camera pictures exactly while the camera view is chosen, the camera
  // runs and the Formant card is less than half turned, and copies each newer picture.
  void followCameraPicture();

  // ---- The edit gesture -------------------------------------------------------------------------
  // One gesture at a time is open on the controller. `begin` ends the open one (also on the same
  // parameter) and opens one on kParams index `param`.
  void begin(int param);
  // Sets `param` to `value` (clamped, NaN as the minimum, rounded half away from zero when
  // stepped): inside its own gesture only a changed value is sent; another open gesture ends
  // first; without a gesture it is a one-shot begin, edit and end. The mirror takes the value.
  void set(int param, double value);
  // Ends the open gesture (a depth left at exactly 0 asks for a new layout), the wheel gesture and
  // a step knob drag.
  void end();
  // Knob row `row`'s LFO and envelope depth from the mirror; 0 outside rows 0-16.
  float lfoDepth(int row) const;
  float envDepth(int row) const;
  // The kParams index of the row's LFO or envelope depth; -1 outside rows 0-16.
  static int lfoIndex(int row);
  static int envIndex(int row);
  // Bit r: row r's LFO depth is not 0; bit r + 17: its envelope depth is not 0.
  uint64_t attachedHandles() const;
  // Attaches the LFO (source 0) or the envelope (1) to knob row `row`: a depth of 0 becomes 0.25
  // (LFO) or 0.5 (envelope), a set depth stays; the handle takes the depth and the layout adds it.
  // Nothing for a row without a modulation target.
  void attach(int row, int source);
  // Ends the gesture, then undoes (or redoes) one step; follows when the controller applied one.
  void undoStep(bool redo);
  // Ends the gesture, throws the dice (the whole sound or Repeat only) and follows.
  void randomize(formant::presets::Dice dice);
  // Some row's LFO depth is above 0; some row's envelope depth is not 0 (kept with the mirror).
  bool lfoModulates() const { return lfoModulated; }
  bool envModulates() const { return envModulated; }

  // ---- Motion (motion/animations.cpp): the frame's movers, each given the time since the last
  // frame (dt, seconds) or the frame's time (now, steady-clock ns). Each eases its state, sets the
  // repaint flag when something shown changed and keeps the moving flag `moving()` reads.
  // The dragged wire: its middle control point springs toward the rest point (critically damped,
  // 16 rad/s, in steps of 1/240 s, at most 0.1 s a frame) and the curve is rebuilt.
  void stepWire(double dt);
  // Lays the dragged wire at rest: the curve through wireBendAtRest(), the spring still.
  void layWire();
  // The dragged wire's middle control point at rest; its socket when no wire is dragged.
  Point wireBendAtRest() const;
  // The Formant card turns toward its back while cardBack is set, a whole turn in 0.45 s; back at
  // the front it lays out again.
  void turnAboutCard(double dt);
  // The card under the pointer glows, the others fade (tau 0.08 s).
  void glowCards(double dt);
  // The display's robot: idle amounts, blinking eye, clock and idle step.
  void moveRobot(long long now, double dt);
  // The particles' level follows the louder output peak (tau 0.35 s); their clock runs with it.
  void moveParticles(double dt);
  // The stars' twinkle steps, while anything else moves.
  void twinkleStars(long long now);
  // Whether the vowel step sequencer sounds in the heard bar (editor::motion::vowelStepsOn).
  bool vowelStepsOn() const;
  // The heard position within the bar in beats, [0, bar); -1 while no timing is known.
  double playheadBeats() const;

  // ---- Audio displays (motion/audio.cpp) --------------------------------------------------------
  // Reads the audio new since the last call, analyses it into the raw bands, eases the shown
  // bands, the channel peaks and the held peaks. The first call only records the ring position.
  void followAudio(long long now, double dt);
  // Scrolls the sonogram 60 rows a second (at most 256 a call) while there is sound and for 256
  // rows after; nothing without GPU effects.
  void moveSonogram(double dt);
  // The breath from the mouth: on from the first frame the output is above -56.6 dB until 3.5 s
  // of quiet; nothing without GPU effects.
  void moveBreath(double dt);

  // ---- What the scene and the painters read (scene/reads.cpp) -----------------------------------
  // Starts the models' fade from 0 when the painter waited for them (models waiting) and one is
  // ready; the model hooks apply it after a change.
  void fadeInModels();
  // The sequencer's vowel at the heard position (editor::motion::steppedVowel).
  formant::engine::VowelStep steppedVowel() const;
  // Where knob row `row` is drawn, 0..1: its value with the modulation heard now, or for the Vowel
  // the sequencer's glide.
  float drawnPosition(int row) const;

  // ---- The design canvas in the view (static) ---------------------------------------------------
  // The largest scale at which the design fits a w x h view, centred, keeping the view margins
  // free when the view is taller than both; scale 1.2 with no offset for a side that is not
  // positive and finite.
  static Fit fitView(float width, float height);
  // The design point under view point (x, y) of a w x h view.
  static Point layoutPoint(float width, float height, float x, float y);
  // The view size of a scale: clamped to [kMinScale, kMaxScale] (1.2 when not finite),
  // round(706 s) x round(830 s), halves away from zero.
  static Size viewSizeAt(float scale);
  // The allowed view size nearest a proposed w x h given the current size: the proposal itself,
  // rounded, when an allowed scale gives it; else the size of the scale of the side that changed
  // more (the smaller side ratio without a current size).
  static Size adjustViewSize(float width, float height, float currentWidth, float currentHeight);
  // Bands kept free above and below the design, points; a negative or non-finite value is 0.
  static void setViewMargin(float top, float bottom);
  static float viewMarginTop();
  static float viewMarginBottom();
  // The resize grip: the 16 x 16 square in the design's bottom-right corner.
  static Rect resizeGripBounds();

  // ---- The view size and the resize grip --------------------------------------------------------
  // The window tells its size in points: stored, with a repaint, when both are positive and finite
  // and the pair changed.
  void setViewSize(float width, float height);
  Size viewSize() const { return view; }
  // Asks the controller for a view size; true at once when it is the current size, false without
  // asking for a size that is not finite, is negative or does not fit 32 bits.
  bool resizeEditor(Size size);
  // A press at design point p: starts a grip drag when p is on the grip, the host lets the editor
  // resize and no menu, card back or dial menu is open. Whether it started.
  bool pressResizeGrip(Point p);
  // One pointer move of a grip drag (design point): the view size the drag asks for, 2 % around
  // 100 % snapped to it, the extra width and height the view had at the press kept.
  void dragResizeGrip(Point p);
  // The grip drag ends; the grip stays hovered when the release was over it (a cancel never).
  void releaseResizeGrip(Point p, bool cancelled);
  // Back to 100 %: asks for 847 x 996 unless the view is that already.
  void resizeToDefault();

  // ---- Card and control geometry (design pixels, static unless const) ---------------------------
  static Rect displayBounds();
  static Rect formantCardBounds();
  static Rect stepsCardBounds();
  static Rect vowelStepsBounds();
  static Rect vowelStepKnobsBounds();
  static Rect lfoTileBounds();
  static Rect repeatStripBounds();
  static Rect vowelBoxBounds();
  static Rect mouthModelBounds();
  static Rect weeQuenzCardBounds();
  static Rect aboutBounds();
  // Section switches and header buttons.
  static Rect filterBypassBounds();
  static Rect formantBypassBounds();
  static Rect repeatBounds();
  static Rect vowelStepsBypassBounds();
  static Rect limiterBounds();
  static Rect aboutCloseBounds();
  static Rect bypassBounds();
  // Filter and Output cards.
  static Rect modeBounds(int i);
  static Rect biteBounds();
  static Rect subBounds();
  static Point mixCenter();
  static Point meterCenter();
  static Rect outputFaderBounds();
  static float outputFaderY(double db);  // not clamped
  // Repeat card.
  static Rect rateBounds(int i);
  static Rect repeatTripletBounds();
  static Rect repeatReverseBounds();
  static Rect repeatPitchModeBounds(int i);
  static Rect repeatRandomizeBounds();
  // The header's Randomize button, 60 right of Undo; never placed (see randomizeButton).
  Rect randomizeBounds() const;
  // Steps card: step i of a bar of `beats` beats (4 unless positive and finite), four per beat.
  static Rect vowelStepBounds(int i, double beats);
  static Rect vowelStepKnobBounds(int i, double beats);  // empty when too small to show
  static Rect vowelGlideBounds();
  // Modulation card.
  static Point lfoSourceCenter();
  static Point envSourceCenter();
  static Rect lfoRateArrowBounds(int i);
  static Point lfoRateCenter();
  static Point envCenter();
  // Header and settings menu.
  static Rect themeButtonBounds();
  static Rect themeMenuBounds();
  static Rect hintsSwitchBounds();
  static Rect oversamplingBounds(int i);
  static Rect aboutRowBounds();
  static Rect updateRowBounds();
  Rect cameraRowBounds() const;
  Rect cameraNoteBounds() const;
  // The status line under the camera row, by the camera state last followed.
  std::string cameraNote() const;
  // The preset menu: the factory rows in two columns of kFactoryColumnRows with Save As and
  // Import under them, and, while there are user presets, their column of kShownUserRows rows
  // beside (`users`: that column is shown; it widens the menu from 360 to 540).
  static Rect presetMenuBounds(bool users);
  static Rect factoryRowBounds(int i, bool users);
  static Rect presetActionBounds(int i, bool users);  // 0 Save As, 1 Import
  // The user column's list, and the k-th row shown in it (0 the top one); its rename and delete
  // buttons, left of the scroll bar when the list scrolls.
  static Rect presetListBounds();
  static Rect presetRowBounds(int k);
  static Rect presetRenameBounds(int k, bool scrolls);
  static Rect presetDeleteBounds(int k, bool scrolls);
  // The delete question's buttons (0 Delete, 1 Cancel) under the k-th row shown.
  static Rect deleteAnswerBounds(int k, int which);
  // Formant ring, arcs and knobs.
  static Point vowelTrackPoint(float v);
  static Point vowelLetterCenter(int i);
  static float vowelTravel();
  static Point sliderPoint(int row, float t);
  static Point knobCenter(int row);
  static Rect sliderBounds(int row);
  // The part of the Formant card at p: 4 the vowel ring, 3, 8, 9, 10 an arc slider; -1 none.
  static int formantPartAt(Point p);
  // The beside arc (10 Shift, 9 Gain) whose handle strip holds p; -1 none.
  static int besideArcAt(Point p);
  // The centre of a modulation-depth handle: which 0 LFO, 1 envelope.
  static Point handleCenter(int row, int which);
  static Point lfoHandleCenter(int row) { return handleCenter(row, 0); }
  static Point envHandleCenter(int row) { return handleCenter(row, 1); }

  // ---- Input from the native view ---------------------------------------------------------------
  // The view's calls, at design points of the canvas. `modifiers`: bit 0 Shift, bit 1 Command (the
  // Control key on Linux), bit 2 Option (Alt). Each answers whether the editor used the event; the
  // view hands on to the host what the editor does not use, and while a text field is open
  // (`typing`) it hands on no key.
  //
  // `phase`: 0 press, 1 move, 2 release, 3 cancel (the press ended without a release).
  bool pointer(int phase, float x, float y, unsigned modifiers);
  bool doubleClick(float x, float y);
  // A right click; (viewX, viewY) is the click in the view, for a menu the host pops up there.
  bool contextClick(float x, float y, int viewX, int viewY);
  bool wheel(float x, float y, float delta, unsigned modifiers);  // 10 a notch, up positive
  bool key(tarn::ui::Key key, bool down, unsigned modifiers);
  bool text(std::string_view text);  // UTF-8
  void leave();                      // the pointer left the view
  // The view lost the keyboard: a value or rename field commits (a refused text is kept open);
  // the ask fields stay open.
  void blur();
  // Whether `text` would be used: always while a field is open; in the open preset menu with no
  // delete question any non-empty text, a lone space only within a second of a found letter.
  bool acceptsText(std::string_view text) const;

  // ---- Keys, text and the clipboard (interaction/keys.cpp) --------------------------------------
  // The field's selection to the clipboard; a cut deletes it. Nothing from the API key field.
  void copy(bool cut);
  // Asks the clipboard for its text and inserts it, cleaned (cleanText, at most 1024 bytes and the
  // rest of one character; no spaces in the key field), unless the field or the user moved on
  // before it answered.
  void paste();
  // Reads the clipboard; `use` runs with its text only while the read's token lives (any key,
  // text, press or field change drops it) and the field is as it was at the ask.
  void readClipboard(std::function<void(const std::string&)> use);
  // `text` as a field takes it: valid UTF-8 only (invalid sequences dropped byte by byte), no byte
  // below 32 nor 127, no space when `dropSpaces`; once `limit` bytes are kept, the character that
  // crossed it ends the text.
  static std::string cleanText(std::string_view text, bool dropSpaces, size_t limit);
  // The keys of an open dial menu and of the open preset menu, and the menu's type-to-find.
  bool dialMenuKey(tarn::ui::Key key);
  bool presetMenuKey(tarn::ui::Key key);
  bool presetMenuText(std::string_view text);
  // Every preset row's name lower-cased for type-to-find, the factory rows first; made again when
  // it no longer matches the user presets.
  void lowerPresetNames();
  void closeDialMenu();

  // ---- Pointer dispatch (interaction/pointer.cpp) -----------------------------------------------
  // `pointer` hands each event, in a fixed order, to an open value or rename field, the preset
  // menu's delete question, the reset gesture (Command or Option), the resize grip and then the
  // controls, keeping the fine-drag point, the depth-handle click, the wire and the hover state.
  // It uses every event. `doubleClick` answers whether it took the second click (a depth click
  // just removed, a depth handle, else the reset gesture); the view sends the press otherwise.
  //
  // The reset gesture at a design point: the grip back to 100 %, a peak node's formant, a step's
  // octave or a dial (not a depth) to its default. Whether something was reset.
  bool putBack(float x, float y);
  // The dial under a point: knob rows, the Formant card's part, depth handles, Formant Q over a
  // peak node, LFO Rate, Mix, Output Level, Vowel Glide, Env Release; {null, -1} elsewhere.
  Dial dialAt(float x, float y);
  // The dial a right click belongs to: none over a menu or the card back, over the node area or a
  // depth; besides dialAt's, the Vowel Glide's name.
  Dial contextDial(float x, float y);
  // Whether a press at the point does something (a touch press elsewhere may go to the host).
  bool takesPress(float x, float y);
  // Whether holding a press at the point opens a right-click menu.
  bool takesTouchHold(float x, float y);
  // The controls changed since they were last seen: a repaint.
  void noteInput();
  // One of the Formant card's eight controls (knob rows 3-10).
  bool formantControl(const Control* c) const;
  // The same as modulationRevealed.
  bool handlesShown(int row) const;
  // Re-lays the dragged wire (at rest until its spring has started, else round its middle point).
  void pinWire();
  // The Vowel Glide's name, where a right click opens its menu.
  static Rect vowelGlideLabelBounds();

  // ---- Drags (interaction/drags.cpp): the press-and-drag handlers and what they share -----------
  // The vowel sequencer's blend that appliedPositions fills: the vowel it glides from (position),
  // the glide's progress (1 arrived) and the octaves it comes from and sounds.
  struct VowelBlend {
    double fromPosition = 0;
    double progress = 1;
    double fromOctave = 0;
    double octave = 0;
  };
  // What the display's response curve needs.
  struct Curve {
    std::array<float, 8> coefficients{};  // coefficientsFor's stage coefficients
    float formantMix = 0;                 // 0 while Formant Bypass is on
    float mix = 0;                        // 0..1
    float filterBypass = 0;               // 0 or 1
    float sub = 0;                        // 0 or 1
    double sampleRate = 48000;
    int32_t mode = 0;  // Filter Mode, rounded
    // 20 log10 of the response magnitude at `frequency` (Hz), the magnitude floored at 1e-6.
    float db(double frequency) const;
  };
  // The 17 modulation targets' positions 0..1 after the LFO and envelope as shown now, the
  // sequencer's vowel in place of Vowel's while it sounds; `blend` (may be null) gets its glide.
  std::array<float, kTargetRows> appliedPositions(VowelBlend* blend = nullptr) const;
  Curve curve() const;
  // The centre of formant peak node i (0-2) on the display.
  Point peakNodeCenter(int i) const;
  // The three node centres from one curve.
  std::array<Point, 3> peakNodeCenters() const;
  // The peak node within 10 design pixels of p, the nearest (the later on a tie); -1 none.
  int nodeAt(Point p) const;
  // A Repeat slot's length in beats: by Repeat Rate, 2/3 of it with Repeat Triplet.
  double stripSpacing() const;
  // The beats in the heard bar: 4 unless the heard timing gives a positive, finite count.
  double heardBarBeats() const;
  // The step of the heard bar under design x on the sequencer lane.
  int laneStepAt(float x) const;
  // One-shot edits of Vowel Step Octaves: one step's octave (after ending the gesture), or the
  // whole mask (begin, edit and end directly, also inside an open gesture).
  void setStepOctave(int step, int octave);
  void setStepOctaves(unsigned long long mask);
  // The lane's release: a tap on a filled step clears it; the lane's press state is reset.
  void releaseVowelSteps();
  // The wheel's dial-menu scroll to `offset` design pixels, clamped to the content.
  void scrollDialMenu(float offset);

  // ---- Dial menus (interaction/menus.cpp) -------------------------------------------------------
  // Opens the menu of `dial` at `at`: the editor's rows for it, then the host's `items` (or a row
  // that lets the host pop its own menu at the view point), sized and placed inside the canvas.
  void openDialMenu(Dial dial, Point at, int viewX, int viewY,
                    std::vector<EditorController::HostMenuItem> items);
  // The display's menu: the spectrum or the robot.
  void openDisplayMenu(Point at);
  // Carries out row `row` of the open menu; nothing for a row that cannot be chosen.
  void chooseDialMenuRow(int row);
  // An enabled entry or check entry.
  bool choosable(int row) const;
  // Whether a right click at the point opens the steps or the display menu.
  bool stepsMenuAt(float x, float y) const;
  bool displayMenuAt(float x, float y);
  // A dial back to its default; the sequencer's steps and octaves in one gesture.
  void resetDial(Dial dial);
  // The display choices: the camera's picture on the mouth screen, the LED mouth, the robot.
  void chooseCameraView(bool on);
  void chooseLedMouth(bool on);
  void chooseRobot(bool on);

  // ---- Hints (interaction/hints.cpp) ------------------------------------------------------------
  // What is under the pointer and how to use it; empty while hints are off or a layer is open. A
  // press keeps the hint it began with. A note stands in for it while it shows. The display draws
  // it into `hint`.
  Hint currentHint() const;
  // A line from the platform on the hint line, such as that no file dialog could be shown: from
  // the next tick for 4 s of tick time, hints on or off, unless a layer covers the display.
  void showNote(Hint note);

  // ---- The preset menu's rows (interaction/presets.cpp) -----------------------------------------
  // Rows 0-33 the factory presets, 34 to 33 + n the user presets, then Save As and Import.
  // The loaded preset's row (a user preset unless edited, else the matching factory one); -1 none.
  int presetRowLoaded() const;
  // The first row whose control is hovered; -1 none.
  int presetRowHovered() const;
  const Control* presetRowControl(int row) const;
  // The factory or user preset's name; "" for other rows.
  std::string presetRowName(int row) const;
  // Highlights a row (clamped), scrolling a user row into the shown 16.
  void highlightPresetRow(int row);
  void choosePresetRow(int row);
  // Opens the rename field over user preset k's row.
  void renamePreset(int k);

  // ---- The input handlers' operations -----------------------------------------------------------
  void chooseTheme(int index);
  void chooseHints(bool on);
  void openAskPanel();
  void followAsked(bool checkKey);
  void pickAskSuggestions();
  void takeAskSuggestion(int chip);
  // ---- The text field (interaction/fields.cpp) --------------------------------------------------
  // Opens a field of `kind` in `box` holding `text`, all of it selected; ends the edit gesture and
  // voids a pending paste.
  void startTyping(Typing kind, Rect box, const std::string& text);
  // Commits (true) or cancels the field; the commit's success where it has one. A refused commit
  // keeps the field open in the error colour.
  bool finishTyping(bool commit);
  // The value field for a dial at the right click `at`: 96 x 26 around it, kept on the canvas.
  void startValueField(Dial dial, Point at);
  void closeCardBack();
  void readUserPresets();
  // Ends the gesture, closes the preset menu and loads user preset `name`; the controller's answer.
  bool chooseUserPreset(const std::string& name);
  // The same for callers outside the menu: a press in progress is cancelled where the pointer last
  // was, an open value or rename field closes uncommitted and an open dial menu closes first, and
  // the layout runs at once when it has to.
  bool loadUserPreset(const std::string& name);
  // Drag-scrolling the user list, phase 0 press .. 3 cancel at a design point. A press is never
  // taken; a move or release is while a drag (8 units or more) runs; a release or cancel answers
  // whether a drag took place. No input handler calls it yet: the list scrolls by wheel and keys.
  bool dragPresetList(int phase, float x, float y);
  void stepPreset(int direction);
  // The preset name, else the matching factory preset's name, else "New Preset".
  std::string savedName() const;
  // The design overlay; a change asks for a repaint.
  void setOverlay(bool on);
  bool overlay() const { return overlayOn; }
  void dragRepeatStrip(Point p, bool pressed);
  void dragVowelSteps(Point p, bool pressed);
  void dragStepKnob(Point p, bool pressed);
  void dragVowelGlide(Point p, bool pressed);
  void dragOutputFader(Point p, bool pressed);
  void dragVowel(Point p, bool pressed);
  void dragNode(Point p, bool pressed);
  void dragSlider(int row, Point p, bool pressed);
  int dropTarget();
  int hoveredNode() const;
  int stepKnobAt(Point p) const;
  int hoveredStepKnob() const;
  bool modulationRevealed(int row) const;
  // The row's parameter is edited; else, while nothing is edited and no wire dragged, the row is
  // the Formant part under the pointer.
  bool formantHot(int row) const;
  // A row's LFO (0) or envelope (1) range is drawn calm: its tile is neither hovered nor pressed,
  // no wire of that source is dragged and the row's modulation is not revealed.
  bool stretchCalm(int row, int which) const;
  // A row's LFO (0) or envelope (1) range: gold or pink, 0.8 opaque when calm.
  tarn::ui::Color stretchColor(int row, int source) const;
  // Its two line widths: 1.2 when calm else 2, and 2.
  std::pair<float, float> stretchWidth(int row, int source) const;
  // The ask panel's chips: slot 0-3's text ("" when empty), a suggestion's chip width, the slot's
  // rect in the centred row (empty when it does not fit or is empty).
  const char* askSuggestion(int slot) const;
  float askSuggestionWidth(int suggestion) const;
  Rect askSuggestionBounds(int chip) const;
  // The last answer or failure is on the note line: not yet dismissed by closing the card back.
  bool askOutcomeShown() const;
  void drawField(tarn::ui::Canvas& canvas);
  // Whether a value field can be typed for kParams index `index`: every parameter but Vowel,
  // Vowel Steps and Vowel Step Octaves.
  bool typesValue(int index) const;
  // Opens the value field of the dial right-clicked last; whether it opened.
  bool typeValue(int index);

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
  static Rect themeOptionBounds(int index);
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

  // ---- Painting (paint/; the free routines the painters share are in paint/paint.h) -------------
  // Records the whole editor into `canvas`, reset to width x height design pixels first, the
  // design centred in it: lays out when asked, clears the repaint flag, takes the controls'
  // version, empties the label records, clears the knob faces' shown flags, latches the models'
  // waiting flag and draws the thirty steps of the paint order.
  void paint(tarn::ui::Canvas& canvas, float width, float height);
  // One line of text in the UI font (nothing without it), centred vertically in `rect`; recorded
  // in quotes in the label records while the overlay is on and not drawing itself.
  void label(tarn::ui::Canvas& canvas, Rect rect, const char* text, float size,
             tarn::ui::Color color, tarn::ui::Align align, bool tabular);
  // The rect with its corner on whole device pixels while the canvas transform is a translation.
  Rect onPixels(const tarn::ui::Canvas& canvas, Rect rect) const;
  // The product's name with its left end at x and its middle at y; size 0 is the header's.
  void drawTitle(tarn::ui::Canvas& canvas, float x, float y, float size);
  // paint/paint.cpp: the frame around the controls.
  void drawPanel(tarn::ui::Canvas& canvas);
  void drawHeader(tarn::ui::Canvas& canvas);
  void drawDisplay(tarn::ui::Canvas& canvas);
  void drawCards(tarn::ui::Canvas& canvas);
  void drawSectionBypasses(tarn::ui::Canvas& canvas);
  void drawFormant(tarn::ui::Canvas& canvas);
  void fadeBypassedSections(tarn::ui::Canvas& canvas);
  void drawTurningCard(tarn::ui::Canvas& canvas);
  // paint/stars.cpp: the background stars and the margin tiles the view shows.
  void drawStars(tarn::ui::Canvas& canvas);
  // paint/robot.cpp: the display's LED robot and the hint line over the display.
  void drawRobot(tarn::ui::Canvas& canvas);
  void drawHint(tarn::ui::Canvas& canvas);
  // paint/about.cpp: the About card on the Formant card's back and the cards' backs' chrome.
  void drawAbout(tarn::ui::Canvas& canvas);
  void drawCardClose(tarn::ui::Canvas& canvas);
  void drawCardName(tarn::ui::Canvas& canvas, float y);
  void drawPanelButton(tarn::ui::Canvas& canvas, const Control& control, Rect rect,
                       const char* text, bool primary, bool disabled);
  void drawLogo(tarn::ui::Canvas& canvas, Point centre);
  // paint/knobs.cpp: knobs and sliders.
  void drawKnob(tarn::ui::Canvas& canvas, int row);
  void drawMixKnob(tarn::ui::Canvas& canvas);
  void drawSlider(tarn::ui::Canvas& canvas, int row);
  // A rotary knob at `position` 0..1: its ring, the value arc in `colour`, the socket and the
  // knob itself, a cap from the 3D knob picture through knob face `face` (0 to 22) while the knob
  // model exists, else a flat disc with its pointer dot. Nothing for a face outside 0 to 22.
  void drawFace(tarn::ui::Canvas& canvas, int face, Point centre, bool large, float position,
                tarn::ui::Color colour, bool hot);
  // The line under a knob at `centre`: the value in `valueColour` while `showValue`, else the
  // name; kept inside the card that holds the knob.
  void drawKnobLabel(tarn::ui::Canvas& canvas, Point centre, bool large, const char* name,
                     const char* value, bool showValue, tarn::ui::Color valueColour);
  // Knob row `row`'s text and its colour: a depth handle's text while the handle speaks (true),
  // else the parameter's value text in kValueText (false). An empty text outside rows 0-17.
  bool valueText(int row, char* buffer, size_t size, tarn::ui::Color& colour) const;
  // paint/displays.cpp: meters, drag, grip, the vowel ring's screen and the audio displays.
  void drawMeters(tarn::ui::Canvas& canvas);
  // The meters' readings' opacity 0..1: 1 while a press edits Limiter Ceiling, Mix or Output
  // Level, else the Output card's glow.
  float meterReadings() const;
  void drawPeakHint(tarn::ui::Canvas& canvas);
  void drawDrag(tarn::ui::Canvas& canvas);
  void drawResizeGrip(tarn::ui::Canvas& canvas);
  void drawVowelRing(tarn::ui::Canvas& canvas);
  void drawSonogram(tarn::ui::Canvas& canvas);
  void drawSpectrum(tarn::ui::Canvas& canvas);
  void drawCurve(tarn::ui::Canvas& canvas);
  // The glow behind the mouth, the particles rising in the mouth screen, the flat mouth drawn
  // where no 3D mouth exists, for a vowel position 0..1.
  void drawMouthGlow(tarn::ui::Canvas& canvas);
  void drawParticles(tarn::ui::Canvas& canvas);
  void drawFlatMouth(tarn::ui::Canvas& canvas, float position);
  // The mouth screen's LED mouth for a vowel position 0 (A) .. 1 (U), on the robot display's LEDs.
  void drawLedMouth(tarn::ui::Canvas& canvas, float vowel);
  // The camera's picture over the mouth screen with the lip outlines the camera found.
  void drawCameraPicture(tarn::ui::Canvas& canvas);
  // A modulated knob row's marker at `point`.
  void drawMarker(tarn::ui::Canvas& canvas, Point point, int row);
  // paint/sections.cpp: the sections' own controls.
  void drawFilterModes(tarn::ui::Canvas& canvas);
  // false: the Filter switch; true: the Formant switch.
  void drawSectionBypass(tarn::ui::Canvas& canvas, bool formant);
  void drawRepeat(tarn::ui::Canvas& canvas);
  void drawRandomize(tarn::ui::Canvas& canvas);
  // The Repeat card's strip: the last bar heard, its slots, level bars and playhead.
  void drawRepeatStrip(tarn::ui::Canvas& canvas);
  void drawModulation(tarn::ui::Canvas& canvas);
  // One depth handle: `depthIndex` the kParams index of its depth, `position` 0..1.
  void drawHandle(tarn::ui::Canvas& canvas, Point centre, const Control& control, int depthIndex,
                  tarn::ui::Color color, bool revealed, float position);
  // The sequencer's bar as the cells show it: beats and steps, the packed steps and octaves, the
  // dimming (0.5 while a bypass is on), whether it sounds, the playhead and lit step (-1 none).
  struct StepsBar {
    double beats = 4;
    int32_t steps = 16;
    uint64_t pattern = 0, octaves = 0;
    float dim = 1;
    bool active = false;
    int32_t playhead = -1, lit = -1;
  };
  StepsBar stepsBar() const;
  // Where step i's cell starts on the lane (i = steps: its right end).
  static float stepX(const StepsBar& bar, int32_t i);
  void drawVowelSteps(tarn::ui::Canvas& canvas);
  void drawStepKnobs(tarn::ui::Canvas& canvas);
  void drawVowelGlide(tarn::ui::Canvas& canvas);
  void drawVowelStepsBypass(tarn::ui::Canvas& canvas);
  void fadeFormant(tarn::ui::Canvas& canvas);
  void drawFormantFace(tarn::ui::Canvas& canvas);
  // paint/menus.cpp: the header's bar, the menus, the ask panel and the design overlay.
  void drawAskHeader(tarn::ui::Canvas& canvas);
  void drawPresets(tarn::ui::Canvas& canvas);
  void drawUndo(tarn::ui::Canvas& canvas);
  void drawBypass(tarn::ui::Canvas& canvas);
  void drawPresetMenu(tarn::ui::Canvas& canvas);
  void drawThemeMenu(tarn::ui::Canvas& canvas);
  void drawOversampling(tarn::ui::Canvas& canvas);
  void drawDialMenu(tarn::ui::Canvas& canvas);
  void drawAskPanel(tarn::ui::Canvas& canvas);
  void drawAskKeyIcon(tarn::ui::Canvas& canvas);
  void drawAskClear(tarn::ui::Canvas& canvas);
  void drawOverlay(tarn::ui::Canvas& canvas);
  // The delete question over the user rows shown in `rows` (the user column, 22 a row); nothing
  // unless the preset it asks about is one of them.
  void drawDeleteQuestion(tarn::ui::Canvas& canvas, Rect rows);
  // What the preset bar names: the preset name (with " *" once edited), else the matching factory
  // preset's name, else "Custom".
  std::string presetLabel() const;
  // The ask panel's texts (editor_ask_text.cpp): the note under the key field, the note shown
  // while a request runs, and a key masked for display ("*" for each byte under 16 bytes, else
  // its first 7 bytes, "..." and its last 4).
  const char* askKeyNote() const;
  const char* askingNote() const;
  static std::string shortKey(const std::string& key);

  // The scene's hooks. Output pixels per design unit: ignored unless positive and changed.
  void setPixelScale(float scale);
  // What exists on the GPU: the models still compiling, each model drawable, the effects. An
  // unchanged value is ignored; a change asks for a repaint, and a model that arrives while the
  // painter waits for the models starts their fade-in (fadeInModels).
  void setModelsComing(bool coming);
  void setMouthModel(bool ready);
  void setKnobModel(bool ready);
  void setNameModel(bool ready);
  void setEffects(bool on);
  // Called by each of the five hooks above with its name and value before it applies them; for
  // tools and tests.
  std::function<void(std::string_view hook, bool value)> onHook;

  // Two 256 x 256 RGBA layers of white grain (524,288 bytes): alpha from a fixed LCG stream.
  static std::vector<uint8_t> grainPixels();
  // The sonogram's colour of a level 0..1 from the kSpectrumOutput ramp (hue the short way round),
  // alpha 1; NaN reads as 0.
  static tarn::ui::Color sonogramColor(float level);

  // ---- The model picture and what the scene reads (static) --------------------------------------
  // The theme colours the 3D models take, in the scene's order.
  struct ModelColors {
    tarn::ui::Color knobCap, mouthLips, mouthInside, mouthTongue, rimLight, skyLight, groundLight,
        nameViolet, namePink, track;
    bool operator==(const ModelColors&) const = default;
  };
  static ModelColors modelColors();
  // The model picture is 240 x 368 design pixels; its areas, h = nameHeight():
  static tarn::ui::Rect mouthArea();      // (0, 0, 120, 64)
  static tarn::ui::Rect facesArea();      // (0, 64, 240, 240): 23 knob faces, 5 to a row
  static tarn::ui::Rect faceArea(int i);  // (48 (i mod 5), 64 + 48 (i div 5), 48, 48)
  static tarn::ui::Rect nameArea() { return nameArea(nameHeight()); }  // (120, 0, 3h, h)
  static tarn::ui::Rect aboutNameArea() {
    return aboutNameArea(nameHeight());
  }  // (0, 304, 4.8h, 1.6h)
  static tarn::ui::Rect nameArea(float h);
  static tarn::ui::Rect aboutNameArea(float h);
  static float nameHeight();  // kNameHeight
  // The 3D mouth's blend weights of the vowels A, E, I, O, U at a vowel position 0..1: at most two
  // neighbours, summing to 1; a position that is not finite reads as 0.
  static std::array<float, 5> vowelWeights(float position);

  // The flat mouth at a vowel position 0..1 (NaN reads as 0): half width, half height and lip
  // thickness in design pixels, from the formants of the vowels around it.
  struct MouthShape {
    float halfWidth = 0, halfHeight = 0, lip = 0;
  };
  static MouthShape mouthShape(float position);

  // ===============================================================================================
  // The editor's state, in declaration order. Public: the editor's scene and layers read it each
  // frame and tests look at it; only the editor writes it. Design pixels, steady-clock ns.
  // ===============================================================================================

  DialMenu dialMenu;
  Control dialMenuBackdrop;
  // The last right-clicked dial, which the host's "Type Value…" may open a value field for.
  struct RightClick {
    Dial dial;
    Point point;
  } lastRightClick;
  bool relayout = false;        // the hit regions must be rebuilt before their next use
  bool overlayOn = false;       // the design overlay is shown
  bool overlayDrawing = false;  // the overlay is drawing: its own labels are not recorded
  std::vector<std::pair<Rect, std::string>> labelRecords;  // the last paint's text labels

  EditorController& controller;

  // This editor's copies of the process-wide fonts (empty where a font is not loaded); copies
  // share the glyph source and atlas.
  std::optional<tarn::ui::BitmapFont> uiFont, titleFont, logoFont;
  tarn::ui::BitmapFont fallbackFont;  // no glyphs: the controls' font without the UI font
  tarn::ui::Controls controls;

  std::array<Control, kKnobRows> knobs;
  Control repeatSwitch, repeatReverse, repeatTriplet, limiterSwitch, lfoRate, mixKnob, envRelease,
      bypassButton, filterBypass, formantBypass, filterBite, subSwitch;
  std::array<Control, 2> lfoRateArrows, pitchModePills;
  Control stripControl;  // "Repeat sections"
  struct StripDrag {
    bool paint = false;  // the drag sets (true) or clears the sections it crosses
    float lastX = 0;
  } stripDrag;
  Control laneControl, glideControl, stepsBypass, octaveKnobs;
  int32_t stepKnobDrag = -1;  // the step whose octave knob is dragged; -1 none
  struct StepKnobDragState {
    int32_t code = 0;  // the step's octave at the press: -1, 0, +1
    int32_t step = -1;
    float pressY = 0;
    Point last;
  } stepKnobState;
  struct LaneDrag {
    int32_t mode = 0;  // 0 paint, 1 tap on a filled step, 2 erase
    int32_t step = -1;
    int32_t pressVowel = 1;
    int32_t paintVowel = 1;  // 1..5, kept between drags
    Point press;
    Point last;
    float travel = 0;
  } laneDrag;
  Control peaksControl;  // "Formant peaks"

  Point pointerAt{-1, -1};  // (-1, -1) after the pointer left the view
  bool pressing = false;
  Point dragPoint;       // handed to the controls: the pointer, or a tenth of its motion
  Point rawPoint;        // the pointer at the previous event of the press
  float fineFactor = 1;  // 1, or 0.1 while Shift refines a drag
  Hint hint;
  Hint pressHint;                // the hint showing when the press began
  Hint note;                     // the platform's note; empty when none
  long long noteUntil = kUnset;  // tick time its showing ends; kUnset until a tick saw it
  int32_t deletingPreset = -1;   // the user preset whose delete question is open
  std::vector<Control> renameButtons, deleteButtons;
  Control deleteYes, deleteNo;
  int32_t presetHighlight = -1;
  std::string presetFindText;
  long long presetFindTime = kUnset;
  std::vector<std::string> presetFindNames;  // lowerPresetNames
  bool fieldError = false;                   // the field's text was refused on commit
  bool fieldEdited = false;                  // the value field's text changed since it opened
  long long caretBlinkStart = kUnset;
  bool caretShown = true;
  std::string seenFieldText;
  uint64_t seenCaret = 0, seenAnchor = 0;
  Typing typing = Typing::None;
  Control field;
  Rect fieldBox;
  std::string renameFrom;
  int32_t valueParam = -1;
  Control* valueDial = nullptr;
  std::shared_ptr<int> clipboardToken;  // dropping it cancels the pending paste

  Size view{kDefaultViewWidth, kDefaultViewHeight};  // points, as the window last told
  bool gripDragging = false, gripHovered = false;
  struct GripDrag {
    Point press;  // view points
    Size part;    // the part of the view the design filled at the press
    Size extra;   // the view beyond the design at the press; 0 when 1 or less
  } gripDrag;
  int32_t draggedNode = -1;  // the formant peak node 0-2 being dragged
  struct NodeDrag {
    int32_t axis = 0;  // 0 undecided, 1 frequency, 2 gain
    Point press;
    double frequency = 0;  // Hz at the press
    double gain = 0;       // Formant Gain at the press
  } nodeDrag;
  int32_t pressedFormantPart = -1;
  int32_t hoveredFormantPart = -1, hoveredHandleZone = -1;
  struct VowelDrag {
    Point press;
    bool snapped = false;
    bool relative = false;
    double value = 0;
    double lastPosition = 0;
  } vowelDrag;
  struct SliderDrag {
    double startPosition = 0;
    Point press;
    Point last;
    double angle = 0;  // degrees
  } sliderDrag;

  bool mouthModelReady = false, knobModelReady = false, nameModelReady = false,
       modelsComing = false, modelsWaiting = false;
  float modelFade = 1;
  bool modelFadeStart = false;
  long long modelFadeTime = kUnset;
  float drawnVowel = 0;  // the vowel position the ring last drew
  std::array<KnobFace, kKnobFaceCount> knobFaces{};
  Control lfoWireSource, envWireSource;
  int32_t wireSource = -1;  // the wire being dragged: 0 the LFO's, 1 the envelope's; -1 none
  Point wireEnd;
  struct Wire {
    std::array<Point, 24> curve{};
    Point control;
    Point velocity;
    bool laid = false;
    double time = 0;  // seconds accumulated, less than one spring step once stepped
  } wire;
  Control reductionMeter, outputFader;
  float faderGrab = 0;  // the Output fader's and the Vowel Glide's grab offsets, design pixels
  float glideGrab = 0;
  std::array<Control, kTargetRows> lfoHandles, envHandles;
  std::array<Control, 5> ratePills;
  std::array<Control, 3> modePills, oversamplingPills;
  std::array<Control, 2> presetArrows;
  // "Export" and the header's "Randomize" (the whole-sound dice) are built with their actions and
  // hints, and Randomize with its painter (drawRandomize at randomizeBounds()), but the layout
  // never adds them: the preset menu has no Export row and the header no Randomize button. They
  // stay so that seating either is a change of the layout alone, with actions that keep up with the
  // controller meanwhile (the tests run them).
  Control presetBox, presetMenuBackdrop, loadButton, saveButton, saveAsRow, importRow, exportRow;
  bool canSave = false, canUndo = false, canRedo = false;
  std::array<Control, 2> undoButtons;
  Control randomizeButton, randomizeRepeatButton;
  std::array<Control, kFactoryRows> factoryRows;
  std::vector<std::string> presetNames;  // the user presets as last read
  std::vector<Control> presetRowButtons;
  int32_t firstPresetRow = 0;
  struct PresetListDrag {
    int32_t startRow = -1;
    float startY = 0;
    bool dragging = false;
  } presetListDrag;
  float presetWheelRest = 0;
  bool presetMenuOpen = false;
  Control settingsButton, settingsBackdrop;
  std::array<Control, kBuiltInThemeCount> themeRows;
  Control hintsRow;
  bool settingsMenuOpen = false;
  int seenThemeRevision = 0, seenHintsRevision = 0, seenDisplayRevision = 0;
  Control aboutRow, cardBackdrop, cardClose;
  std::string newerVersion;  // the controller's updateVersion() as last read
  Control updateRow;
  EditorController::CameraState cameraState;
  Control cameraRow;
  bool cameraView = false;       // the display shows the camera picture instead of the mouth
  bool cameraPictureOn = false;  // what the editor last told cameraPictureWanted
  EditorController::CameraPicture cameraPicture;
  uint64_t cameraPictureCount = 0;   // one up for every new picture
  bool cardBack = false;             // the Formant card is (to be) turned to its back
  float cardTurn = 0;                // 0 front .. 1 back
  std::array<float, 5> cardGlows{};  // 0..1: Filter, Formant, Repeat, Modulation, Output
  Control cardPanel;
  EditorController::Asked asked;
  Control askButton, sendButton, keyButton, keyIcon, clearButton;
  std::array<Control, 4> chips;
  std::array<int32_t, 4> askChips{-1, -1, -1, -1};
  std::mt19937 random;  // seeded once per editor from the system
  bool askPanelShown = false, askKeyPage = false;
  std::string savedQuestion;
  std::array<int32_t, 10> askNoteOrder{};
  int32_t askNoteIndex = 0;
  long long askStartedAt = kUnset;
  bool outcomeDismissed = true;
  float pixelScale = 1;  // view pixels per design pixel

  int32_t matchingFactoryPreset = -1;  // the first factory preset the sound is; -1 none
  int32_t factoryPosition = -1;        // the factory preset the menu marks and the arrows step from
  std::string presetName;              // the preset the sound came from; "" none
  std::string currentUserPreset;       // the controller's currentUserPresetName()
  bool presetEdited = false;           // the sound differs from that preset
  // The controller's values as last read, kParams order; written by follow and set only.
  formant::state::Values values{};

  std::array<formant::ScopeColumn, 133> scope{};
  uint64_t lastScopeCount = ~uint64_t{0};
  int64_t lastMeterCount = -1;
  bool displayLinkDrives = false;  // the window's display link drives the frames
  double scopePosition = 0;
  bool scopeMoving = false;
  HeardTiming timing;
  bool timingKnown = false, playheadMoving = false;
  // The response curve's points and nodes as drawCurve last drew them, kept while the curve, the
  // screen and the rate are the same.
  struct CurvePoints {
    Curve curve;
    Rect screen;
    int32_t count = 0;
    std::array<Point, 480> points{};
    std::array<Point, 3> nodes{};
    bool valid = false;
  } curvePoints;
  Spectrum spectrum;
  std::array<float, 32> inputBands, outputBands;        // dB, shown: tilted and smoothed
  std::array<float, 32> rawInputBands, rawOutputBands;  // dB, the latest analysis
  std::array<float, 4> channelPeaks;                    // dB: input L, R, output L, R
  std::array<float, 2> heldPeaks;                       // dB: input, output
  std::array<long long, 2> peakHoldTimes{};             // ns: when each held peak last rose
  // The newest audio, interleaved stereo, oldest first: frames [audioEnd - 7168, audioEnd) of
  // each buffer (twice that long, so that new frames go on the end and the kept ones move back
  // only when it is full).
  std::vector<float> inputFrames, outputFrames;
  size_t audioEnd = 0;             // frames
  size_t audioKept = 0;            // frames kept that lead up to the last ring position
  int64_t lastAudioPosition = -1;  // the controller's ring position at the last read
  long long lastAnalysisTime = 0, analysisInterval = 0;  // ns: of reads that brought frames
  bool audioMoving = false;
  float particleLevel = 0;
  double particleClock = 0;
  bool particlesMoving = false;
  double starClock = 0;
  std::vector<uint8_t> twinkleSteps;
  float robotEye = 1;
  std::array<float, 2> robotIdle{1, 1};
  double robotClock = 0;
  int64_t robotIdleStep = -1;
  bool robotMoving = false;
  bool gpuEffects = false;
  std::array<float, Sonogram::kBands> sonogramBands;     // dB: the fine output bands
  std::array<float, Sonogram::kBands> sonogramLevels{};  // 0..1, smoothed
  Sonogram sonogram;
  bool sonogramMoving = false;
  Breath breath;
  double breathQuiet = 0;  // s at or below the breath's threshold
  bool breathMoving = false;
  long long lastFrameTime = kUnset;
  float shownReduction = 0;  // dB
  long long lastTickTime = kUnset;
  ThemeWatch themeWatch;
  long long lastMeterTime = 0, lastMeterDecayTime = 0;
  float lfoTarget = 0, envTarget = 0, shownLfo = 0, shownEnv = 0, bypassPulse = 0;
  int32_t pressedDepth = -1;  // the depth handle pressed last
  Control* pressedHandle = nullptr;
  bool pressMoved = false;  // the press became a drag (more than 3 design pixels)
  Point pressPoint;
  bool depthClickRemoved = false;
  int32_t gestureParam = -1;  // the kParams index of the open gesture; -1 none
  bool wheelGesture = false;
  long long wheelQuiet = 0;
  float wheelRemainder = 0;
  int32_t wheelStep = -1;  // the step whose octave the wheel gesture turns
  bool repaint = true;     // a repaint is wanted
  uint64_t paintedControlsVersion = 0;

 private:
  // What follow derived from the mirror and has not had to derive again: the matching factory
  // preset, whether the sound differs from factory preset `comparedFactory` (its values never
  // change), and the controls' values. Any change of the mirror (a follow that read a new value,
  // `set`) or of the gesture in hand makes them stale.
  bool matchFresh = false;
  int32_t comparedFactory = -1;
  bool factoryEdited = false;
  bool controlsFresh = false;
  int32_t controlsGesture = -1;                     // gestureParam when the controls were written
  bool lfoModulated = false, envModulated = false;  // see lfoModulates()
  bool scopeFlat = true;                            // every stored scope column is alike

  // The mirror changed: what follow derived from it is stale.
  void mirrorChanged();
  // Writes the controls' values from the mirror.
  void followControls();

  // The field: the caret shows again and restarts its blink; the text was edited; close it; a
  // refused commit.
  void restartCaret();
  void edited();
  void closeField();
  void refuse();

  // Whether any layer over the main panel is open: a menu, the card back, a dial menu.
  bool layerOpen() const;
  // The parameter of a dial's knob control, the depth of a handle; -1 for another control.
  int dialParam(const Control& c) const;
  int handleDepth(const Control& c) const;
  // Opens a gesture on `param` without the end step (the caller ran it).
  void openGesture(int param);
  // The peak nodes' centres and what they were worked out from: the mirror (a change of it makes
  // them stale), the LFO and envelope shown, the heard timing, the sample rate and the theme's
  // layout. Hovering the display asks for them twice an event; a response curve costs far more
  // than comparing its inputs.
  struct NodeCentres {
    bool valid = false;
    float lfo = 0, env = 0;
    HeardTiming timing;
    bool timingKnown = false;
    double sampleRate = 0;
    uint64_t layout = 0;
    std::array<Point, 3> centres{};
  };
  mutable NodeCentres nodeCentres;
  // The nearest node to p within 10 of the given centres (the later on a tie); -1 none.
  static int nearestNode(const std::array<Point, 3>& centres, Point p);
  // The Repeat strip's drag visit over the swept bar positions [lo, hi] (beats).
  uint64_t paintStrip(uint64_t pattern, double lo, double hi, bool decide);
  // Rebuilds the wire's 24 points from its socket to its end round the middle control point.
  void bendWire();

  // `pointer`'s stages (interaction/pointer.cpp), in the order it runs them. A press first drops a
  // pending paste and catches the controls up with the mirror; the hover is noted; a moving
  // pointer clears the menus' keyboard highlights; a depth handle's press notes its travel. What a
  // press meets before the controls (an open field, the delete question, the reset gesture) and
  // the resize grip may end the event there (true). Then the drag point is placed, the drags
  // that step on the release finish, the controls run, an ask field keeps the keyboard, the wire
  // follows, the press ends, a cancel closes the menus, the layout follows a layer that opened or
  // closed, and the hover of the Formant card is refreshed.
  struct PointerHover {
    int node = -1, part = -1, zone = -1, step = -1;  // hoveredNode() .. hoveredStepKnob()
    bool operator==(const PointerHover&) const = default;
  };
  void startPress();
  PointerHover pointerHover() const;
  void leaveKeyboardHighlights(Point at);
  void notePressTravel(Point at);
  bool pressTakenBeforeControls(Point at, unsigned modifiers);
  bool resizeGripTakes(tarn::ui::PointerPhase phase, Point at);
  void placeDragPoint(tarn::ui::PointerPhase phase, Point at, unsigned modifiers);
  void finishDragsOnRelease(tarn::ui::PointerPhase phase);  // a release or a cancel
  void passToControls(tarn::ui::PointerPhase phase);
  void keepAskFieldFocus();
  void followWire(Point at);
  void endPress(tarn::ui::PointerPhase phase);  // a release or a cancel
  void closeMenusOnCancel();
  // Lays out when the top layer opened or closed, or a relayout is pending; whether it did.
  bool layoutAfterPointer(bool layerWasOpen);
  // `controlsHoverIt`: a move that left the controls' hover valid at the pointer.
  void refreshHover(Point at, bool controlsHoverIt);

  // Gives every control its kind, label, name, range and handlers (editor_controls.cpp), in
  // stages: the settings menu, the ask panel, the layers' backdrops, the preset bar and menu, the
  // header's buttons, the dials, the cards' switches, pills and drag areas, the Formant card's and
  // Repeat's rows (made again over their dials), and the modulation wires and depth handles.
  void setUpControls();
  void setUpSettingsControls();
  void setUpAskControls();
  void setUpLayerControls();
  void setUpPresetControls();
  void setUpHeaderButtons();
  void setUpDials();
  void setUpCardControls();
  void setUpFormantAndRepeatRows();
  void setUpModulationControls();
  // The factories. A switch's change handler: on (0.5 or more) goes to 0, off to 1.
  std::function<void()> toggleOf(int param);
  // A knob over the parameter's whole range: the press opens its gesture, a value change sets the
  // parameter (rounded when stepped); the toolkit moves the value. The handlers capture no more
  // than fits a std::function without allocating: the toolkit copies them on every drag move.
  void makeDial(Control& c, int param, const char* name);
  // A modulation wire's socket: the press picks the wire up, laid at rest; moves carry its end.
  void makeWireSource(Control& c, int source, const char* label, const char* name);
  // A modulation depth's handle: the press opens the gesture and records itself; the value moves
  // the depth only once the press has become a drag, so a click changes nothing.
  void makeDepthHandle(Control& c, int depth);
  // The tick step's limiter meter: new readings raise the shown reduction, which holds 30 ms and
  // then falls by 0.75 every 33 ms.
  void followMeter(long long now);

  // What layout places where the theme alone decides, with the text widths it measures: made
  // again when the derived theme layout or the fonts it measured with change.
  struct Places {
    uint64_t generation = ~uint64_t{0};  // themeLayoutGeneration() when made
    bool uiFont = false, titleFont = false;
    Rect askButton;                           // the header's ask button
    std::array<Rect, 2> undo, undoBesideAsk;  // undo and redo without and with the ask button
    Rect themeButton;
    std::array<Rect, kKnobRows> knobs;  // the knob rows' hit boxes (empty for the nodes)
    Rect mix;
    std::array<std::array<Rect, 2>, kTargetRows> handles;  // LFO, envelope
  } places;
  const Places& placesNow();
  // Closes the open text field without applying it (layout's stale fields).
  void dropField();
  // The ask panel's field, and the top of the panel on the turned Formant card.
  static Rect askFieldBox();
  static float askPanelTop();
};

// Each knob row shows the parameter it is named for.
namespace knob_rows_checked {
constexpr int param(formant::params::ParamId id) { return formant::params::kParamIndices[id]; }
using namespace formant::params;
static_assert(Editor::kKnobParam[kCutoffRow] == param(Cutoff));
static_assert(Editor::kKnobParam[kResonanceRow] == param(Resonance));
static_assert(Editor::kKnobParam[kDriveRow] == param(Drive));
static_assert(Editor::kKnobParam[kFormantMixRow] == param(FormantMix));
static_assert(Editor::kKnobParam[kVowelRow] == param(Vowel));
static_assert(Editor::kKnobParam[kFormant1Row] == param(Formant1));
static_assert(Editor::kKnobParam[kFormant2Row] == param(Formant2));
static_assert(Editor::kKnobParam[kFormant3Row] == param(Formant3));
static_assert(Editor::kKnobParam[kFormantQRow] == param(FormantQ));
static_assert(Editor::kKnobParam[kFormantGainRow] == param(FormantGain));
static_assert(Editor::kKnobParam[kFormantShiftRow] == param(FormantShift));
static_assert(Editor::kKnobParam[kRepeatPitchRow] == param(RepeatPitch));
static_assert(Editor::kKnobParam[kRepeatSizeRow] == param(RepeatSize));
static_assert(Editor::kKnobParam[kRepeatCountRow] == param(RepeatCount));
static_assert(Editor::kKnobParam[kRepeatDecayRow] == param(RepeatDecay));
static_assert(Editor::kKnobParam[kRepeatChanceRow] == param(RepeatChance));
static_assert(Editor::kKnobParam[kRepeatMixRow] == param(RepeatMix));
static_assert(Editor::kKnobParam[kCeilingRow] == param(LimiterCeiling));
}  // namespace knob_rows_checked

}  // namespace editor
