#pragma once
// The editor window's clipboard on X11: the CLIPBOARD selection with UTF-8 text, owned and read
// through the window's own connection and window.
//
// Owning: `set` takes the selection with the time of the user's last event, when the text is
// valid UTF-8, and answers other clients' requests (TARGETS, TIMESTAMP, UTF8_STRING) until another
// client takes it. Reading: our own text comes back at once; otherwise the owner is asked for
// UTF8_STRING, then for STRING (read as Latin-1), and the answer arrives with later events,
// incrementally (INCR) for large texts. At most 1 MiB is kept, cut before a character that would
// not fit; text that is not valid UTF-8, another type, a refusal or no owner read as "". An owner
// that stays silent for a second reads as "" too, and callbacks still waiting when the clipboard
// goes are never called.
//
// The window hands it every selection event and the property events of its own window.
// [main-thread]

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace editor::x11 {

class Clipboard {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(const std::string&)>;

  static constexpr size_t kMostBytes = 1 << 20;                // 1 MiB of text read
  static constexpr std::chrono::milliseconds kPatience{1000};  // an owner's silence, at most

  // `window` is ours and receives property events (PropertyChangeMask).
  Clipboard(_XDisplay* display, unsigned long window);
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Owns the clipboard with `text` from X time `time` (0: the current time); false and nothing
  // changes when the text is not valid UTF-8 or the server gave the selection to someone else.
  bool set(const std::string& text, unsigned long time);
  // Calls `done` with the clipboard's text: at once when it is ours, otherwise from a later
  // `handle` or `expire`. Reads asked while one is under way share its answer.
  void read(Done done, unsigned long time);
  // Takes the event when it is the clipboard's; whether it was.
  bool handle(_XEvent& event);
  // Ends a read whose owner has been silent for kPatience: "" to its callbacks.
  void expire(Clock::time_point now);
  bool reading() const { return stage_ != Stage::Idle; }

 private:
  enum class Stage {
    Idle,
    AskedText,    // UTF8_STRING asked for
    AskedString,  // STRING asked for, after the owner refused UTF8_STRING
    Incremental,  // the owner sends the text in parts
    Draining,     // the text is in; the owner's remaining parts are thrown away
  };

  void ask(unsigned long target);
  void answerRequest(_XEvent& event);
  void notified(_XEvent& event);
  void part();
  // The read ends with `raw` bytes of type `type`: every callback gets the text.
  void finish(const std::string& raw, unsigned long type);

  _XDisplay* display_;
  unsigned long window_;
  unsigned long clipboard_, utf8_, targets_, timestamp_, incr_, property_;
  bool owned_ = false;
  std::string text_;              // ours, while owned_
  unsigned long ownedSince_ = 0;  // X time of `set`
  Stage stage_ = Stage::Idle;
  std::vector<Done> waiting_;
  unsigned long time_ = 0;      // X time of the read
  unsigned long partType_ = 0;  // the incremental text's type
  std::string parts_;           // the incremental text so far
  Clock::time_point deadline_;
};

}  // namespace editor::x11
