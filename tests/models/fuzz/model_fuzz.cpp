// libFuzzer target for tarn::parseModel (tools/checks/21-model-fuzz.sh): TARNMDL2 and TARNMDL1,
// with and without keeping compressed images. Whatever parses must hold every invariant of a
// parsed model; an error must come with no model and a success with an empty error.

#include <cstdint>
#include <span>
#include <string>

#include "tarn/model.h"
#include "tests/models/fuzz/fuzz_check.h"
#include "tests/models/model_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  for (bool keepImages : {false, true}) {
    std::string error = "stale";
    std::optional<tarn::Model> model = tarn::parseModel(bytes, &error, keepImages);
    modelfuzz::require(model.has_value() == error.empty(), "model",
                       "error text disagrees with the result");
    if (!model) continue;
    std::string broken = modeltest::checkModel(*model);
    if (!broken.empty()) std::fprintf(stderr, "model fuzz: %s\n", broken.c_str());
    modelfuzz::require(broken.empty(), "model", "a parsed model breaks an invariant");
    model->bounds();
    modelfuzz::require(model->decodeTextures().empty(), "model", "decoded textures without WebP");
  }
  return 0;
}
