#pragma once
// The assistant's tool server: the catalogue of the four tools through which the model reads and
// sets the sound, and the little state those tools keep between calls.
//
//   formant::mcp::Server server({settingsFolder, presetsFolder});
//   tarn::Json tools = formant::mcp::Server::tools();           // for the request's tool list
//   std::optional<tarn::Json> result = server.call("quenz_controls", tarn::Json::makeObject());
//
// Definitions and results have the Model Context Protocol's form: a definition is {"name",
// "title", "description", "inputSchema", "annotations"}; a result is {"content": [{"type": "text",
// "text"}], "isError"}. The conversation turns them into the Messages API's form.
//
// A server belongs to one ask thread and has no lock of its own. Its tools run on that thread.
//
// The tools that need a plug-in window reach it through the window hooks when the plug-in's
// assistant installed them (useWindow); a server without hooks (an outside program) reaches a
// window through the window link's files (assistant/link.h) as a requester:
//
//   std::string why;
//   auto sound = server.readWindow(why);  // read request, up to 4 s for a window (7 s once
//                                         // claimed); nothing and why on failure

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "assistant/link.h"
#include "sound/state_format.h"
#include "tarn/json.h"

namespace formant::mcp {

inline constexpr char kControlsTool[] = "quenz_controls";
inline constexpr char kPresetsTool[] = "quenz_presets";
inline constexpr char kCurrentSoundTool[] = "quenz_current_sound";
inline constexpr char kSetSoundTool[] = "quenz_set_sound";

// Where a server keeps its files: the per-user settings folder (the window link's folder "Mcp" is
// inside it) and the presets folder it saves and looks up user presets in.
struct Folders {
  std::filesystem::path settings;
  std::filesystem::path presets;
};

// A tool result holding one text: {"content": [{"type": "text", "text": text}], "isError"}.
tarn::Json textContent(const std::string& text, bool isError);

// A sound as it differs from Init: "Cutoff 632 Hz, Vowel O, Cutoff LFO 30%": each control that
// differs from its default by 1e-9 or more, in parameter order, with its value text (Repeat Rate
// in its triplet form when the sound's Repeat Triplet is on); routing, global and pattern controls
// are left out. "nothing (it's Init)" when none differs.
std::string settingsText(const state::Values& values);

// Creates the preset file `path` holding `values` (FFMT without a preset record) only while
// nothing is at that name: 0 when created; EEXIST (generic category) when the name is taken, even
// by a writer that raced this one; another error otherwise. Never replaces an entry and never
// leaves a temporary file behind.
std::error_code writeNewPreset(const std::filesystem::path& path, const state::Values& values);

class Server {
 public:
  // A window's sound: its 74 values in parameter-index order and the preset it came from.
  using Sound = std::pair<state::Values, std::optional<state::PresetFile>>;

  // Direct hooks into the plug-in window this server works for, called on the server's thread.
  // Without them the tools reach a window through the window link's files.
  struct Window {
    std::function<std::optional<Sound>()> read;                 // nothing: the sound wasn't had
    std::function<link::Answer(const std::string& name)> load;  // loads a user preset by name
  };

  // What saving an assistant preset did.
  struct Place {
    std::string name;            // saved under: the name asked for, or a numbered one
    std::filesystem::path path;  // the preset file of that name in the presets folder
    bool saved = false;          // a file now holds the sound
    bool created = false;        // the file is new (false: a file of this server written over)
    bool ownName = false;        // the name asked for is one of quenz's own (see ownName)
    // With replace asked for a name not quenz's own: what savedHere said (0 not saved by this
    // server, 1 saved over since, 2 untouched); 0 otherwise.
    uint8_t kept = 0;
  };
  // One preset file this server wrote, and the bytes written.
  struct Saved {
    std::filesystem::path path;  // as it was saved
    std::string bytes;           // FFMT
  };

  // How long a window that claimed a request still gets to answer after the answer wait.
  static constexpr std::chrono::milliseconds kClaimedWait{3000};
  // How often the answer file is looked for.
  static constexpr std::chrono::milliseconds kAnswerPoll{20};
  // Link files older than this are left-overs of exchanges that ended badly.
  static constexpr std::chrono::seconds kLeftOverAge{120};

  // Both folders made whole (see whole()).
  explicit Server(Folders&& folders);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The path made absolute against the working folder (as given when that fails) and then
  // lexically normal: "a/../b" becomes "<working folder>/b". An empty path stays empty.
  static std::filesystem::path whole(const std::filesystem::path& path);

  // The four tool definitions, in the order the model is offered them; built anew on each call.
  static tarn::Json tools();
  // One definition; the annotations say whether it only reads and that it neither destroys nor
  // reaches beyond the plug-in.
  static tarn::Json tool(const char* name, const char* title, const char* description,
                         tarn::Json inputSchema, bool readOnly);
  // The input schema of a tool without arguments: {"type": "object", "properties": {}}.
  static tarn::Json noArguments();

