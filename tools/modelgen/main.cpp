// quenz-modelgen: writes the editor's three models (mouth.tarnmdl, knob.tarnmdl, name.tarnmdl)
// and, when asked, flat-shaded previews of them.
//
//   quenz-modelgen --out assets/models
//   quenz-modelgen --out /tmp/models --preview build/model-preview
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/fonts.h"
#include "tools/modelgen/modelgen.h"

namespace {

// Returns the exit status for main to pass on: 2 for bad arguments, where fail gives 1 for a run
// that went wrong.
int usage() {
  std::fprintf(stderr,
               "usage: quenz-modelgen [--out FOLDER] [--preview FOLDER]\n"
               "  --out      writes mouth.tarnmdl, knob.tarnmdl and name.tarnmdl there\n"
               "  --preview  writes flat-shaded PNGs of them through the editor's cameras\n");
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quenz-modelgen: %s\n", message.c_str());
  return 1;
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the state tested next also covers a write that
  // fails only at the end, as on a full disk; a failed open shows there too.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, preview;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag in last place has no folder after it and ends in usage; a repeated flag keeps its
    // last folder.
    if ((arg == "--out" || arg == "--preview") && i + 1 < argc) {
      (arg == "--out" ? out : preview) = argv[++i];
    } else {
      return usage();
    }
  }
  if (out.empty() && preview.empty()) return usage();

  std::string error;
  const tarn::Model mouth = modelgen::makeMouth();
  const tarn::Model knob = modelgen::makeKnob();
  // Only the name depends on a font and can fail. It is built before any output, so a failure here
  // leaves the folders untouched.
  const std::optional<tarn::Model> name =
      modelgen::makeName(formant::kTitleFont, modelgen::NameOptions{}, &error);
  if (!name) return fail(error);

  if (!out.empty()) {
    std::error_code ec;
    // With ec this doesn't throw; a folder that could not be made shows up as a failed writeFile
    // below.
    std::filesystem::create_directories(out, ec);
    const std::pair<const char*, const tarn::Model*> files[] = {
        {"mouth.tarnmdl", &mouth}, {"knob.tarnmdl", &knob}, {"name.tarnmdl", &*name}};
    // The first failure ends the run, and files written before it stay.
    for (const auto& [file, model] : files) {
      const std::optional<std::vector<uint8_t>> bytes = modelgen::encode(*model, &error);
      if (!bytes) return fail(std::string(file) + ": " + error);
      const std::filesystem::path path = std::filesystem::path(out) / file;
      if (!writeFile(path, *bytes)) return fail("can't write " + path.string());
      std::printf("%s: %zu bytes\n", path.c_str(), bytes->size());
    }
  }
  if (!preview.empty() && !modelgen::writePreviews(mouth, knob, *name, preview, &error))
    return fail(error);
  return 0;
}
