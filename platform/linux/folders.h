#pragma once
// Where Quenz keeps the user's files on Linux.
//
//   settings  $QUENZ_SETTINGS_DIR, else $XDG_CONFIG_HOME/Quenz, else ~/.config/Quenz
//   cache     $XDG_CACHE_HOME/Quenz, else ~/.cache/Quenz
//   presets   $QUENZ_PRESETS_DIR, else DOCUMENTS/Quenz/Presets
//   DOCUMENTS XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else ~/Documents
//
// The QUENZ_ variables let tests and unusual set-ups move both folders away from the home folder.
// No folder is created here.

#include <filesystem>

namespace editor {

// [thread-safe] $HOME when absolute, else the user's entry in the password database; empty when
// neither is known.
std::filesystem::path homeFolder();

// [thread-safe] The per-user data folder: $XDG_DATA_HOME, else ~/.local/share; empty when no home
// folder is known.
std::filesystem::path dataFolder();

// [thread-safe] The per-user settings folder ("Settings.txt", "Update.txt", "Update.lock"); empty
// when no home folder is known.
std::filesystem::path settingsFolder();

// [thread-safe] The per-user cache folder (compiled GPU shaders): $XDG_CACHE_HOME/Quenz, else
// ~/.cache/Quenz; empty when no home folder is known.
std::filesystem::path cacheFolder();

// [thread-safe] The user's documents folder: XDG_DOCUMENTS_DIR as the desktop's user-dirs.dirs
// ($XDG_CONFIG_HOME, else ~/.config) sets it, else ~/Documents; empty when no home folder is known.
std::filesystem::path documentsFolder();

// [thread-safe] The user presets folder; empty when no home folder is known.
std::filesystem::path presetsFolder();

}  // namespace editor

namespace formant::presets {

// [thread-safe] The presets folder within a documents folder: documents / "Quenz" / "Presets".
std::filesystem::path presetFolder(const std::filesystem::path& documents);

}  // namespace formant::presets
