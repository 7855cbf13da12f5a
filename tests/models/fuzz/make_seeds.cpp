// Writes the starting corpus of the model fuzz targets (tools/checks/21-model-fuzz.sh): files made
// by our model writer in both layouts and every filter choice, lightmaps, probe sets, extras texts
// and filtered streams, so that each run starts from every construct.
//   make_seeds DIR    writes DIR/model, DIR/lightmap, DIR/probes, DIR/extras, DIR/streams, DIR/bc7

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarn/bc7.h"
#include "tests/bc7/bc7_images.h"
#include "tests/models/model_fixture.h"
#include "tests/models/model_support.h"
#include "tools/model_writer/model_writer.h"

namespace {

std::filesystem::path root;

void save(const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void save(const char* target, const std::string& name, const std::string& text) {
  save(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  root = argv[1];

  // Models: the fixture in every layout and filter choice, random models, images, empty files.
  for (uint32_t choice = 0; choice < 32; ++choice) {
    modelwriter::Options o;
    o.filterVertices = choice & 1;
    o.filterSkins = choice & 2;
    o.filterSurfaces = choice & 4;
    o.filterIndices = choice & 8;
    o.shortIndices = choice & 16;
    o.shortMaterials = choice & 16;
    save("model", "fixture-" + std::to_string(choice), modeltest::fixtureFile({}, o));
  }
  save("model", "fixture-1", modeltest::fixtureFile1());
  for (uint32_t seed = 0; seed < 40; ++seed) {
    modeltest::RandomOptions random;
    random.tarnmdl1 = seed % 2 == 1;
    modelwriter::Options o;
    o.layout = random.tarnmdl1 ? modelwriter::Layout::Tarnmdl1 : modelwriter::Layout::Tarnmdl2;
    o.filterVertices = o.filterIndices = seed % 4 == 0;
    o.filterSkins = o.filterSurfaces = seed % 8 == 0;
    std::optional<std::vector<uint8_t>> file =
        modelwriter::writeModel(modeltest::randomModel(seed, random), o, nullptr);
    if (file) save("model", "random-" + std::to_string(seed), *file);
  }
  {
    modeltest::Sections s = modeltest::fixtureSections();
    s.remove("TEXR");
    modeltest::Bytes imgs;
    imgs.u32(2);
    for (int layer = 0; layer < 2; ++layer) imgs.u32(5).text("RIFF!").pad4();
    s.list.push_back({"IMGS", 2, imgs.data, std::nullopt, std::nullopt});
    save("model", "images", s.bytes());
  }
  save("model", "empty-2", modeltest::Bytes().text("TARNMDL2").u32(0).data);
  save("model", "empty-1", modeltest::Bytes().text("TARNMDL1").zeros(76).data);

  // Lightmaps.
  for (uint32_t size : {1u, 2u, 3u}) {
    modeltest::Bytes b;
    b.text("TARNLMP1").u32(3).u32(size).f32(2.5f).u32(size & 1);
    for (int k = 0; k < 6; ++k) b.f32(k * 0.25f - 0.5f);
    for (uint32_t k = 0; k < 8 * size * size; ++k) b.u8(static_cast<uint8_t>(k));
    save("lightmap", "size-" + std::to_string(size), b.data);
  }

  // Probe sets: grids of a few shapes, a flat one, cubes of size 1 and 2.
  {
    modeltest::Bytes b;
    b.text("TARNPRB1").u32(3).u32(2);
    const uint32_t shapes[3][3] = {{2, 2, 2}, {3, 1, 2}, {1, 1, 1}};
    for (int g = 0; g < 3; ++g) {
      b.floats({0, static_cast<float>(g), 0})
          .floats({2, static_cast<float>(g) + (g == 1 ? 0.0f : 1.0f), 4});
      for (uint32_t c : shapes[g]) b.u32(c);
      for (uint32_t k = 0; k < 27 * shapes[g][0] * shapes[g][1] * shapes[g][2]; ++k)
        b.f32(k * 0.01f);
    }
    for (uint32_t size : {1u, 2u}) {
      b.floats({0, 1, 2}).floats({-1, -1, -1}).floats({1, 1, 1}).f32(0.25f).u32(size);
      b.zeros(48 * size * size);
    }
    save("probes", "grids-and-cubes", b.data);
    save("probes", "empty", modeltest::Bytes().text("TARNPRB1").u32(0).u32(0).data);
  }

  // Extras: key, a zero byte, the text.
  const char* const texts[] = {
      R"({"vowel":0,"targetNames":["A","E","I","O","U"],"tarn_radius":0.25})",
      R"({"a":1,"a":[1,2,{"b":null}],"c":true,"d":false,"e":"x\u00e9\ud83d\ude00\n"})",
      R"( { "k" : [ [ [ ] ] ] , "n" : -1.5e-3 } trailing)",
      R"({"\u0061":"\"\\\/\b\f\n\r\t"})",
  };
  int n = 0;
  for (const char* text : texts)
    for (const char* key : {"a", "vowel", "k", "tarn_radius"})
      save("extras", "text-" + std::to_string(n++), std::string(key) + '\0' + text);

  // Streams: the record size byte, then filtered planes from the writer.
  tarn::Model m = modeltest::randomModel(3);
  modelwriter::Options o;
  o.filterVertices = o.filterSkins = o.filterSurfaces = o.filterIndices = true;
  o.shortIndices = true;
  std::optional<std::vector<modelwriter::RawSection>> sections =
      modelwriter::modelSections(m, o, nullptr);
  for (const modelwriter::RawSection& s :
       sections ? *sections : std::vector<modelwriter::RawSection>{}) {
    if (s.tag[0] < 'a' || s.tag[0] > 'z' || s.count == 0) continue;
    const size_t recordBytes = s.body.size() / s.count;
    uint8_t code = 0;
    while ((size_t{2} << code) != recordBytes) ++code;
    std::vector<uint8_t> bytes{code};
    bytes.insert(bytes.end(), s.body.begin(), s.body.end());
    save("streams", s.tag, bytes);
  }
  // BC7: each test picture at a few sides, to encode (flag 0) and its blocks to decode (flag 1).
  for (bc7test::Picture picture : bc7test::kPictures) {
    for (uint8_t side : {4, 7, 13, 32}) {
      std::vector<uint8_t> texels = bc7test::make(picture, side, side);
      std::vector<uint8_t> input = {0, side, side};
      input.insert(input.end(), texels.begin(), texels.end());
      save("bc7", std::string(bc7test::name(picture)) + "-" + std::to_string(side), input);
      std::vector<uint8_t> blocks = tarn::encodeBc7(texels, side, side);
      std::vector<uint8_t> decode = {1, side, side};
      decode.insert(decode.end(), blocks.begin(), blocks.end());
      save("bc7", std::string(bc7test::name(picture)) + "-blocks-" + std::to_string(side), decode);
    }
  }
  return 0;
}
