/*
 * Builds the tool catalogue as JSON and routes each tool call by name to the method that does the
 * work. tools() assembles the definitions through tool(), giving each a schema from noArguments()
 * or setSoundSchema(), and call() compares against the same name constants, so a new tool needs an
 * entry in both. The catalogue is static and reads no server state. The constructor settles both
 * folder paths once, before any tool can run.
 */
#include "assistant/server.h"

#include <system_error>
#include <utility>

namespace formant::mcp {
namespace {

using tarn::Json;

Json text(const char* value) { return Json::makeString(value); }

// A property of an input schema: its "type", then its "description".
Json property(Json type, const char* description) {
  Json out;
  out.set("type", std::move(type));
  out.set("description", text(description));
  return out;
}

// The schema only tells the model what to send. call() doesn't check arguments against it, so
// setSound has to check them itself.
Json setSoundSchema() {
  Json settings = property(
      text("object"),
      "Control name to value, as quenz_controls lists them: {\"Cutoff\": \"900 Hz\", \"Vowel\": "
      "\"O\", \"Cutoff LFO\": \"30%\"}. Every control left out stays as it is in start_from.");
  // These are the kinds valueText can turn into text: "900 Hz", 900 and true all pass, while null,
  // an array or an object has no text form.
  Json valueTypes = Json::makeArray();
  for (const char* type : {"string", "number", "boolean"}) valueTypes.push(text(type));
  Json values;
  values.set("type", std::move(valueTypes));
  // Control names are the keys here, so they can't be listed as fixed properties; this one schema
  // covers the value under any key.
  settings.set("additionalProperties", std::move(values));

  Json properties;
  properties.set("name", property(text("string"),
                                  "The preset's name, as quenz's preset menu will show it: a few "
                                  "words for the sound."));
  properties.set("settings", std::move(settings));
  properties.set("start_from",
                 property(text("string"),
                          "What to start from: \"current\" for the sound in the open window, or a "
                          "factory or user preset's name. Init, every control at its default, "
                          "when left out."));
  properties.set("replace", property(text("boolean"),
                                     "True to save over the user's preset of this name. Only for "
                                     "one this conversation saved, and the user hasn't saved over "
                                     "since; otherwise a taken name gets a number."));

  Json required = Json::makeArray();
  required.push(text("name"));
  required.push(text("settings"));

  Json schema;
  schema.set("type", text("object"));
  schema.set("properties", std::move(properties));
  schema.set("required", std::move(required));
  return schema;
}

}  // namespace

// A tool that ran and failed still gives a result, with isError true; call() returning nothing is
// kept for an unknown name.
Json textContent(const std::string& value, bool isError) {
  Json block;
  block.set("type", text("text"));
  block.set("text", Json::makeString(value));
  Json content = Json::makeArray();
  content.push(std::move(block));
  Json result;
  result.set("content", std::move(content));
  result.set("isError", Json::makeBool(isError));
  return result;
}

Server::Server(Folders&& folders)
    : settingsFolder(whole(folders.settings)), presetsFolder(whole(folders.presets)) {}

Server::~Server() = default;

// Empty stays empty because savePreset takes an empty presets folder as having none. Normalising
// works on the text alone: links aren't resolved, so one folder can still have two spellings,
// which is why savedAt also compares the files themselves.
std::filesystem::path Server::whole(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // A relative path kept here still follows the working folder if that changes later.
  if (error) absolute = path;
  return absolute.lexically_normal();
}

Json Server::noArguments() {
  Json schema;
  schema.set("type", text("object"));
  schema.set("properties", Json::makeObject());
  return schema;
}

Json Server::tool(const char* name, const char* title, const char* description, Json inputSchema,
                  bool readOnly) {
  // The protocol assumes destructive and open-world when these hints are absent, so both are
  // written out. False holds for saving too: savePreset writes over a file only while it still has
  // the bytes this server wrote.
  Json annotations;
  annotations.set("readOnlyHint", Json::makeBool(readOnly));
  annotations.set("destructiveHint", Json::makeBool(false));
  annotations.set("openWorldHint", Json::makeBool(false));

  Json definition;
  definition.set("name", text(name));
  definition.set("title", text(title));
  definition.set("description", text(description));
  definition.set("inputSchema", std::move(inputSchema));
  definition.set("annotations", std::move(annotations));
  return definition;
}

Json Server::tools() {
  Json list = Json::makeArray();
  list.push(tool(kControlsTool, "quenz's controls",
                 "Every control a quenz sound sets, section by section: its range, its default, "
                 "what it does, and how to write its values. Read it before choosing settings.",
                 noArguments(), true));
  list.push(tool(kPresetsTool, "quenz's presets",
                 "The factory presets, each with what it sounds like and how it's set, and the "
                 "user's own presets: examples to start from or learn from.",
                 noArguments(), true));
  list.push(tool(kCurrentSoundTool, "The sound in quenz",
                 "The sound in the quenz window open in the user's DAW: the preset it came from, "
                 "whether it's been edited, and how it's set.",
                 noArguments(), true));
  list.push(tool(kSetSoundTool, "Set quenz's sound",
                 "Saves a sound as a preset in the user's quenz presets folder and loads it into "
                 "the quenz window open in their DAW, as one step they can undo there. Starts "
                 "from start_from and changes the settings given. Answers with the sound as it "
                 "was set, so a value read otherwise than meant shows.",
                 setSoundSchema(), false));
  return list;
}

std::optional<Json> Server::call(const std::string& name, const Json& arguments) {
  if (name == kControlsTool) return textContent(controls(), false);
  if (name == kPresetsTool) return textContent(presetList(), false);
  if (name == kCurrentSoundTool) return currentSound();
  if (name == kSetSoundTool) {
    // Null, an array or a bare string becomes an empty object, so setSound always gets an object
    // and sees such input as missing members.
    return setSound(arguments.kind == Json::Kind::Object ? arguments : Json::makeObject());
  }
  return std::nullopt;
}

}  // namespace formant::mcp
