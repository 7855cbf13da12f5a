// quenz-shot's script: a step a line.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "tools/shot/shot.h"

namespace shot {

namespace {

using Kind = Step::Kind;
using tarn::ui::Key;

// A step's word and its kind. The words must be in lower case, because parseStep lowers what the
// script says before comparing.
struct Name {
  const char* word;
  Kind kind;
};
// A new step needs an entry here and a case in parseStep's switch, which checks its values.
constexpr Name kSteps[] = {
    {"move", Kind::Move},   {"press", Kind::Press},   {"release", Kind::Release},
    {"drag", Kind::Drag},   {"double", Kind::Double}, {"context", Kind::Context},
    {"wheel", Kind::Wheel}, {"key", Kind::Key},       {"type", Kind::Type},
    {"leave", Kind::Leave}, {"wait", Kind::Wait},     {"frames", Kind::Frames},
    {"size", Kind::Size},   {"scale", Kind::Scale},   {"theme", Kind::Theme},
    {"shot", Kind::Shot},
};

struct KeyName {
  const char* name;
  Key key;
};
// Several names may lead to one key, as "enter" and "return" do. Single letters are not listed;
// keyNamed works them out.
constexpr KeyName kKeys[] = {
    {"tab", Key::Tab},
    {"enter", Key::Enter},
    {"return", Key::Enter},
    {"space", Key::Space},
    {"escape", Key::Escape},
    {"esc", Key::Escape},
    {"left", Key::Left},
    {"right", Key::Right},
    {"up", Key::Up},
    {"down", Key::Down},
    {"home", Key::Home},
    {"end", Key::End},
    {"backspace", Key::Backspace},
    {"delete", Key::Delete},
    {"pageup", Key::PageUp},
    {"pagedown", Key::PageDown},
};

// The cast matters: tolower is undefined for negative values, which bytes above 127 can be where
// char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A finite number written with '.' whatever the locale.
bool number(const std::string& word, double& out) {
  // from_chars accepts no leading plus sign, so it is skipped here. Requiring `end` to reach the
  // last character refuses "5px", and the finite test refuses "inf" and "nan", which from_chars
  // would take.
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  const auto [end, failed] = std::from_chars(first, last, out);
  return failed == std::errc() && end == last && std::isfinite(out);
}

// The rest of the line after the step's word and the blanks that follow it.
std::string rest(const std::string& line, const std::string& word) {
  // `word` must be spelled as in the line, not lowered, or the search would miss it. As it is the
  // line's first word, the first match is the right one. Blanks inside and after the text stay:
  // "type  Hi you " gives "Hi you ".
  size_t at = line.find(word) + word.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::string text = line.substr(at);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

Key keyNamed(const std::string& name) {
  const std::string wanted = lower(name);
  for (const KeyName& k : kKeys)
    if (wanted == k.name) return k.key;
  // Letters are computed from Key::B, which relies on B to Z being consecutive; A is handled apart
  // so nothing is assumed about its place. "D" is lowered to 'd' and gives B + 2.
  if (wanted.size() == 1 && wanted[0] >= 'a' && wanted[0] <= 'z') {
    if (wanted[0] == 'a') return Key::A;
    return Key(int(Key::B) + (wanted[0] - 'b'));
  }
  return Key::None;
}

// There are three outcomes: a step; nothing with an empty `error` for a blank line or comment;
// nothing with a message for a bad line. Callers must look at `error` to tell the last two apart.
std::optional<Step> parseStep(const std::string& line, std::string& error) {
  error.clear();
  std::istringstream in(line);
  std::string word;
  // A '#' starts a comment only as the line's first character after blanks. In "move 1 2 # here"
  // it counts as a value, and the line is refused.
  if (!(in >> word) || word[0] == '#') return std::nullopt;
  const auto named = std::find_if(std::begin(kSteps), std::end(kSteps),
                                  [&](const Name& n) { return lower(word) == n.word; });
  if (named == std::end(kSteps)) {
    error = "no step \"" + word + "\"";
    return std::nullopt;
  }
  Step step;
  step.kind = named->kind;
  std::vector<std::string> args;
  // Splitting at white space also drops a carriage return at the line's end. Steps that take free
  // text ignore these pieces and use rest() instead.
  for (std::string a; in >> a;) args.push_back(a);

  // Reads `count` numbers into `out`; false with a message.
  auto numbers = [&](size_t first, size_t count, double* out) {
    // Extra values are not refused here, so callers check the count first.
    if (args.size() < first + count) {
      error = "\"" + word + "\" needs " + std::to_string(first + count) + " numbers";
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!number(args[first + i], out[i])) {
        error = "\"" + args[first + i] + "\" is not a number";
        return false;
      }
    }
    return true;
  };
  auto exactly = [&](size_t n) {
    if (args.size() == n) return true;
    error = "\"" + word + "\" takes " + std::to_string(n) + (n == 1 ? " value" : " values");
    return false;
  };
  double v[4] = {};
  switch (step.kind) {
    case Kind::Move:
    case Kind::Press:
    case Kind::Release:
    case Kind::Double:
    case Kind::Context:
      if (!exactly(2) || !numbers(0, 2, v)) return std::nullopt;
      step.at = {float(v[0]), float(v[1]), 0, 0};
      break;
    case Kind::Drag: {
      // A wrong count leaves `error` empty and gets the general message; a bad number has already
      // set a more exact one, which is kept.
      if ((args.size() != 4 && args.size() != 5) || !numbers(0, 4, v)) {
        if (error.empty()) error = "\"drag\" takes x0 y0 x1 y1 [steps]";
        return std::nullopt;
      }
      step.at = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
      step.count = kDefaultDragSteps;
      if (args.size() == 5) {
        double steps = 0;
        // The range is tested before the conversion to int, and comparing with the floor refuses
        // fractions such as 2.5.
        if (!number(args[4], steps) || steps < 1 || steps > 10000 || steps != std::floor(steps)) {
          error = "drag steps must be a whole number from 1 to 10000";
          return std::nullopt;
        }
        step.count = int(steps);
      }
      break;
    }
    case Kind::Wheel:
      if (!exactly(3) || !numbers(0, 3, v)) return std::nullopt;
      step.at = {float(v[0]), float(v[1]), 0, 0};
      // With --x11 the amount becomes wheel clicks, one for each 10 and rounded: 30 gives three, 4
      // gives none.
      step.amount = float(v[2]);
      break;
    case Kind::Key: {
      if (args.empty()) {
        error = "\"key\" needs a key name";
        return std::nullopt;
      }
      step.key = keyNamed(args[0]);
      if (step.key == Key::None) {
        error = "no key \"" + args[0] + "\"";
        return std::nullopt;
      }
      for (size_t i = 1; i < args.size(); ++i) {
        // Each modifier has one bit, so "key a shift option" gives 1 + 4 = 5 and repeats change
        // nothing. The X11 input reads the bits in this same order through kModifierKeys.
        const std::string m = lower(args[i]);
        if (m == "shift")
          step.modifiers |= 1;
        else if (m == "command")
          step.modifiers |= 2;
        else if (m == "option")
          step.modifiers |= 4;
        else {
          error = "\"" + args[i] + "\" is not shift, command or option";
          return std::nullopt;
        }
      }
      break;
    }
    case Kind::Type:
      step.text = rest(line, word);
      if (step.text.empty()) {
        error = "\"type\" needs text";
        return std::nullopt;
      }
      break;
    case Kind::Leave:
      if (!exactly(0)) return std::nullopt;
      break;
    case Kind::Wait:
      if (!exactly(1) || !numbers(0, 1, v)) return std::nullopt;
      if (v[0] < 0 || v[0] > 600000) {
        error = "a wait lies in 0 to 600000 ms";
        return std::nullopt;
      }
      step.amount = float(v[0]);
      break;
    case Kind::Frames:
      if (!exactly(1) || !numbers(0, 1, v)) return std::nullopt;
      // Zero is allowed and waits for no tick.
      if (v[0] < 0 || v[0] > 100000 || v[0] != std::floor(v[0])) {
        error = "frames must be a whole number from 0 to 100000";
        return std::nullopt;
      }
      step.count = int(v[0]);
      break;
    case Kind::Size:
      if (!exactly(2) || !numbers(0, 2, v)) return std::nullopt;
      if (v[0] < 1 || v[1] < 1 || v[0] > 8192 || v[1] > 8192) {
        error = "a size lies in 1 to 8192 points a side";
        return std::nullopt;
      }
      // Fractions are rounded to the nearest point, so 800.5 becomes 801; the range test above
      // keeps the result within 1 to 8192.
      step.width = uint32_t(std::lround(v[0]));
      step.height = uint32_t(std::lround(v[1]));
      break;
    case Kind::Scale:
      if (!exactly(1) || !numbers(0, 1, v)) return std::nullopt;
      if (!(v[0] >= 0.25 && v[0] <= 4)) {
        error = "a scale lies in 0.25 to 4";
        return std::nullopt;
      }
      step.amount = float(v[0]);
      break;
    case Kind::Theme:
    case Kind::Shot:
      // A file name with blanks needs no quotes; quotes would become part of it. A theme's name is
      // not looked up here: an unknown one is reported when the step runs, and the default is
      // drawn.
      step.text = rest(line, word);
      if (step.text.empty()) {
        error = "\"" + word + "\" needs a " + (step.kind == Kind::Theme ? "theme name" : "file");
        return std::nullopt;
      }
      break;
  }
  return step;
}

// Appends to `steps` and stops at the first bad line, leaving the steps before it in place. A text
// without steps succeeds.
bool parseScript(const std::string& text, std::vector<Step>& steps, std::string& error) {
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string why;
    std::optional<Step> step = parseStep(line, why);
    // The message is tested before the step, since a missing step alone may just be a blank line
    // or comment.
    if (!why.empty()) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      error = "line " + std::to_string(number) + ": \"" + line + "\": " + why;
      return false;
    }
    if (!step) continue;
    // Blank and comment lines are counted too, so the number matches what a text editor shows.
    step->line = number;
    steps.push_back(*step);
  }
  return true;
}

}  // namespace shot
