/*
 * Looks up shader texts by name in two layers, a process-wide table of replacements over the
 * embedded list, and joins them into programs. Lookups read the table on each call, so a
 * replacement shows in the next source built, including programs that take the file as prefix.
 * Only embedded names can be replaced, which keeps the set of files fixed.
 */
#include "tarn/shaders.h"

#include <array>
#include <map>
#include <utility>

namespace tarn {

namespace {

// A file with a prefix is compiled as the prefix's text, a line feed, and its own text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> prefixes = {{
    {"model.wgsl", "model-skin.wgsl"},
    {"model-shadow.wgsl", "model-skin.wgsl"},
}};

struct Table {
  // The transparent comparison lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> replacements;
  uint64_t revision = 0;
};

Table& table() {
  static Table instance;
  return instance;
}

const detail::EmbeddedShader* embedded(std::string_view name) {
  for (const detail::EmbeddedShader& entry : detail::embeddedShaders()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string_view prefixOf(std::string_view name) {
  for (const auto& [file, prefix] : prefixes) {
    if (file == name) return prefix;
  }
  return {};
}

}  // namespace

std::string_view shaderFile(std::string_view name) {
  const Table& t = table();
  // The view points into the table, so replacing this file's text invalidates it.
  if (auto found = t.replacements.find(name); found != t.replacements.end()) return found->second;
  if (const detail::EmbeddedShader* entry = embedded(name)) return entry->text;
  return {};
}

std::vector<std::string_view> shaderParts(std::string_view name) {
  const detail::EmbeddedShader* entry = embedded(name);
  if (entry == nullptr) return {};
  std::string_view prefix = prefixOf(name);
  // Returns the entry's own name rather than the argument, so the views do not depend on the
  // caller's string.
  if (!prefix.empty() && embedded(prefix) != nullptr) return {prefix, entry->name};
  return {entry->name};
}

std::string shaderSource(std::string_view name) {
  std::string source;
  std::vector<std::string_view> parts = shaderParts(name);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) source += '\n';
    source += shaderFile(parts[i]);
  }
  return source;
}

std::vector<std::string_view> shaderFiles() {
  std::vector<std::string_view> names;
  for (const detail::EmbeddedShader& entry : detail::embeddedShaders()) names.push_back(entry.name);
  return names;
}

std::vector<std::string_view> shadersUsing(std::string_view name) {
  const detail::EmbeddedShader* entry = embedded(name);
  if (entry == nullptr) return {};
  std::vector<std::string_view> users = {entry->name};
  for (const auto& [file, prefix] : prefixes) {
    // Prefixes go one level deep: a program found here is not searched for as a prefix in turn.
    if (prefix == name && embedded(file) != nullptr) users.push_back(embedded(file)->name);
  }
  return users;
}

bool replaceShader(std::string_view name, std::string text) {
  const detail::EmbeddedShader* entry = embedded(name);
  if (entry == nullptr) return false;
  Table& t = table();
  t.replacements.insert_or_assign(std::string(entry->name), std::move(text));
  // Raised even when the new text equals the old one.
  t.revision += 1;
  return true;
}

uint64_t shaderRevision() { return table().revision; }

}  // namespace tarn
