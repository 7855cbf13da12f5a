// quenz_set_sound, the one tool that changes anything: the model's settings are checked and laid
// over a start sound, the sound is saved as a user preset (assistant/preset_files.cpp) and loaded
// into the window, through the window hooks or the window link. One text answers: under which name
// it was saved, whether the window loaded it, what was set and how the sound differs from Init. A
// refusal saves and loads nothing and says why.
//
// A window that keeps its presets elsewhere than this server (only an outside server meets one:
// the plug-in's load answers name no folder) gets the preset saved again in its folder, and the
// first copy goes. Files are deleted only while they hold what this server wrote, under the
// folder lock; a folder the retry made goes again when the retry fails, and only while empty.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "assistant/control_names.h"
#include "assistant/controls_reference.h"
#include "assistant/server.h"
#include "engine/numbers.h"
#include "engine/value_text.h"
#include "sound/factory_presets.h"
#include "sound/presets_folder.h"

namespace formant::mcp {
namespace {

namespace fs = std::filesystem;
using params::kParamIndices;
using params::kParams;
using params::ParamId;
using tarn::Json;

constexpr char kSettingsRefusal[] = "settings must be an object of control names to values.";
constexpr char kNameRefusal[] =
    "name must be a preset name: some text, at most 120 characters, without / \\ : * ? \" < > | "
    "or a leading dot.";
constexpr char kInMenuNote[] = " It's in quenz's preset menu meanwhile.\n";

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

size_t indexOf(ParamId id) { return size_t(kParamIndices[id]); }

state::Values initValues() {
  state::Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = kParams[i].defaultValue;
  return values;
}

// The folders that making `folder` with its parents would create, deepest first.
std::vector<fs::path> missingFolders(fs::path folder) {
  if (!folder.has_filename()) folder = folder.parent_path();
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (status.type() != fs::file_type::not_found) break;  // there, or unknown: not ours to remove
    missing.push_back(folder);
    const fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) break;
    folder = parent;
  }
  return missing;
}

// The reply's note on a name that could not be used, or nothing when it was.
std::string renameNote(const std::string& asked, const Server::Place& place, bool replace) {
  if (place.name == asked) return {};
  const char* reason = " was taken.";
  if (place.ownName) {
    reason =
        " is a name of quenz's own (a factory preset's, Init or \"current\"), so no sound is saved "
        "under it.";
  } else if (place.kept == 1) {
    reason = " has been saved over since this conversation saved it, so it was left as it is.";
  } else if (replace) {
    reason = " wasn't saved in this conversation, so it was left as it is.";
  }
  return "(\"" + asked + "\"" + reason + " To change this one again, use the name \"" + place.name +
         "\" with replace: true.)\n";
}

}  // namespace

std::optional<std::string> Server::valueText(const Json& value) {
  switch (value.kind) {
    case Json::Kind::Bool:
      return value.boolValue ? "On" : "Off";
    case Json::Kind::Number: {
      char text[48];
      std::snprintf(text, sizeof text, "%.10g", value.numberValue);
      numbers::plainPoint(text);
      return std::string(text);
    }
    case Json::Kind::String:
      return trimmed(value.stringValue);
    default:
      return std::nullopt;
  }
}

std::optional<state::Values> Server::startFrom(const std::string& text, std::string& message) {
  if (text.empty() || sameName(text, "init")) return initValues();
  if (sameName(text, "current")) {
    std::optional<Sound> sound = readWindow(message);
    if (!sound) return std::nullopt;
    return sound->first;
  }
  for (const presets::Preset& preset : presets::kPresets)
    if (sameName(text, preset.name)) return preset.values;
  if (auto values = userPreset(text)) return values;
  // An outside server may not know yet where the window keeps its presets: one read teaches it.
  if (!window.read && !windowPresetsFolder) {
    std::string ignored;
    readWindow(ignored);
    if (windowPresetsFolder) {
      if (auto values = userPreset(text)) return values;
    }
  }
  message = "There's no preset named \"" + text +
            "\": start_from takes \"current\", Init, or a name quenz_presets lists.";
  return std::nullopt;
}

