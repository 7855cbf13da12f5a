#pragma once
// The user's editor choices, kept in one small text file shared by every instance and process.
// Each change reads the file, changes one field and writes the whole file again, so that choices
// made elsewhere (also hand-written lines like "update-check off") survive.
//
// The file: one "key value" line per setting that differs from its default, in this order:
//   editor-size 1.1        a positive number with '.' as decimal point, six significant digits
//   theme Deep Blue        the rest of the line
//   hints off
//   display spectrum
//   mouth model
//   update-check off
//   ask-model some-model   one word
// Unknown keys and unreadable values are ignored; defaults are never written.

#include <filesystem>
#include <string>

namespace formant::settings {

inline constexpr char kFileName[] = "Settings.txt";

struct Settings {
  double editorSize = 0;  // relative to the editor's scale 1.2 (1 is 100 %); 0: not set
  std::string theme;      // the theme's name; empty: the default theme
  bool hints = true;
  bool updateCheck = true;  // the daily update check may run
  std::string askModel;     // the assistant's model; empty: the assistant's own choice
  bool display = true;      // true: the robot display; false: the spectrum
  bool mouth = true;        // true: the LED mouth; false: the 3D model
};

// [main-thread] The settings in folder/fileName; defaults for an empty folder, a missing or
// unreadable file and every missing key.
Settings read(const std::filesystem::path& folder, const std::string& fileName);

// [main-thread] Creates the folder when missing and replaces folder/fileName whole; false when
// the folder is empty or the write failed (the previous file is then untouched).
bool write(const std::filesystem::path& folder, const Settings& settings,
           const std::string& fileName);

}  // namespace formant::settings