  // Runs the tool of exactly that name (case and length included) with `arguments`; nothing when
  // no tool has that name.
  std::optional<tarn::Json> call(const std::string& name, const tarn::Json& arguments);

  // The controls reference (assistant/controls_reference.h).
  std::string controls() const;
  // "Factory presets: each as it differs from Init." and a line per factory preset, Init first:
  // "- " name ": " description " " settingsText, each ending in a line feed.
  static std::string factoryPresets();

  // The user presets text: "The user's presets (<folder>): " and a line per preset, "- " name
  // ": " settingsText (or "not a preset file"), the first 60 only, then "- and N more."; "none
  // yet." for an empty or unreadable folder. The folder is the window's presets folder once a
  // link answer named one, else this server's.
  std::string userPresets() const;
  // What quenz_presets returns: factoryPresets(), a line feed, userPresets().
  std::string presetList() const;

  // Replaces both window hooks.
  void useWindow(Window hooks);

  // ---- The set-sound tool -----------------------------------------------------------------------
  // quenz_set_sound: checks the settings and the name, builds the sound over the start sound,
  // saves it as a user preset and loads it into the window. One text result: an error for a
  // refusal or a failed save; a preset saved but not loaded is no error.
  tarn::Json setSound(const tarn::Json& arguments);
  // The start sound named by `text` (already trimmed): Init for "" and "init", the window's sound
  // for "current", a factory preset, a user preset; nothing with the reason in `message`.
  std::optional<state::Values> startFrom(const std::string& text, std::string& message);
  // A setting's value as text: "On"/"Off" for a bool, "%.10g" for a number, a string trimmed of
  // blanks and tabs; nothing for null, an array or an object.
  static std::optional<std::string> valueText(const tarn::Json& value);

  // ---- The assistant's preset files -------------------------------------------------------------
  // Saves `values` in the presets folder (made with its parents) under the folder lock: over the
  // file of `name` when `replace` is asked and this server wrote it and nobody changed it since;
  // else under the first of `name`, "name 2" ... "name 1000" that is free and not quenz's own.
  Place savePreset(const std::string& name, bool replace, const state::Values& values);
  // Whether the file at `path` is one this server wrote: 0 no; 1 it did, but the file changed,
  // went or can't be read since (the record is dropped); 2 it still holds the bytes written.
  uint8_t savedHere(const std::filesystem::path& path);
  // Records that `path` now holds `values` as this server wrote them.
  void remember(const std::filesystem::path& path, const state::Values& values);
  // Drops the record of `path`.
  void forget(const std::filesystem::path& path);
  // The record of `path`: the same path, or both existing and the same file. Null when none.
  Saved* savedAt(const std::filesystem::path& path);
  // The FFMT bytes of `values` without a preset record.
  static std::string bytesOf(const state::Values& values);
  // "current", "init" and every factory preset's name, in any case: never saved under.
  static bool ownName(const std::string& name);
  // The user preset called `name` (in any case; listed names only): from the window's presets
  // folder when known, else, or when not found there, from this server's. Nothing when none is
  // found or the one found can't be read.
  std::optional<state::Values> userPreset(const std::string& name) const;

  // ---- The window link's requester --------------------------------------------------------------
  // [thread-safe] A new request id: 16 lower-case hexadecimal digits from the process's one
  // generator.
  static std::string freshId();
  // One whole exchange through the link folder: the request written, the answer waited for (the
  // answer wait, and 3 s more when a window holds the claim), every file of the exchange but a
  // read's sound removed. Nothing when no window answered; a failed answer when the request could
  // not be written.
  std::optional<link::Answer> ask(const link::Request& request) const;
  // Removes the folder's link files and claims last written more than 120 s ago.
  static void clearLeftOvers(const link::Folder& folder);
  // The window's sound: through the read hook when there is one, else a read request. Nothing on
  // failure, with `message` set to the text to show.
  std::optional<Sound> readWindow(std::string& message);
  // The text shown when no window answered.
  std::string noWindow() const;
  // The presets folder a window's answer names, when it is worth remembering: absolute, and
  // neither this server's presets folder nor the refused folder.
  std::optional<std::filesystem::path> windowKeeps(const std::string& folder) const;

  std::filesystem::path settingsFolder;  // whole; holds the window link's folder "Mcp"
  std::filesystem::path presetsFolder;   // whole; where this server saves and looks up presets
  // The presets folder of the window a link answer named, once one did.
  std::optional<std::filesystem::path> windowPresetsFolder;
  // A window presets folder in which saving a sound for the window failed.
  std::optional<std::filesystem::path> refusedFolder;
  std::chrono::milliseconds answerWait{4000};  // how long a link request waits for a window
  // The presets this server saved, in the order first saved; kept for the server's life.
  std::vector<Saved> saved;
  Window window;  // empty until useWindow

  // quenz_current_sound: the window's sound, where it came from and how it differs from Init.
  tarn::Json currentSound();
};

}  // namespace formant::mcp