Json Server::setSound(const Json& arguments) {
  const Json* settings = arguments.get("settings");
  if (!settings || settings->kind != Json::Kind::Object) return textContent(kSettingsRefusal, true);
  const std::string name = presets::usableName(arguments.string("name", ""));
  if (name.empty()) return textContent(kNameRefusal, true);

  // Control names, Repeat Triplet first so that a Repeat Rate's text reads against it.
  std::vector<std::string> errors;
  std::vector<std::pair<ParamId, const Json*>> named;
  for (const auto& [key, value] : settings->members) {
    if (const auto id = controlNamed(key)) {
      named.emplace_back(*id, &value);
    } else {
      errors.push_back("\"" + key +
                       "\" isn't one of quenz's controls (quenz_controls lists them).");
    }
  }
  std::stable_partition(named.begin(), named.end(),
                        [](const auto& entry) { return entry.first == params::RepeatTriplet; });

  // Values: every member is read, one refusal does not stop the others.
  std::vector<std::pair<ParamId, double>> changes;
  bool rateGiven = false, rateTriplet = false, tripletGiven = false;
  for (const auto& [id, value] : named) {
    const std::optional<std::string> text = valueText(*value);
    bool read = false;
    if (text && id == params::RepeatRate) {
      if (const auto rate = parseRepeatRate(*text)) {
        changes.emplace_back(id, rate->rate);
        rateGiven = true;
        rateTriplet = rate->triplet.value_or(false);
        read = true;
      }
    } else if (text) {
      if (const auto parsed = parseControlValue(id, *text)) {
        changes.emplace_back(id, *parsed);
        if (id == params::RepeatTriplet) tripletGiven = true;
        read = true;
      }
    }
    if (!read) {
      const params::ParamDef& def = kParams[indexOf(id)];
      errors.push_back("Couldn't read " + value->dump(0) + " for " + def.name + ": it takes " +
                       rangeOf(def) + ".");
    }
  }
  if (!errors.empty()) {
    std::string text = "Nothing was saved or loaded.\n";
    for (const std::string& error : errors) text += "- " + error + "\n";
    return textContent(text, true);
  }

  const std::string start = trimmed(arguments.string("start_from", ""));
  std::string message;
  std::optional<state::Values> values = startFrom(start, message);
  if (!values) return textContent(message, true);

  // The changes in order (a control named twice keeps the later value), then the triplet rule: a
  // Repeat Rate decides Repeat Triplet unless Repeat Triplet was given itself.
  const auto apply = [&](state::Values sound) {
    for (const auto& [id, value] : changes) sound[indexOf(id)] = value;
    if (rateGiven && (rateTriplet || !tripletGiven))
      sound[indexOf(params::RepeatTriplet)] = rateTriplet ? 1.0 : 0.0;
    return sound;
  };
  const auto load = [this](const std::string& preset) -> std::optional<link::Answer> {
    if (window.load) return window.load(preset);
    link::Request request;
    request.id = freshId();
    request.sent = link::nowSeconds();
    request.read = false;
    request.load = preset;
    request.in = presets::utf8Of(presetsFolder);
    return ask(request);
  };
  // A file of this server's goes only while it still holds what was written, under the lock.
  const auto drop = [this](const fs::path& path) {
    {
      const presets::FolderLock lock(path.parent_path());
      if (lock.held && savedHere(path) == 2) ::unlink(path.c_str());
    }
    forget(path);
  };

  *values = apply(*values);
  const bool replace = arguments.boolean("replace", false);
  Place place = savePreset(name, replace, *values);
  if (!place.saved)
    return textContent("The preset couldn't be saved to " + presets::utf8Of(place.path) + ".",
                       true);
  std::optional<link::Answer> answer = load(place.name);

  // The window keeps its presets elsewhere: saved again there, for it to load.
  std::string namedFolder;
  std::string note = kInMenuNote;
  if (answer) {
    if (const std::optional<fs::path> folder = windowKeeps(answer->folder)) {
      const std::vector<fs::path> made = missingFolders(*folder);
      const fs::path kept = presetsFolder;
      presetsFolder = *folder;
      windowPresetsFolder.reset();

      state::Values values2 = *values;
      if (!start.empty() && !ownName(start)) {
        if (const auto there = userPreset(start)) values2 = apply(*there);
      }
      const Place place2 = savePreset(name, replace, values2);
      std::optional<link::Answer> answer2;
      if (place2.saved) answer2 = load(place2.name);

      if (answer2 && answer2->done) {
        if (place.created) drop(place.path);
        place = place2;
        *values = values2;
        answer = std::move(answer2);
      } else {
        if (place2.created) drop(place2.path);
        for (const fs::path& made1 : made) ::rmdir(made1.c_str());
        presetsFolder = kept;
        if (!place2.saved || answer2) {
          refusedFolder = *folder;
          namedFolder = presets::utf8Of(*folder);
        } else {
          answer.reset();
          note = "\n";
        }
      }
    }
  }
  if (namedFolder.empty() && answer && !answer->done && refusedFolder && !answer->folder.empty() &&
      link::sameFolder(presets::pathFrom(answer->folder), *refusedFolder)) {
    namedFolder = presets::utf8Of(*refusedFolder);
  }

  std::string text;
  const std::string in = presets::utf8Of(presetsFolder);
  if (answer && answer->done) {
    text = "Saved as \"" + place.name + "\" and loaded into the quenz window.\n";
  } else if (!namedFolder.empty()) {
    text = "Saved as \"" + place.name + "\", in " + in +
           ", but not loaded: the quenz window keeps its presets in " + namedFolder +
           ", where this server can't save a sound for it to load.\n";
  } else {
    text = "Saved as \"" + place.name + "\", in " + in +
           ", but not loaded: " + (answer ? answer->message : noWindow()) + note;
  }
  text += renameNote(name, place, replace);
  if (!changes.empty()) {
    const bool triplet = (*values)[indexOf(params::RepeatTriplet)] >= 0.5;
    text += "Set: ";
    for (size_t i = 0; i < changes.size(); ++i) {
      const ParamId id = changes[i].first;
      char value[64];
      params::formatParam(id, (*values)[indexOf(id)], value, sizeof value, triplet);
      if (i > 0) text += ", ";
      text += kParams[indexOf(id)].name;
      text += ' ';
      text += value;
    }
    text += '\n';
  }
  text += "As it differs from Init: " + settingsText(*values) + "\n";
  return textContent(text, false);
}

}  // namespace formant::mcp
