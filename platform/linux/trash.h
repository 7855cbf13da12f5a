#pragma once
// Moving a file to the user's trash the way Linux desktops share it (the freedesktop.org trash):
// the file goes to "files" of a trash folder and a "NAME.trashinfo" beside it in "info" records
// where it came from and when, so the desktop's trash can show and restore it.
//
//   home trash     $XDG_DATA_HOME/Trash, else ~/.local/share/Trash
//   other volumes  $topdir/.Trash/$uid when the volume's administrator made a sticky ".Trash",
//                  else $topdir/.Trash-$uid
//
// A file is only ever renamed into the trash, never copied, so nothing is lost when that fails.

#include <filesystem>

namespace editor {

// [thread-safe] Moves the file (or symbolic link) to the trash of its volume; false when it is not
// there afterwards (no such file, no trash folder can be made, the move failed), in which case the
// file is where it was and no record of it is left in the trash.
bool moveToTrash(const std::filesystem::path& file);

// [thread-safe] The home trash folder; empty when no home folder is known.
std::filesystem::path homeTrashFolder();

}  // namespace editor
