#pragma once
// The registry of the engine's WGSL shaders: texts compiled into the program and looked up by file
// name. A program's source is its part files joined with one line feed between them (a shared
// prefix first: "model-skin.wgsl" before "model.wgsl" and "model-shadow.wgsl"). A text replaced at
// run time is preferred to the embedded one, and each replacement raises shaderRevision() so that
// users can notice a change.
//
//   auto module = createModule(device, tarn::shaderSource("model.wgsl"));
//
// Main thread only (the table itself is made under the guarded static initialisation).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The text of `name`: its replacement, else the embedded text, else empty.
std::string_view shaderFile(std::string_view name);
// The part files of the program `name`, prefix first; empty when `name` is not embedded.
std::vector<std::string_view> shaderParts(std::string_view name);
// The joined source of the program `name`; empty when `name` is not embedded.
std::string shaderSource(std::string_view name);
// The embedded file names in table order.
std::vector<std::string_view> shaderFiles();
// The programs whose source includes `name` (the file itself first); empty when not embedded.
std::vector<std::string_view> shadersUsing(std::string_view name);
// Stores `text` as the replacement of the embedded file `name` (exact, case-sensitive name);
// false, changing nothing, for any other name.
bool replaceShader(std::string_view name, std::string text);
// Replacements made so far in this process.
uint64_t shaderRevision();

namespace detail {

struct EmbeddedShader {
  std::string_view name;
  std::string_view text;
};

// Generated from tarn/shaders/ at build time, in the registry's order.
const std::vector<EmbeddedShader>& embeddedShaders();

}  // namespace detail

}  // namespace tarn
