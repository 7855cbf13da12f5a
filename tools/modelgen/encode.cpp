/*
 * Picks how a model is packed and leaves the writing to modelwriter::writeModel.
 */
#include "tools/model_writer/model_writer.h"
#include "tools/modelgen/modelgen.h"

namespace modelgen {

std::optional<std::vector<uint8_t>> encode(const tarn::Model& model, std::string* error) {
  modelwriter::Options options;
  options.filterVertices = true;
  options.filterIndices = true;
  // 65536 vertices still fit, as the highest index is 65535.
  options.shortIndices = model.vertices.size() <= 0x10000;
  return modelwriter::writeModel(model, options, error);
}

}  // namespace modelgen
