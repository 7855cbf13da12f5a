#include "sound/settings.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>

#include "sound/files.h"

namespace formant::settings {
namespace {

// Far more than every setting takes; the rest of a larger file is ignored.
constexpr size_t kMaxFileSize = 65536;

// A value that is one word: true unless the word is there and equals `offWord`.
bool readSwitch(std::istream& in, std::string_view offWord) {
  std::string word;
  return !(in >> word && word == offWord);
}

// The rest of the line after the blanks that follow the key, without trailing carriage returns
// and blanks; names may contain blanks.
std::string restOfLine(std::istream& in) {
  std::string rest;
  std::getline(in, rest);
  const size_t begin = rest.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const size_t end = rest.find_last_not_of(" \t\r");
  return rest.substr(begin, end + 1 - begin);
}

// A value is written up to its first line break, so a stray break cannot add a line of its own.
std::string_view oneLine(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

void readLine(const std::string& line, Settings& settings) {
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  std::string key;
  if (!(in >> key)) return;
  if (key == "editor-size") {
    double size = 0;
    if (in >> size && std::isfinite(size) && size > 0) settings.editorSize = size;
  } else if (key == "theme") {
    if (std::string theme = restOfLine(in); !theme.empty()) settings.theme = std::move(theme);
  } else if (key == "hints") {
    settings.hints = readSwitch(in, "off");
  } else if (key == "display") {
    settings.display = readSwitch(in, "spectrum");
  } else if (key == "mouth") {
    settings.mouth = readSwitch(in, "model");
  } else if (key == "update-check") {
    settings.updateCheck = readSwitch(in, "off");
  } else if (key == "ask-model") {
    std::string model;
    if (in >> model) settings.askModel = std::move(model);
  }
}

}  // namespace

Settings read(const std::filesystem::path& folder, const std::string& fileName) {
  Settings settings;
  if (folder.empty()) return settings;
  const auto text = files::readPrefix(folder / fileName, kMaxFileSize);
  if (!text) return settings;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) readLine(line, settings);
  return settings;
}

bool write(const std::filesystem::path& folder, const Settings& settings,
           const std::string& fileName) {
  if (folder.empty()) return false;
  std::error_code ignored;  // a folder that cannot be made fails the write below
  std::filesystem::create_directories(folder, ignored);

  std::ostringstream text;
  text.imbue(std::locale::classic());
  if (settings.editorSize > 0 && std::isfinite(settings.editorSize))
    text << "editor-size " << std::setprecision(6) << settings.editorSize << '\n';
  if (const auto theme = oneLine(settings.theme); !theme.empty()) text << "theme " << theme << '\n';
  if (!settings.hints) text << "hints off\n";
  if (!settings.display) text << "display spectrum\n";
  if (!settings.mouth) text << "mouth model\n";
  if (!settings.updateCheck) text << "update-check off\n";
  if (const auto model = oneLine(settings.askModel); !model.empty())
    text << "ask-model " << model << '\n';
  return files::writeWhole(folder / fileName, text.str());
}

}  // namespace formant::settings
