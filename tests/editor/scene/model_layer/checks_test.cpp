// The model layer without a device: which models it accepts (each check fails alone on a small
// fixture written by our model writer, with its own message, and leaves only that model out),
// what it measures of the embedded models (the figures the embedded-model tests reach through the
// layer's cameras), the name's gradient and the pipeline variants each model needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "assets/models.h"
#include "tests/assets/model_checks.h"
#include "tests/editor/scene/model_layer/rig.h"
#include "tools/model_writer/model_writer.h"

namespace layertest {
namespace {

using Bytes = std::vector<uint8_t>;

// A model the writer refuses fails the test without stopping it, and the caller gets empty bytes.
Bytes write(const tarn::Model& model) {
  std::string error;
  std::optional<Bytes> bytes = modelwriter::writeModel(model, {}, &error);
  EXPECT_TRUE(bytes.has_value()) << error;
  return bytes.value_or(Bytes{});
}

// Meant for bytes known to parse: value() throws on a refused model, and the error text is then
// lost.
tarn::Model parsed(std::span<const uint8_t> bytes) {
  std::string error;
  return tarn::parseModel(bytes, &error, false).value();
}

tarn::ModelMaterial material(const char* name) {
  tarn::ModelMaterial m;
  m.name = name;
  return m;
}

// A mouth of one triangle per primitive on one node: `targets` morph targets, mesh extras
// `extras`, primitive p double-sided and blended when `blendedSecond` and p is 1.
struct TinyMouth {
  int targets = 5;
  std::string extras = R"({"targetNames":["A","E","I","O","U"]})";
  int meshes = 1;
  bool nodeDrawsMesh = true;
  bool mirrored = false;
  bool blendedSecond = false;
};
// Each field of TinyMouth changes one property and leaves the rest valid, so a case built from it
// can fail one check alone. The defaults give a mouth that has a target for each vowel.
Bytes tinyMouth(const TinyMouth& t) {
  tarn::Model m;
  m.materials = {material("Mouth Lips"), material("Mouth Inside")};
  const int primitives = t.blendedSecond ? 2 : 1;
  for (int p = 0; p < primitives; ++p) {
    for (int v = 0; v < 3; ++v) {
      tarn::ModelVertex vertex;
      // Triangle p has its corners at (p, 0), (p + 1, 0) and (p, 1), so the second stands beside
      // the first.
      vertex.position = {float(v == 1) + p, float(v == 2), 0};
      vertex.normal = {0, 0, 1};
      m.vertices.push_back(vertex);
      // Indices count through the whole vertex array: the second triangle has 3, 4 and 5.
      m.indices.push_back(uint32_t(p * 3 + v));
    }
    tarn::ModelPrimitive primitive;
    // One value serves for both because each vertex has exactly one index.
    primitive.firstIndex = primitive.firstVertex = uint32_t(p * 3);
    primitive.indexCount = primitive.vertexCount = 3;
    primitive.material = p;
    primitive.targetCount = uint32_t(t.targets);
    // Must be read before this primitive's deltas are added: with five targets the second
    // primitive starts at delta 15.
    primitive.firstDelta = uint32_t(m.morphDeltas.size());
    if (p == 1) primitive.alphaMode = 2, primitive.doubleSided = true;
    // Deltas lie target after target, three vertices each. Delta 7 belongs to target 2 and moves
    // its vertex up by 0.3, so every target has a different shape.
    for (int k = 0; k < t.targets * 3; ++k) {
      tarn::ModelMorphDelta d;
      d.position = {0, 0.1f * float(k / 3 + 1), 0.05f};
      m.morphDeltas.push_back(d);
    }
    m.primitives.push_back(primitive);
  }
  for (int i = 0; i < t.meshes; ++i) {
    tarn::ModelMesh mesh;
    mesh.name = "mouth" + std::to_string(i);
    // A mesh past the last primitive draws the last one again, so a second mesh needs no geometry
    // of its own and its presence is the only thing that changes.
    mesh.firstPrimitive = uint32_t(std::min(i, primitives - 1));
    mesh.primitiveCount = i == 0 ? uint32_t(primitives) : 1;
    mesh.extras = t.extras;
    // One resting weight for each target, in step with targetCount above.
    mesh.weights.assign(size_t(t.targets), 0.0f);
    m.meshes.push_back(mesh);
  }
  tarn::ModelNode node;
  node.name = "mouth";
  // With -1 the mesh stays in the model with all its targets, but no node refers to it.
  node.mesh = t.nodeDrawsMesh ? 0 : -1;
  // A negative scale on one axis turns the triangles' winding round, which makes their fronts
  // clockwise.
  if (t.mirrored) node.scale = {-1, 1, 1};
  m.nodes.push_back(node);
  return write(m);
}

// The embedded knob with its pointer material renamed.
Bytes knobWithout(const char* material) {
  tarn::Model k = parsed(formant::kKnobModel);
  for (tarn::ModelMaterial& m : k.materials) {
    // Only the name changes. The primitives refer to materials by index, so they keep theirs, and
    // just the lookup by name fails. A name that matches nothing would leave the knob whole.
    if (m.name == material) m.name = "Knob Tip";
  }
  return write(k);
}

// The embedded name with its two primitives in two meshes.
Bytes nameInTwoMeshes() {
  tarn::Model n = parsed(formant::kNameModel);
  // The split below holds only for one mesh that draws exactly two primitives.
  EXPECT_EQ(n.meshes.size(), 1u);
  EXPECT_EQ(n.primitives.size(), 2u);
  tarn::ModelMesh second = n.meshes[0];
  second.name = "edge";
  // The first mesh keeps primitive 0 and the new one takes primitive 1, so between them they still
  // draw everything once. No node is added for the second mesh.
  second.firstPrimitive = 1;
  second.primitiveCount = 1;
  n.meshes[0].primitiveCount = 1;
  n.meshes.push_back(second);
  return write(n);
}

// Letters of no width: every letter vertex at x = 0.25, an edge beside them.
Bytes flatLetters() {
  tarn::Model n;
  n.materials = {material("Name Letters"), material("Name Edge")};
  for (int p = 0; p < 2; ++p) {
    for (int v = 0; v < 3; ++v) {
      tarn::ModelVertex vertex;
      // The letters' corners are (0.25, 0, 0), (0.25, 1, 0) and (0.25, 2, 0), while the edge runs
      // from x = 0 to 2 at z = 1. A span measured over both materials would therefore come out as
      // 2 instead of 0.
      vertex.position = {p == 0 ? 0.25f : float(v), float(v), float(p)};
      vertex.normal = {0, 0, 1};
      n.vertices.push_back(vertex);
      n.indices.push_back(uint32_t(p * 3 + v));
    }
    tarn::ModelPrimitive primitive;
    primitive.firstIndex = primitive.firstVertex = uint32_t(p * 3);
    primitive.indexCount = primitive.vertexCount = 3;
    primitive.material = p;
    n.primitives.push_back(primitive);
  }
  tarn::ModelMesh mesh;
  mesh.name = "name";
  mesh.primitiveCount = 2;
  n.meshes.push_back(mesh);
  tarn::ModelNode node;
  node.mesh = 0;
  n.nodes.push_back(node);
  return write(n);
}

// The input must have at least 100 bytes, or the end iterator would pass the end of the span.
Bytes truncated(std::span<const uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.begin() + 100);
}

// The reader's own message for bytes it refuses.
std::string readerError(const Bytes& bytes) {
  // Asking the reader for its message keeps the expected log line right when the reader's wording
  // changes.
  std::string error;
  EXPECT_FALSE(tarn::parseModel(bytes, &error, false).has_value());
  return error;
}

// Passing the checks and being ready are separate: with no device each model is accepted, yet none
// is ready and nothing is pending.
TEST(ModelLayerChecks, EmbeddedModelsPassSilently) {
  // The capture has to exist before the layer, because the models are checked while the layer is
  // constructed.
  tarn::test::LogCapture log;
  ModelLayer layer;
  EXPECT_TRUE(layer.hasMouth());
  EXPECT_TRUE(layer.hasKnob());
  EXPECT_TRUE(layer.hasName());
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  EXPECT_FALSE(layer.pending());
  EXPECT_FALSE(layer.mouthReady() || layer.knobReady() || layer.nameReady());
}

// Each case replaces one model and passes the embedded ones for the other two, so a check that
// rejects a neighbour as well shows in the has functions or as an extra log line.
TEST(ModelLayerChecks, EachFailedCheckLeavesOnlyItsModelOut) {
  const std::span<const uint8_t> mouth = formant::kVowelMouthModel, knob = formant::kKnobModel,
                                 name = formant::kNameModel;
  const std::string mouthMessage = "Quenz editor: the mouth model hasn't a target for each vowel";
  const std::string knobMessage =
      "Quenz editor: the knob model hasn't its cap and pointer materials";
  const std::string nameMessage =
      "Quenz editor: the name model hasn't one mesh with its letters and edge materials";
  // Kept in a variable because its case needs the same bytes twice, as the model and for the
  // reader's message.
  const Bytes shortKnob = truncated(knob);
  struct Case {
    const char* what;
    // The case owns its bytes, since the fixtures are temporaries and the layer reads them only
    // later, in the loop.
    Bytes mouth, knob, name;
    std::string message;  // "" when every model passes
    int absent;           // 0 mouth, 1 knob, 2 name; -1 none
  };
  const Bytes embeddedMouth(mouth.begin(), mouth.end()), embeddedKnob(knob.begin(), knob.end()),
      embeddedName(name.begin(), name.end());
  // The four-target case shortens the name list too, so count and names agree and only a vowel is
  // lacking. The white-space case must pass: the names have to be found however the JSON is
  // spaced.
  const std::vector<Case> cases = {
      {"four targets", tinyMouth({.targets = 4, .extras = R"({"targetNames":["A","E","I","O"]})"}),
       embeddedKnob, embeddedName, mouthMessage, 0},
      {"targets named otherwise", tinyMouth({.extras = R"({"targetNames":["A","E","I","O","Y"]})"}),
       embeddedKnob, embeddedName, mouthMessage, 0},
      {"two meshes", tinyMouth({.meshes = 2}), embeddedKnob, embeddedName, mouthMessage, 0},
      {"no node draws the mesh", tinyMouth({.nodeDrawsMesh = false}), embeddedKnob, embeddedName,
       mouthMessage, 0},
      {"target names with white space",
       tinyMouth({.extras = "{ \"targetNames\" :\n\t[ \"A\", \"E\", \"I\", \"O\", \"U\" ] }"}),
       embeddedKnob, embeddedName, "", -1},
      {"no Knob Pointer", embeddedMouth, knobWithout("Knob Pointer"), embeddedName, knobMessage, 1},
      {"no Knob Cap", embeddedMouth, knobWithout("Knob Cap"), embeddedName, knobMessage, 1},
      {"two name meshes", embeddedMouth, embeddedKnob, nameInTwoMeshes(), nameMessage, 2},
      {"truncated knob", embeddedMouth, shortKnob, embeddedName,
       "Quenz editor: the knob model: " + readerError(shortKnob), 1},
      {"empty name", embeddedMouth, embeddedKnob, Bytes{},
       "Quenz editor: the name model: " + readerError(Bytes{}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarn::test::LogCapture log;
    ModelLayer layer(c.mouth, c.knob, c.name);
    if (c.message.empty()) {
      EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    } else {
      // Stops the whole test when the count is wrong, since the next line reads the first entry.
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0], c.message);
    }
    // Each model must be there unless it is the absent one. With absent at 1 only hasKnob is
    // expected false; at -1 all three are expected true.
    EXPECT_EQ(layer.hasMouth(), c.absent != 0);
    EXPECT_EQ(layer.hasKnob(), c.absent != 1);
    EXPECT_EQ(layer.hasName(), c.absent != 2);
  }
}

// The expected figures are worked out from the models by the test helpers, apart from the layer,
// so the two ways of measuring check each other.
TEST(ModelLayerChecks, MeasuresAreTheLayersCamerasFigures) {
  ModelLayer layer;
  using quenz::test::P3;
  // The mouth's bounds over every target, as the mouth camera frames them.
  const std::array<P3, 2> mouth = quenz::test::targetBounds(quenz::test::mouthModel());
  // The first corner holds the least x, y and z, the second the greatest.
  const ModelLayer::Box& m = layer.mouthBounds();
  EXPECT_NEAR(m[0][0], mouth[0].x, 1e-5);
  EXPECT_NEAR(m[0][1], mouth[0].y, 1e-5);
  EXPECT_NEAR(m[0][2], mouth[0].z, 1e-5);
  EXPECT_NEAR(m[1][0], mouth[1].x, 1e-5);
  EXPECT_NEAR(m[1][1], mouth[1].y, 1e-5);
  EXPECT_NEAR(m[1][2], mouth[1].z, 1e-5);
  // The name's bounds over all its vertices.
  const std::array<P3, 2> name = quenz::test::targetBounds(quenz::test::nameModel());
  EXPECT_NEAR(layer.nameBounds()[0][0], name[0].x, 1e-5);
  EXPECT_NEAR(layer.nameBounds()[1][2], name[1].z, 1e-5);

  // The pointer's tip: on the pointer's line toward +y over the cap, inside the bezel.
  const auto& tip = layer.pointerTip();
  EXPECT_NEAR(tip[0], 0.0, 1e-4);
  EXPECT_GT(tip[1], 0.2);
  EXPECT_LT(tip[1], 0.84);
  // Starting far below any vertex lets the first one found set the maximum.
  double capTop = -1e9, pointerTop = -1e9;
  const tarn::Model& knob = quenz::test::knobModel();
  for (const tarn::ModelPrimitive& p : knob.primitives)
    for (uint32_t v = 0; v < p.vertexCount; ++v) {
      const double z = quenz::test::positionOf(knob, p, v, -1).z;
      // The part is told by its material: findMaterial gives an index, which is compared with the
      // primitive's own.
      if (uint32_t(p.material) == knob.findMaterial("Knob Cap")) capTop = std::max(capTop, z);
      if (uint32_t(p.material) == knob.findMaterial("Knob Pointer"))
        pointerTop = std::max(pointerTop, z);
    }
  // The tip stands 0.09 above the pointer's highest vertex. Vertex positions can be compared with
  // it directly only as long as the nodes move nothing.
  EXPECT_NEAR(tip[2], pointerTop + 0.09, 1e-4);  // the knob's nodes carry no transform
  EXPECT_GT(tip[2], capTop);

  // The letters' span: about 3 units, inside the name's bounds (the rim reaches beyond).
  const auto& span = layer.lettersSpan();
  // The span holds the least and the greatest x of the letters alone, so the wider name bounds
  // must enclose it strictly on both sides.
  EXPECT_NEAR(span[1] - span[0], 3.0, 0.3);
  EXPECT_LT(name[0].x, span[0]);
  EXPECT_GT(name[1].x, span[1]);
}

TEST(ModelLayerChecks, NameGradientRunsVioletToPinkAndZeroWidthIsViolet) {
  Editor::ModelColors colours = Editor::modelColors();
  // The test sets its own two colours, which differ in red, green and blue, so a channel left
  // unmixed would show and a change of palette doesn't matter.
  colours.nameViolet = tarn::ui::Color::hex(0x4000ff);
  colours.namePink = tarn::ui::Color::hex(0xff4080);
  // The end colours also go through mix, at 0 and 1, so the expectation includes whatever mix does
  // to its inputs.
  const tarn::ui::Color violet = tarn::ui::Color::mix(colours.nameViolet, colours.namePink, 0);
  const tarn::ui::Color pink = tarn::ui::Color::mix(colours.nameViolet, colours.namePink, 1);
  // Reads the colours back from the layer's own copy of the model, leaves out the edge's vertices
  // and sorts by x, so the front entry is the leftmost letter vertex and the back entry the
  // rightmost.
  auto letterColours = [](ModelLayer& layer) {
    editor::ModelLayerPeer peer(layer);
    const tarn::Model& n = *peer.model(Which::Name);
    const uint32_t letters = n.findMaterial("Name Letters");
    std::vector<std::pair<float, std::array<float, 4>>> out;  // x, colour
    for (const tarn::ModelPrimitive& p : n.primitives) {
      if (uint32_t(p.material) != letters) continue;
      for (uint32_t v = 0; v < p.vertexCount; ++v) {
        const tarn::ModelVertex& vertex = n.vertices[p.firstVertex + v];
        out.push_back({vertex.position[0], vertex.color});
      }
    }
    // Vertices with equal x may come in any order, which does no harm because the expected colour
    // depends on x alone.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return out;
  };
  // Alpha isn't compared.
  auto expectColour = [](const std::array<float, 4>& got, const tarn::ui::Color& want) {
    EXPECT_NEAR(got[0], want.red, 1e-6);
    EXPECT_NEAR(got[1], want.green, 1e-6);
    EXPECT_NEAR(got[2], want.blue, 1e-6);
  };

  ModelLayer embedded;
  embedded.colourName(colours);
  const auto gradient = letterColours(embedded);
  ASSERT_FALSE(gradient.empty());
  expectColour(gradient.front().second, violet);
  expectColour(gradient.back().second, pink);
  // Half way along the letters, half way through the mix.
  const float middle = (embedded.lettersSpan()[0] + embedded.lettersSpan()[1]) / 2;
  for (const auto& [x, c] : gradient) {
    // Over a span of about 3 units, 0.01 from the middle shifts the fraction by about 0.003. That
    // is far more than the colour tolerance of 1e-6, so the fraction is worked out from each
    // vertex's own x and not taken as 0.5.
    if (std::fabs(x - middle) > 0.01f) continue;
    const float f =
        (x - embedded.lettersSpan()[0]) / (embedded.lettersSpan()[1] - embedded.lettersSpan()[0]);
    expectColour(c, tarn::ui::Color::mix(colours.nameViolet, colours.namePink, f));
  }

  const Bytes flat = flatLetters();
  ModelLayer zero(formant::kVowelMouthModel, formant::kKnobModel, flat);
  ASSERT_TRUE(zero.hasName());
  // Both ends are exactly 0.25, so the width is exactly zero and the fraction along the letters
  // would be 0 / 0.
  EXPECT_EQ(zero.lettersSpan()[0], zero.lettersSpan()[1]);
  zero.colourName(colours);
  // Every letter vertex must get the starting colour; a NaN from the division would fail these
  // comparisons.
  for (const auto& [x, c] : letterColours(zero)) expectColour(c, violet);
}

// A variant is a number made by combining the renderer's flags, and each model's mask has the bit
// at that number set for every variant it needs.
TEST(ModelLayerChecks, VariantsFollowBlendingSidesAndMirroring) {
  // The embedded models: every part opaque, single-sided, counter-clockwise.
  ModelLayer layer;
  // Single-sided with neither of the other flags, so exactly one bit is set in the mask.
  const uint32_t culled = 1u << tarn::ModelRenderer::kSingleSided;
  EXPECT_EQ(layer.mouthVariants(), culled);
  EXPECT_EQ(layer.knobVariants(), culled);
  EXPECT_EQ(layer.nameVariants(), culled);
  // A mirrored node: clockwise fronts; a blended double-sided part beside a culled one.
  const Bytes mirrored = tinyMouth({.mirrored = true, .blendedSecond = true});
  ModelLayer tiny(mirrored, formant::kKnobModel, formant::kNameModel);
  ASSERT_TRUE(tiny.hasMouth());
  // The mirrored node adds its flag to both parts. The first is opaque and single-sided; the
  // second is blended and, being double-sided, lacks the single-sided flag. Equality also rules
  // out a bit for a variant that no part uses.
  EXPECT_EQ(tiny.mouthVariants(),
            (1u << (tarn::ModelRenderer::kSingleSided | tarn::ModelRenderer::kMirrored)) |
                (1u << (tarn::ModelRenderer::kBlended | tarn::ModelRenderer::kMirrored)));
}

}  // namespace
}  // namespace layertest
