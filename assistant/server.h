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

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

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

class Server {
 public:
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

  std::filesystem::path settingsFolder;  // whole; holds the window link's folder "Mcp"
  std::filesystem::path presetsFolder;   // whole; where this server saves and looks up presets
  // The presets folder of the window a link answer named, once one did.
  std::optional<std::filesystem::path> windowPresetsFolder;
  // A window presets folder in which saving a sound for the window failed.
  std::optional<std::filesystem::path> refusedFolder;
  std::chrono::milliseconds answerWait{4000};  // how long a link request waits for a window

 private:
  // The tools that need the presets folder and the window.
  tarn::Json currentSound();
  tarn::Json setSound(const tarn::Json& arguments);
};

}  // namespace formant::mcp
