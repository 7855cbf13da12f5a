#pragma once
// One top-level key of a model's extras text (a JSON object written by the tool that made the
// file), read without building a document:
//
//   std::optional<double> vowel = tarn::extraNumber(node.extras, "vowel");
//   std::optional<std::vector<double>> w = tarn::extraNumbers(mesh.extras, "weights");
//
// Each call scans the text afresh. The key's value counts only when it has the asked kind (a
// string, a number, an array of numbers only, or true/false); null, objects and mixed arrays give
// nothing. Of several equal keys the last wins. A text that is not a well-formed object as far as
// the scan reads it (up to its closing brace; whatever follows is not read), a bad escape anywhere
// in it, or nesting deeper than 64 levels makes every lookup give nothing. Keys are compared byte
// for byte after unescaping. [thread-safe]; never reads past the text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

std::optional<std::string> extraString(std::string_view extras, std::string_view key);
std::optional<double> extraNumber(std::string_view extras, std::string_view key);
std::optional<std::vector<double>> extraNumbers(std::string_view extras, std::string_view key);
std::optional<bool> extraBool(std::string_view extras, std::string_view key);

}  // namespace tarn
