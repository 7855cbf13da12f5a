// [SECTION] index: construction (parsing, checks, measures) · device (initialize, renderers and
// their variants, compilation, release) · the picture (targets, cache, passes) · the three frames
#include "editor/scene/model_layer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "assets/models.h"
#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/log.h"
#include "tarn/ui/canvas_renderer.h"

namespace editor {

namespace {

using tarn::Matrix4;
using tarn::ModelRenderer;
using V3 = std::array<float, 3>;

constexpr double kPi = 3.14159265358979323846;

// The shrink pass: one triangle over the picture; each picture pixel averages its factor x factor
// texels of the supersampled target. The loads decode sRGB and the store encodes it, so the
// average is taken in linear light.
constexpr const char* kShrinkShader = R"(
override factor : u32 = 3u;
@group(0) @binding(0) var drawn : texture_2d<f32>;

@vertex fn cover(@builtin(vertex_index) index : u32) -> @builtin(position) vec4f {
  let corner = vec2f(f32((index << 1u) & 2u), f32(index & 2u));  // (0, 0), (2, 0), (0, 2)
  return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}

@fragment fn shrink(@builtin(position) at : vec4f) -> @location(0) vec4f {
  let origin = vec2u(at.xy) * factor;
  var sum = vec4f(0.0);
  for (var y = 0u; y < factor; y++) {
    for (var x = 0u; x < factor; x++) {
      sum += textureLoad(drawn, origin + vec2u(x, y), 0);
    }
  }
  return sum / f32(factor * factor);
}
)";

// The mouth's mesh must name its five targets so.
constexpr std::string_view kVowelTargets = R"("targetNames":["A","E","I","O","U"])";

// ---- Small maths (column-major, double inside) -------------------------------------------------

using M4 = std::array<double, 16>;

// Column-major product a * b: the element at column c and row `row` sits at c * 4 + row, so
// applied to a column vector b acts first and a second. `r` must start zeroed because the loops
// add into it.
M4 times(const M4& a, const M4& b) {
  M4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}

// Narrows once the whole camera is multiplied out, so the rounding to float happens at the end and
// not in each factor.
Matrix4 toFloat(const M4& m) {
  Matrix4 r;
  for (int i = 0; i < 16; ++i) r[size_t(i)] = float(m[size_t(i)]);
  return r;
}

// A right-handed view looking from `eye` at `target`: the camera looks down its -z.
M4 lookAt(const std::array<double, 3>& eye, const std::array<double, 3>& target,
          const std::array<double, 3>& up) {
  // The small vector helpers live inside lookAt because nothing else needs double vectors.
  auto sub = [](auto a, auto b) {
    return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  };
  auto dot = [](auto a, auto b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto cross = [](auto a, auto b) {
    return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]};
  };
  // Divides by the length without a test, so lookAt needs an eye apart from its target and an `up`
  // that isn't parallel to the view direction; otherwise the matrix fills with NaN.
  auto unit = [&](auto a) {
    const double l = std::sqrt(dot(a, a));
    return std::array<double, 3>{a[0] / l, a[1] / l, a[2] / l};
  };
  // f points forward, s to the right and u up. u needs no scaling of its own, as s and f are
  // already perpendicular and of length one.
  const auto f = unit(sub(target, eye)), s = unit(cross(f, up)), u = cross(s, f);
  // The three axes form the rows of the rotation, with f negated because the camera looks down -z.
  // The last column moves the eye to the origin, expressed along those same axes.
  return {s[0], u[0], -f[0], 0, s[1],         u[1],         -f[1],       0,
          s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

// A perspective projection with reversed depth: the near plane lands on depth 1 and the far one
// on 0 (clip z = z_view near / (far - near) + near far / (far - near), clip w = -z_view).
M4 reversedPerspective(double fovY, double aspect, double nearZ, double farZ) {
  // With near 8 and far 32, a point at z_view = -8 gets clip z = -64/24 + 256/24 = 8 over w = 8,
  // depth 1; at z_view = -32 the two terms cancel to 0. The depth clear value and the renderer's
  // reversedDepth option have to agree with this direction.
  const double f = 1.0 / std::tan(fovY / 2.0);
  return {f / aspect,
          0,
          0,
          0,
          0,
          f,
          0,
          0,
          0,
          0,
          nearZ / (farZ - nearZ),
          -1,
          0,
          0,
          nearZ * farZ / (farZ - nearZ),
          0};
}

// The determinant of the upper left 3 x 3 part, leaving the translation out. variantsOf() reads
// its sign: a negative one means the transform mirrors, which turns the triangles' winding around.
double determinant3(const Matrix4& m) {
  return double(m[0]) * (double(m[5]) * m[10] - double(m[9]) * m[6]) -
         double(m[4]) * (double(m[1]) * m[10] - double(m[9]) * m[2]) +
         double(m[8]) * (double(m[1]) * m[6] - double(m[5]) * m[2]);
}

// Drops the alpha. A scale above 1 isn't clamped, which lets a lit knob cap go past the theme's
// colour.
V3 rgb(const tarn::ui::Color& c, float scale = 1) {
  return {c.red * scale, c.green * scale, c.blue * scale};
}

// The lights of all three models; directions in model space (y up, z toward the camera), the way
// the light travels.
ModelRenderer::Light directional(V3 direction, V3 colour, float intensity, float rim) {
  // Kind 0 is the directional light; the lit knobs' lights in beginKnobs() use kind 1 and a
  // position instead.
  ModelRenderer::Light light;
  light.kind = 0;
  light.direction = direction;
  light.color = colour;
  light.intensity = intensity;
  light.innerCone = 0;
  light.outerCone = float(kPi / 4);
  light.castsShadows = false;
  light.radius = 0.08f;
  light.rim = rim;
  return light;
}
// The three directions have length one. The key light travels right, down and away from the
// camera, the fill light comes from the right and a little below, and the rim light travels toward
// the camera, so it catches edges from behind.
constexpr V3 kKeyDirection{0.492068f, -0.639688f, -0.590481f};
constexpr V3 kFillDirection{-0.798007f, 0.249377f, -0.54863f};
constexpr V3 kRimDirection{0.09993f, -0.549615f, 0.82942f};
// The rim light has to stay last, at index 2: beginMouth(), beginKnobs() and beginName() overwrite
// the colour at that index with the theme's rimLight before they draw.
std::array<ModelRenderer::Light, 3> lightsWithRim(float rimIntensity, float rim) {
  return {directional(kKeyDirection, {1.0f, 0.97f, 0.95f}, 3.2f, 0),
          directional(kFillDirection, {0.7f, 0.68f, 1.0f}, 0.9f, 0),
          directional(kRimDirection, {1, 1, 1}, rimIntensity, rim)};
}

// A model that doesn't parse is logged and comes back empty. The caller then leaves that model's
// pointer null and goes on with the others.
std::optional<tarn::Model> parse(std::span<const uint8_t> bytes, const char* name) {
  std::string error;
  std::optional<tarn::Model> model = tarn::parseModel(bytes, &error, false);
  if (!model) {
    tarn::logFormat(tarn::LogLevel::Error, "Quenz editor: the %s model: %s", name, error.c_str());
  }
  return model;
}

// Turns the "not found" value 0xFFFFFFFF into -1, so callers can test for a missing material with
// a plain `< 0`.
int32_t materialIndex(const tarn::Model& model, std::string_view name) {
  const uint32_t i = model.findMaterial(name);
  return i == 0xFFFFFFFFu ? -1 : int32_t(i);
}

bool sameEntry(WGPUStringView view, std::string_view entry) {
  return tarn::fromView(view) == entry;
}

// Grows the box to hold p: b[0] is the lowest corner and b[1] the highest. The box has to start
// from kEmptyBox or from a real point.
void box(ModelLayer::Box& b, const V3& p) {
  for (int k = 0; k < 3; ++k) {
    b[0][size_t(k)] = std::min(b[0][size_t(k)], p[size_t(k)]);
    b[1][size_t(k)] = std::max(b[1][size_t(k)], p[size_t(k)]);
  }
}
// Turned inside out on purpose, with the low corner far above the high one, so that the first
// point added sets both corners.
constexpr ModelLayer::Box kEmptyBox{{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] construction

ModelLayer::ModelLayer()
    : ModelLayer(formant::kVowelMouthModel, formant::kKnobModel, formant::kNameModel) {}

// Everything here works on the CPU; no device is needed until initialize(). The parsed models and
// their materials outlive release(), so the layer can be initialized again without parsing again.
ModelLayer::ModelLayer(std::span<const uint8_t> mouth, std::span<const uint8_t> knob,
                       std::span<const uint8_t> name) {
  parseModels(mouth, knob, name);
  mouthLights_ = lightsWithRim(2.4f, 0.6f);
  nameLights_ = lightsWithRim(1.6f, 0.4f);
  const auto knobBase = lightsWithRim(0.6f, 0.1f);
  // Room for the three fixed lights and one light for each face, the most that beginKnobs() adds,
  // so neither this vector nor knobInstances_ has to grow while drawing.
  knobLights_.reserve(3 + Editor::kKnobFaceCount);
  knobLights_.assign(knobBase.begin(), knobBase.end());
  knobInstances_.reserve(Editor::kKnobFaceCount);
}

// The answer that compiled() posts holds its own copy of the alive_ pointer. Clearing the flag
// lets an answer that arrives after the destructor return before it touches any member.
ModelLayer::~ModelLayer() {
  *alive_ = false;
  release();
}

// Checks and measures the three models independently. One that fails its checks is logged and its
// model pointer stays null, which makes initialize() give it no renderer; the other two still
// work.
void ModelLayer::parseModels(std::span<const uint8_t> mouthBytes,
                             std::span<const uint8_t> knobBytes,
                             std::span<const uint8_t> nameBytes) {
  // The mouth: one mesh with five targets named A, E, I, O, U, drawn by a node.
  if (std::optional<tarn::Model> m = parse(mouthBytes, "mouth")) {
    // The mesh's extras are JSON text. Taking the white space out lets the search for
    // kVowelTargets succeed however the file was formatted.
    std::string extras;
    bool drawn = false;
    if (m->meshes.size() == 1) {
      for (char c : m->meshes[0].extras) {
        if (!std::isspace(static_cast<unsigned char>(c))) extras += c;
      }
      // Remembers the first node that draws mesh 0, because the morph weights are stored by node:
      // beginMouth() looks up the weight range with this index.
      for (size_t n = 0; n < m->nodes.size() && !drawn; ++n) {
        if (m->nodes[n].mesh == 0) drawn = true, mouthNode_ = int32_t(n);
      }
    }
    // The order of the names matters as well as their presence: weight k from Editor::vowelWeights
    // goes to target k, so A to U must be targets 0 to 4.
    if (m->meshes.size() != 1 || m->meshes[0].weights.size() != 5 ||
        extras.find(kVowelTargets) == std::string::npos || !drawn) {
      tarn::logMessage(tarn::LogLevel::Error,
                       "Quenz editor: the mouth model hasn't a target for each vowel");
      // The node may have been found before another check failed, so its index is taken back.
      mouthNode_ = -1;
    } else {
      mouthBounds_ = kEmptyBox;
      // Measures each target at its full weight, base position plus delta. Weights that sum to
      // one, as vowelWeights gives, put a vertex between those extremes, so the blended mouth
      // stays inside the box and the camera needn't follow it.
      const tarn::ModelMesh& mesh = m->meshes[0];
      for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
        const tarn::ModelPrimitive& p = m->primitives[i];
        for (uint32_t t = 0; t < p.targetCount; ++t) {
          for (uint32_t v = 0; v < p.vertexCount; ++v) {
            const auto& q = m->vertices[p.firstVertex + v].position;
            // The deltas lie target after target, each with one entry per vertex: with 100
            // vertices, target 2's vertex 5 is at firstDelta + 205.
            const auto& d = m->morphDeltas[p.firstDelta + t * p.vertexCount + v].position;
            box(mouthBounds_, {q[0] + d[0], q[1] + d[1], q[2] + d[2]});
          }
        }
      }
      // A missing mouth material is allowed: its index becomes -1 and beginMouth() leaves it
      // unpainted. The knob and the name are refused without theirs.
      lipsMaterial_ = materialIndex(*m, "Mouth Lips");
      insideMaterial_ = materialIndex(*m, "Mouth Inside");
      tongueMaterial_ = materialIndex(*m, "Mouth Tongue");
      // Copied before the model is moved away on the next line. beginMouth() repaints this copy
      // with the theme's colours and leaves the model's own materials alone.
      mouthMaterials_ = m->materials;
      mouth_.model = std::make_unique<tarn::Model>(std::move(*m));
    }
  }

  // The knob: its cap and pointer materials.
  if (std::optional<tarn::Model> k = parse(knobBytes, "knob")) {
    capMaterial_ = materialIndex(*k, "Knob Cap");
    pointerMaterial_ = materialIndex(*k, "Knob Pointer");
    // Both indices are needed, since beginKnobs() uses them on the material lists without testing
    // them again.
    if (capMaterial_ < 0 || pointerMaterial_ < 0) {
      tarn::logMessage(tarn::LogLevel::Error,
                       "Quenz editor: the knob model hasn't its cap and pointer materials");
      capMaterial_ = pointerMaterial_ = -1;
    } else {
      // One set of materials for each face, so that faces sharing the one uploaded knob can have
      // different pointer and cap colours in the same picture.
      faceMaterials_.assign(Editor::kKnobFaceCount, k->materials);
      // Finds the box around the pointer in the knob's own space, with the nodes' transforms
      // applied, to learn where a lit knob's light belongs.
      float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, top = -1e9f;
      for (const tarn::ModelNode& node : k->nodes) {
        // A node without a mesh has a negative index; it and an index past the meshes are passed
        // over.
        if (node.mesh < 0 || size_t(node.mesh) >= k->meshes.size()) continue;
        const tarn::ModelMesh& mesh = k->meshes[size_t(node.mesh)];
        const Matrix4& w = node.world;
        for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
          const tarn::ModelPrimitive& p = k->primitives[i];
          if (p.material != pointerMaterial_) continue;
          for (uint32_t v = 0; v < p.vertexCount; ++v) {
            const auto& q = k->vertices[p.firstVertex + v].position;
            // The column-major world matrix times the position, written out: w[12] to w[14] hold
            // the translation.
            const float x = w[0] * q[0] + w[4] * q[1] + w[8] * q[2] + w[12];
            const float y = w[1] * q[0] + w[5] * q[1] + w[9] * q[2] + w[13];
            const float z = w[2] * q[0] + w[6] * q[1] + w[10] * q[2] + w[14];
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            top = std::max(top, z);
          }
        }
      }
      // The middle of the pointer's box in x and y, raised 0.09 above its highest point so that
      // the light hangs over the surface and not in it. beginKnobs() carries this point through
      // each face's transform.
      pointerTip_ = {(minX + maxX) / 2, (minY + maxY) / 2, top + 0.09f};
      knob_.model = std::make_unique<tarn::Model>(std::move(*k));
    }
  }

  // The name: one mesh with its letters and edge.
  if (std::optional<tarn::Model> n = parse(nameBytes, "name")) {
    lettersMaterial_ = materialIndex(*n, "Name Letters");
    edgeMaterial_ = materialIndex(*n, "Name Edge");
    // As with the knob, beginName() indexes the materials by these two values without a test, so a
    // model lacking one is refused here.
    if (n->meshes.size() != 1 || lettersMaterial_ < 0 || edgeMaterial_ < 0) {
      tarn::logMessage(
          tarn::LogLevel::Error,
          "Quenz editor: the name model hasn't one mesh with its letters and edge materials");
      lettersMaterial_ = edgeMaterial_ = -1;
    } else {
      nameBounds_ = kEmptyBox;
      // The camera frames the whole name, edge included, so the bounds take in all vertices. The
      // span below covers the letters alone, so that the gradient starts and ends exactly at them.
      for (const tarn::ModelVertex& v : n->vertices) box(nameBounds_, v.position);
      lettersSpan_ = {1e30f, -1e30f};
      const tarn::ModelMesh& mesh = n->meshes[0];
      for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
        const tarn::ModelPrimitive& p = n->primitives[i];
        if (p.material != lettersMaterial_) continue;
        for (uint32_t v = 0; v < p.vertexCount; ++v) {
          const float x = n->vertices[p.firstVertex + v].position[0];
          lettersSpan_[0] = std::min(lettersSpan_[0], x);
          lettersSpan_[1] = std::max(lettersSpan_[1], x);
        }
      }
      // Another copy made ahead of the move, for beginName() to repaint.
      nameMaterials_ = n->materials;
      name_.model = std::make_unique<tarn::Model>(std::move(*n));
    }
  }
}

// Writes the violet to pink gradient into the vertex colours of the CPU model. It shows up in the
// picture only after name_.upload() has run again.
void ModelLayer::colourName(const Editor::ModelColors& colours) {
  if (!name_.model) return;
  tarn::Model& n = *name_.model;
  // The lower limit on the width avoids a division by zero when the letters have no extent in x.
  const float from = lettersSpan_[0], width = std::max(lettersSpan_[1] - lettersSpan_[0], 1e-6f);
  const tarn::ModelMesh& mesh = n.meshes[0];
  for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
    const tarn::ModelPrimitive& p = n.primitives[i];
    if (p.material != lettersMaterial_) continue;
    for (uint32_t v = 0; v < p.vertexCount; ++v) {
      tarn::ModelVertex& vertex = n.vertices[p.firstVertex + v];
      // The vertex's place along the letters: with letters from x = -2 to 2, a vertex at x = 1
      // gets (1 + 2) / 4 = 0.75, three quarters of the way to the right end.
      const float f = std::clamp((vertex.position[0] - from) / width, 0.0f, 1.0f);
      const tarn::ui::Color c = tarn::ui::Color::mix(colours.nameViolet, colours.namePink, f);
      vertex.color[0] = c.red, vertex.color[1] = c.green, vertex.color[2] = c.blue;
    }
  }
  // Noted so that render() can tell whether the theme's two colours have moved on and a new upload
  // is due.
  nameColours_ = std::pair(colours.nameViolet, colours.namePink);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] device

uint32_t ModelLayer::variantsOf(const tarn::Model* model) {
  // Returns a set of bits, one for each pipeline variant that some part of the model draws with.
  // makeRenderer() uses it to leave the other variants uncompiled; no model means no bits.
  if (model == nullptr) return 0;
  uint32_t flags = 0;
  for (const tarn::ModelNode& node : model->nodes) {
    if (node.mesh < 0 || size_t(node.mesh) >= model->meshes.size()) continue;
    // A mirroring node reverses the winding, so its parts need the pipeline whose front faces run
    // the other way.
    const uint32_t mirrored = determinant3(node.world) < 0 ? ModelRenderer::kMirrored : 0;
    const tarn::ModelMesh& mesh = model->meshes[size_t(node.mesh)];
    for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
      const tarn::ModelPrimitive& p = model->primitives[i];
      // The flags combine into the variant's number, which is then used as a bit position. They
      // have to be built from the same properties that makeRenderer() reads back out of the
      // pipeline descriptor.
      const uint32_t variant = (p.alphaMode == 2 ? ModelRenderer::kBlended : 0) |
                               (p.doubleSided ? 0 : ModelRenderer::kSingleSided) | mirrored;
      flags |= 1u << variant;
      // A skinned part's winding follows its joints, which may mirror it.
      if (p.skinned) flags |= 1u << (variant ^ ModelRenderer::kMirrored);
    }
  }
  return flags;
}

// Sends the model to the device and replaces what was uploaded before. It does nothing without a
// renderer, so it can be called for a model that failed its checks.
void ModelLayer::Shown::upload(const char* name) {
  if (!renderer) return;
  uint64_t bytes = 0;
  uploaded = renderer->upload(*model, bytes);
  if (!uploaded) {
    tarn::logFormat(tarn::LogLevel::Error, "Quenz editor: the device can't hold the %s model",
                    name);
    // Dropping the renderer makes later calls return at once, so a model the device can't hold
    // isn't tried again until initialize().
    renderer.reset();
  }
}

// Starts the pipelines and returns with the layer pending. The compiler reports to compiled(),
// which uploads the models, and finishCompiled() then tells the editor through onChange_.
void ModelLayer::initialize(WGPUDevice device, std::function<void()> onChange,
                            tarn::GpuThread* thread) {
  // Clears an earlier device's objects first, so initialize() may be called again for a new
  // device.
  release();
  device_ = device;
  onChange_ = std::move(onChange);
  // With no usable model nothing is started: the layer isn't pending and onChange_ isn't called.
  if (!mouth_.model && !knob_.model && !name_.model) return;
  compiler_ = std::make_unique<tarn::PipelineCompiler>(
      device, [this] { compiled(true); },
      [this](std::string_view message) {
        tarn::logFormat(tarn::LogLevel::Error,
                        "Quenz editor: the 3D models' pipelines didn't compile: %.*s",
                        int(message.size()), message.data());
        compiled(false);
      },
      thread);
  thread_ = thread;
  // building_ sends the pipelines requested below to the compiler, while pending_ keeps render()
  // away until the uploads are done.
  building_ = pending_ = true;
  compileStart_ = std::chrono::steady_clock::now();
  compiler_->begin();
  for (Shown* shown : {&mouth_, &knob_, &name_}) {
    if (shown->model) makeRenderer(*shown);
  }
  makeShrinkPipeline();
  // Goes false before end(), so any pipeline asked for after this point is created directly and
  // not handed to a batch that is closing.
  building_ = false;
  compiler_->end();
}

// The renderer asks for its pipelines through the two makers below, which hold `this`; the
// renderer is owned by the layer and is dropped in release().
void ModelLayer::makeRenderer(Shown& shown) {
  const uint32_t variants = variantsOf(shown.model.get());
  tarn::ModelRendererOptions options;
  options.shadowSize = 1024;
  options.shadowBlur = 1.0f;
  options.maskedShadows = false;
  options.cascades = 3;
  options.maxDraws = 65536;
  options.maxJoints = 4096;
  options.maxMorphWeights = 16384;
  options.packBudget = 1024;
  options.probeSize = 256;
  options.volumes = options.glow = options.normals = options.motion = false;
  // Has to match the cameras: reversedPerspective() and the knobs' orthographic matrix both give
  // nearer points the larger depth.
  options.reversedDepth = true;
  options.linearOutput = false;
  options.renderMaker = [this, variants](WGPURenderPipeline& target,
                                         const WGPURenderPipelineDescriptor& desc) {
    // Only the main pass's pipelines come in the variants counted by variantsOf(), so those of
    // other entry points go straight to compile().
    if (sameEntry(desc.vertex.entryPoint, "vertexMain") && desc.fragment != nullptr &&
        sameEntry(desc.fragment->entryPoint, "fragmentMain")) {
      const bool blended = desc.fragment->targetCount > 0 && desc.fragment->targets[0].blend;
      // Rebuilds the variant's number from the descriptor: blending, back-face culling and
      // clockwise front faces stand for the same three flags that variantsOf() set.
      const uint32_t variant =
          (blended ? ModelRenderer::kBlended : 0) |
          (desc.primitive.cullMode == WGPUCullMode_Back ? ModelRenderer::kSingleSided : 0) |
          (desc.primitive.frontFace == WGPUFrontFace_CW ? ModelRenderer::kMirrored : 0);
      if ((variants & (1u << variant)) == 0) return;  // no part of the model draws with it
    }
    compile(target, desc);
  };
  options.computeMaker = [this](WGPUComputePipeline& target,
                                const WGPUComputePipelineDescriptor& desc) {
    compile(target, desc);
  };
  shown.renderer = std::make_unique<ModelRenderer>(device_, kColorFormat, 1, std::move(options));
}

// While initialize() is building, the compiler fills `target` later, so the target has to stay at
// its address; the targets are members or belong to a renderer. At other times the pipeline is
// made on the spot and replaces the old one.
void ModelLayer::compile(WGPURenderPipeline& target, const WGPURenderPipelineDescriptor& desc) {
  if (building_ && compiler_) {
    compiler_->create(target, desc);
  } else {
    tarn::release(target);
    target = wgpuDeviceCreateRenderPipeline(device_, &desc);
  }
}

void ModelLayer::compile(WGPUComputePipeline& target, const WGPUComputePipelineDescriptor& desc) {
  if (building_ && compiler_) {
    compiler_->create(target, desc);
  } else {
    tarn::release(target);
    target = wgpuDeviceCreateComputePipeline(device_, &desc);
  }
}

// Runs inside initialize()'s batch, like the renderers' pipelines, so makeTargets() may use
// shrinkPipeline_ only after the batch has compiled.
void ModelLayer::makeShrinkPipeline() {
  WGPUShaderModule module = tarn::make::module(device_, kShrinkShader);
  WGPUConstantEntry factor = WGPU_CONSTANT_ENTRY_INIT;
  factor.key = tarn::toView("factor");
  // Replaces the shader's default factor, which ties the average to the same kSupersample that
  // sizes the targets in makeTargets().
  factor.value = kSupersample;
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = kColorFormat;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = tarn::toView("shrink");
  fragment.constantCount = 1;
  fragment.constants = &factor;
  fragment.targetCount = 1;
  fragment.targets = &target;
  // No pipeline layout is set, so WebGPU derives one from the shader. A bind group for this
  // pipeline must therefore take its layout from the pipeline itself, as makeTargets() does.
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.vertex.module = module;
  desc.vertex.entryPoint = tarn::toView("cover");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.fragment = &fragment;
  compile(shrinkPipeline_, desc);
  tarn::release(module);
}

// Called when the batch ends. With a device thread the uploads are posted there and the layer
// stays pending until their answer; without one they run here, and a failure goes directly to
// finishCompiled().
void ModelLayer::compiled(bool ok) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - compileStart_)
                      .count();
  tarn::logFormat(tarn::LogLevel::Info, "Quenz editor: the 3D models' pipelines %s in %lld ms",
                  ok ? "compiled" : "failed", static_cast<long long>(ms));
  if (ok && thread_ != nullptr) {
    // The uploads make the models' textures and views, and the first picture's targets are made
    // once on the way: lavapipe builds code for each new kind of view, which is the device
    // thread's to wait for. The layer stays pending, and untouched here, until they are done.
    const uint64_t round = ++uploadRound_;
    // Copied by value because render() keeps storing a new look_ while the layer is pending, at
    // the same time as the device thread reads the colours.
    const Editor::ModelColors colours = look_.colours;
    // The first targets are made for a pixel scale of 1. At another scale render() finds a
    // different size and makes them again.
    thread_->post([this, round, colours, thread = thread_] {
      uploadModels(colours);
      makeTargets(uint32_t(kPictureWidth), uint32_t(kPictureHeight));
      // Taken after the layer has gone when its renderer is torn down meanwhile.
      thread->answer([this, alive = alive_, round] {
        // The flag has to be tested first, as reading uploadRound_ already touches the layer. A
        // differing round means release() or a newer compilation came in between, and this answer
        // is dropped.
        if (*alive && round == uploadRound_) finishCompiled(true);
      });
    });
    return;
  }
  if (ok) uploadModels(look_.colours);
  finishCompiled(ok);
}

// The name is coloured before its upload because the gradient travels with its vertices. A model
// without a renderer falls through its upload call.
void ModelLayer::uploadModels(const Editor::ModelColors& colours) {
  mouth_.upload("mouth");
  knob_.upload("knob");
  if (name_.model) colourName(colours);
  name_.upload("name");
}

// Ends the pending state in both outcomes. The callback comes last, so that whoever it reaches
// sees the final state of the models.
void ModelLayer::finishCompiled(bool ok) {
  pending_ = false;
  failed_ = !ok;
  if (!ok) {
    for (Shown* shown : {&mouth_, &knob_, &name_}) {
      shown->uploaded.reset();
      shown->renderer.reset();
    }
  }
  if (onChange_) onChange_();
}

void ModelLayer::release() {
  // The compiler holds callbacks into this layer and pipeline targets inside it and its renderers,
  // so it goes before any of them.
  compiler_.reset();
  ++uploadRound_;  // an upload's answer still to come finds the layer moved on
  thread_ = nullptr;
  building_ = pending_ = false;
  failed_ = false;
  // Also forgets the last inputs, so the first render() after a new initialize() draws in full.
  releaseTargets();
  knobInstances_.clear();
  for (Shown* shown : {&mouth_, &knob_, &name_}) {
    shown->uploaded.reset();
    shown->renderer.reset();
  }
  tarn::release(shrinkPipeline_);
  device_ = nullptr;
  // Makes the next render() bind its picture to the canvas again, even when it is the same canvas
  // as before.
  boundRenderer_ = nullptr;
  pictures_ = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the picture

void ModelLayer::makeTargets(uint32_t width, uint32_t height) {
  // Besides freeing the old textures this marks nothing as drawn, so the new, empty picture is
  // filled by the same render() call that resized it.
  releaseTargets();
  auto texture = [&](uint32_t w, uint32_t h, WGPUTextureFormat format, WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {w, h, 1};
    desc.format = format;
    desc.usage = usage;
    return wgpuDeviceCreateTexture(device_, &desc);
  };
  // With a factor of 3, a picture of 300 x 200 pixels is drawn at 900 x 600 and then averaged
  // down.
  const uint32_t w = width * kSupersample, h = height * kSupersample;
  // Drawn into by the models' pass and read by the shrink pass, hence both usages. The depth below
  // is needed during the models' pass alone.
  targets_.colour = texture(w, h, kColorFormat,
                            WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
  targets_.depth = texture(w, h, WGPUTextureFormat_Depth32Float, WGPUTextureUsage_RenderAttachment);
  // Copied from for read-back (tests, captures).
  targets_.picture = texture(width, height, kColorFormat,
                             WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                                 WGPUTextureUsage_CopySrc);
  targets_.colourView = wgpuTextureCreateView(targets_.colour, nullptr);
  targets_.depthView = wgpuTextureCreateView(targets_.depth, nullptr);
  targets_.pictureView = wgpuTextureCreateView(targets_.picture, nullptr);
  // The getter hands over a reference of its own, which is released once the group has been made.
  WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(shrinkPipeline_, 0);
  const WGPUBindGroupEntry entry = tarn::make::bind(0, targets_.colourView);
  targets_.shrinkGroup = tarn::make::group(device_, layout, {entry});
  tarn::release(layout);
  targets_.width = width;
  targets_.height = height;
}

void ModelLayer::releaseTargets() {
  tarn::release(targets_.shrinkGroup);
  tarn::release(targets_.colourView);
  tarn::release(targets_.depthView);
  tarn::release(targets_.pictureView);
  tarn::destroy(targets_.colour);
  tarn::destroy(targets_.depth);
  tarn::destroy(targets_.picture);
  // A size of zero matches no picture that render() accepts, so the next one makes new targets.
  targets_.width = targets_.height = 0;
  // Without this, unchanged inputs would pass sameInputs() and a fresh target would stay empty.
  last_.drawn = false;
  last_.weights.clear();
  last_.faces.clear();
}

ModelLayer::Pixels ModelLayer::pixels(const tarn::ui::Rect& area, float scale) const {
  // Rounds the edges and not the width, so neighbouring areas meet without a gap or an overlap. At
  // scale 1.5 an area from 10 to 15 covers pixels 15 to 23, and one starting at 15 begins at 23.
  auto at = [&](float v) { return int32_t(std::lround(double(v) * double(scale))); };
  Pixels p{at(area.x), at(area.y), at(area.x + area.width), at(area.y + area.height)};
  // Areas lie inside the picture; a theme's name height beyond its range must not reach out.
  p.x0 = std::clamp<int32_t>(p.x0, 0, int32_t(targets_.width));
  p.x1 = std::clamp<int32_t>(p.x1, 0, int32_t(targets_.width));
  p.y0 = std::clamp<int32_t>(p.y0, 0, int32_t(targets_.height));
  p.y1 = std::clamp<int32_t>(p.y1, 0, int32_t(targets_.height));
  // An area clamped away entirely comes back empty, and render() then skips its model. WebGPU
  // refuses a scissor rectangle that reaches outside the target.
  return p;
}

bool ModelLayer::sameInputs(std::span<const float> weights, std::span<const Editor::KnobFace> faces,
                            const Editor::ModelColors& colours, int revision,
                            float nameHeight) const {
  // True when the picture already shows these inputs. The picture's size needs no test here,
  // because new targets clear last_.drawn.
  return last_.drawn && last_.themeRevision == revision && last_.colours == colours &&
         last_.nameHeight == nameHeight && std::ranges::equal(last_.weights, weights) &&
         std::ranges::equal(last_.faces, faces);
}

void ModelLayer::noteChanges(std::span<const float> weights,
                             std::span<const Editor::KnobFace> faces,
                             const Editor::ModelColors& colours, int revision, float nameHeight) {
  // Must run before render() overwrites last_, which it compares against. Theme colours reach all
  // models and the lights, and the name's height moves its area, so any of these marks the whole
  // picture.
  if (!last_.drawn || last_.themeRevision != revision || !(last_.colours == colours) ||
      last_.nameHeight != nameHeight) {
    changed_.push_back({0, 0, kPictureWidth, kPictureHeight});
    return;
  }
  if (!std::ranges::equal(last_.weights, weights)) changed_.push_back(Editor::mouthArea());
  // A face changes its own cell; a lit one (before or after) as far as its light reaches too.
  const double tip = std::sqrt(pointerTip_[0] * pointerTip_[0] + pointerTip_[1] * pointerTip_[1] +
                               pointerTip_[2] * pointerTip_[2]);
  // Runs over the longer of the two lists, so a face that was dropped from the end is marked as
  // well; the missing side counts as a default face.
  const size_t count = std::max(last_.faces.size(), faces.size());
  for (size_t i = 0; i < count; ++i) {
    const Editor::KnobFace none{};
    const Editor::KnobFace& before = i < last_.faces.size() ? last_.faces[i] : none;
    const Editor::KnobFace& now = i < faces.size() ? faces[i] : none;
    if (before == now) continue;
    tarn::ui::Rect cell = Editor::faceArea(int(i));
    if (before.lit || now.lit) {
      auto units = [](const Editor::KnobFace& face) {  // world units of the face's scale
        // Has to give the same scale as beginKnobs(): 20 canvas units make a scale of 1, and a
        // face without a size gets 1.0 or 0.625 by its `large` flag.
        return face.size > 0 ? face.size / 20.0 : (face.large ? 1.0 : 0.625);
      };
      // The light sits at the pointer's tip and reaches 1.2 of the face's scale; 20 canvas units
      // a world unit.
      const double reach = (tip + 1.2) * std::max(units(before), units(now)) * 20.0;
      // Held at zero or more, so a short reach can't shrink the marked area below the face's own
      // cell.
      const float grow = float(std::max(0.0, reach - cell.width / 2));
      cell = cell.inset(-grow);
    }
    changed_.push_back(cell);
  }
}

// Collects what render() needs from the theme in one value, so that a picture and its comparison
// with the last one work from the same colours, revision and name height.
ModelLayer::Look ModelLayer::Look::current() {
  return {Editor::modelColors(), Editor::themeRevision(), Editor::nameHeight()};
}

void ModelLayer::render(WGPUCommandEncoder encoder, std::span<const float> weights,
                        std::span<const Editor::KnobFace> faces, float pixelScale, const Look& look,
                        tarn::CanvasRenderer& canvas) {
  // Stored even while pending, because compiled() colours the name's first upload from it.
  look_ = look;
  // Cleared ahead of the early returns, so a call that draws nothing also reports no changed
  // areas.
  changed_.clear();
  if (pending_) return;  // the device thread may be uploading the models
  if (!mouthReady() && !knobReady() && !nameReady()) return;
  // Written as a negated comparison so that NaN is refused too.
  if (!(pixelScale > 0) || !std::isfinite(pixelScale)) return;
  const double width = std::round(double(kPictureWidth) * pixelScale);
  const double height = std::round(double(kPictureHeight) * pixelScale);
  if (width < 1 || height < 1) return;  // the old picture stays
  if (uint32_t(width) != targets_.width || uint32_t(height) != targets_.height) {
    makeTargets(uint32_t(width), uint32_t(height));
    // The old view went with the old targets, so the canvas must be given the new one even if it
    // was bound already.
    canvas.bindPreview(targets_.pictureView);
    boundRenderer_ = &canvas;
  } else if (boundRenderer_ != &canvas) {
    // Reached for a canvas that hasn't seen this picture, and after the device thread made the
    // first targets, which it doesn't bind.
    canvas.bindPreview(targets_.pictureView);
    boundRenderer_ = &canvas;
  }

  const Editor::ModelColors& colours = look.colours;
  const int revision = look.revision;
  const float nameHeight = look.nameHeight;
  // Comes after the binding, so a new canvas gets the existing picture without a redraw.
  if (sameInputs(weights, faces, colours, revision, nameHeight)) return;
  noteChanges(weights, faces, colours, revision, nameHeight);
  last_.drawn = true;
  last_.weights.assign(weights.begin(), weights.end());
  last_.faces.assign(faces.begin(), faces.end());
  last_.themeRevision = revision;
  last_.colours = colours;
  last_.nameHeight = nameHeight;
  // frameFor() and the three begin functions read the theme's colours from this member, so it has
  // to be set before they run.
  colours_ = colours;

  const Pixels mouthPixels = pixels(Editor::mouthArea(), pixelScale);
  const Pixels facePixels = pixels(Editor::facesArea(), pixelScale);
  const Pixels namePixels = pixels(Editor::nameArea(nameHeight), pixelScale);
  const Pixels aboutPixels = pixels(Editor::aboutNameArea(nameHeight), pixelScale);

  // Frames and shadow passes (none: the lights cast no shadows), one model after the other.
  const bool drawMouth = mouthReady() && !mouthPixels.empty();
  // The begin functions and shadow calls record into the encoder themselves, which WebGPU forbids
  // while a render pass is open. That is why all models are prepared before the shared pass
  // starts.
  if (drawMouth) {
    beginMouth(encoder, weights, mouthPixels.aspect());
    mouth_.renderer->renderShadows(encoder, {});
  }
  const bool drawKnobs = knobReady() && !facePixels.empty();
  if (drawKnobs) {
    beginKnobs(encoder, faces);
    knob_.renderer->renderShadows(encoder, {});
  }
  bool drawName = nameReady() && !(namePixels.empty() && aboutPixels.empty());
  if (drawName) {
    // A theme change that leaves the gradient's two colours alone avoids this upload; the name's
    // other colours are set through its materials in beginName().
    if (!nameColours_ || nameColours_->first != colours.nameViolet ||
        nameColours_->second != colours.namePink) {
      colourName(colours);
      name_.upload("name");
      // The failed upload has also dropped the renderer, which drawing the name would use next.
      if (!name_.uploaded) {
        drawName = false;
        // The editor must stop cutting the 3D name out of a picture that no longer holds it.
        if (onChange_) onChange_();
      }
    }
  }
  if (drawName) {
    // One frame serves both of the name's places. The name area sets the aspect when it has
    // pixels; otherwise the about area does, which avoids an aspect taken from an empty area.
    beginName(encoder, namePixels.empty() ? aboutPixels.aspect() : namePixels.aspect());
    name_.renderer->renderShadows(encoder, {});
  }

  // Every model into the supersampled target, each in its area.
  WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  colour.view = targets_.colourView;
  colour.loadOp = WGPULoadOp_Clear;
  colour.storeOp = WGPUStoreOp_Store;
  // Transparent, so the pixels around the models let the canvas show through.
  colour.clearValue = {0, 0, 0, 0};
  WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  depth.view = targets_.depthView;
  depth.depthLoadOp = WGPULoadOp_Clear;
  // Nothing reads the depth after this pass, so it needn't be written back to memory.
  depth.depthStoreOp = WGPUStoreOp_Discard;
  // With reversed depth 0 is the farthest value, so clearing to 1 would hide everything.
  depth.depthClearValue = 0.0f;
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &colour;
  pass.depthStencilAttachment = &depth;
  WGPURenderPassEncoder models = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  auto drawIn = [&](const Pixels& p, tarn::ModelRenderer& renderer) {
    if (p.empty()) return;
    // Areas are in picture pixels and the target is larger by kSupersample: with a factor of 3,
    // pixels 100 to 140 become x = 300 and w = 120.
    const uint32_t x = uint32_t(p.x0) * kSupersample, y = uint32_t(p.y0) * kSupersample;
    const uint32_t w = uint32_t(p.x1 - p.x0) * kSupersample;
    const uint32_t h = uint32_t(p.y1 - p.y0) * kSupersample;
    // The viewport stretches the model's clip space over its area, and the scissor keeps its
    // pixels from spilling into a neighbour's.
    wgpuRenderPassEncoderSetViewport(models, float(x), float(y), float(w), float(h), 0, 1);
    wgpuRenderPassEncoderSetScissorRect(models, x, y, w, h);
    renderer.draw(models, false);
  };
  if (drawMouth) drawIn(mouthPixels, *mouth_.renderer);
  if (drawKnobs) drawIn(facePixels, *knob_.renderer);
  if (drawName) {
    drawIn(namePixels, *name_.renderer);
    drawIn(aboutPixels, *name_.renderer);
  }
  wgpuRenderPassEncoderEnd(models);
  tarn::release(models);

  // The 3 x 3 average into the picture.
  WGPURenderPassColorAttachment shrunk = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  shrunk.view = targets_.pictureView;
  shrunk.loadOp = WGPULoadOp_Clear;
  shrunk.storeOp = WGPUStoreOp_Store;
  shrunk.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor shrinkPass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  shrinkPass.colorAttachmentCount = 1;
  shrinkPass.colorAttachments = &shrunk;
  WGPURenderPassEncoder shrink = wgpuCommandEncoderBeginRenderPass(encoder, &shrinkPass);
  // Draws without a vertex buffer: the shader makes the three corners from the vertex index, and
  // the part of the triangle beyond the picture is cut off.
  wgpuRenderPassEncoderSetPipeline(shrink, shrinkPipeline_);
  wgpuRenderPassEncoderSetBindGroup(shrink, 0, targets_.shrinkGroup, 0, nullptr);
  wgpuRenderPassEncoderDraw(shrink, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(shrink);
  tarn::release(shrink);
  // Counts pictures really drawn; calls that returned early because nothing had changed aren't
  // included.
  pictures_ += 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the three frames

ModelRenderer::Frame ModelLayer::frameFor(const Matrix4& viewProjection, const V3& eye,
                                          std::span<const ModelRenderer::Light> lights) const {
  // Everything but the camera, the lights and the ambient colours keeps the renderer's defaults:
  // no sky is drawn (the picture's background stays clear), no shadows, no fog or screen effects.
  ModelRenderer::Frame frame;
  // The matrix and the eye must describe the same camera, since the eye is passed separately and
  // not worked out from the matrix.
  frame.viewProjection = viewProjection;
  frame.eye = eye;
  frame.skyColor = rgb(colours_.skyLight);
  frame.groundColor = rgb(colours_.groundLight);
  frame.environment = 0;
  frame.lightScale = 1;
  frame.exposure = 1;
  frame.lightCutoff = 0.0001f;
  frame.shadowDistance = 0;
  frame.lights = lights;
  frame.showSky = false;
  return frame;
}

void ModelLayer::beginMouth(WGPUCommandEncoder encoder, std::span<const float> weights,
                            float aspect) {
  // The vowel's weights into the uploaded model's weights of the node drawing the mouth.
  tarn::GpuModel& model = *mouth_.uploaded;
  // The offsets mark where each node's weights begin, and the next entry marks where they end. The
  // test makes sure that next entry exists.
  if (mouthNode_ >= 0 && size_t(mouthNode_) + 1 < model.weightOffsets.size()) {
    const uint32_t first = model.weightOffsets[size_t(mouthNode_)];
    const uint32_t count = model.weightOffsets[size_t(mouthNode_) + 1] - first;
    // Zeroed first so that a list shorter than the node's weights leaves no values from the last
    // picture; a longer list is cut at count.
    std::fill_n(model.weights.begin() + first, count, 0.0f);
    std::copy_n(weights.begin(), std::min<size_t>(weights.size(), count),
                model.weights.begin() + first);
  }

  // Framed for the area's aspect: the widest of the bounds' halves fills the picture less 4 %.
  const auto& b = mouthBounds_;
  // Half the width and height of the bounds, then their centre below; the camera aims at that
  // centre.
  const double hx = (double(b[1][0]) - b[0][0]) / 2, hy = (double(b[1][1]) - b[0][1]) / 2;
  const double cx = (double(b[0][0]) + b[1][0]) / 2, cy = (double(b[0][1]) + b[1][1]) / 2;
  // The camera stands 16 in front, so half the visible height there is about 1.04 * max(hy, hx /
  // aspect). With hx = 2, hy = 1 and aspect 1.6 the width decides: 1.04 * 1.25 = 1.3 high and 1.3
  // * 1.6 = 2.08 wide.
  const double fov = 2 * std::atan(1.04 * std::max(hy, hx / aspect) / 16);
  // Near 8 and far 32 lie on either side of the distance of 16. The eye sits 1.2 above the centre,
  // and the same position is passed to frameFor() below.
  const M4 camera = times(reversedPerspective(fov, aspect, 8, 32),
                          lookAt({cx, cy + 1.2, 16}, {cx, cy, 0}, {0, 1, 0}));

  mouthLights_[2].color = rgb(colours_.rimLight);
  auto paint = [&](int32_t material, const tarn::ui::Color& c) {
    // Passes over a material the model doesn't have, whose index is -1.
    if (material < 0 || size_t(material) >= mouthMaterials_.size()) return;
    auto& base = mouthMaterials_[size_t(material)].baseColor;
    // Sets the three colour channels and leaves the material's alpha as the model gave it.
    base[0] = c.red, base[1] = c.green, base[2] = c.blue;
  };
  paint(lipsMaterial_, colours_.mouthLips);
  paint(insideMaterial_, colours_.mouthInside);
  paint(tongueMaterial_, colours_.mouthTongue);

  ModelRenderer::Instance instance;
  instance.model = &model;
  instance.materials = mouthMaterials_;
  mouth_.renderer->begin(
      frameFor(toFloat(camera), {float(cx), float(cy + 1.2), 16.0f}, mouthLights_),
      std::span(&instance, 1), encoder);
}

void ModelLayer::beginKnobs(WGPUCommandEncoder encoder, std::span<const Editor::KnobFace> faces) {
  // Both lists are built anew for each picture. Cutting the lights back to three removes the last
  // picture's lit knobs and keeps the fixed lights.
  knobInstances_.clear();
  knobLights_.resize(3);
  knobLights_[2].color = rgb(colours_.rimLight);
  // Each face needs its own set of materials, so faces beyond kKnobFaceCount are left out.
  const size_t count = std::min<size_t>(faces.size(), faceMaterials_.size());
  // The faces area spans -6 to 6 in x and y, 20 canvas units a world unit, y up.
  const double tilt = 7.0 * kPi / 180.0;
  for (size_t i = 0; i < count; ++i) {
    const Editor::KnobFace& face = faces[i];
    // A hidden face is skipped without shifting the others: cells and materials go by the index i,
    // not by the number of instances.
    if (!face.shown) continue;
    const tarn::ui::Rect cell = Editor::faceArea(int(i));
    // The middle of the cell in world units: a cell at x = 100 with width 40 has its centre at
    // 120, and 120 / 20 - 6 = 0. The area starts at y = 64, so a centre at y = 84 gives 6 - 20 /
    // 20 = 5.
    const double x = (cell.x + cell.width / 2) / 20.0 - 6.0;
    const double y = 6.0 - (cell.y + cell.height / 2 - 64.0) / 20.0;
    // Keep in step with `units` in noteChanges(), which works out from the same scale how far a
    // lit face reaches.
    const double size = face.size > 0 ? face.size / 20.0 : (face.large ? 1.0 : 0.625);
    // The tilt (14 degrees about x, the top leaning away) after the turn (clockwise as seen).
    const double turn = -double(face.angle) * kPi / 180.0 / 2.0;
    // The product of the two rotations written out, the turn about z first and then the tilt about
    // x. It has length one, which the matrix below relies on.
    const double qx = -std::sin(tilt) * std::cos(turn), qy = std::sin(tilt) * std::sin(turn),
                 qz = std::cos(tilt) * std::sin(turn), qw = std::cos(tilt) * std::cos(turn);
    // The rotation matrix listed column by column, to suit the column-major transform.
    const double r[9] = {
        1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy + qz * qw),     2 * (qx * qz - qy * qw),
        2 * (qx * qy - qz * qw),     1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz + qx * qw),
        2 * (qx * qz + qy * qw),     2 * (qy * qz - qx * qw),     1 - 2 * (qx * qx + qy * qy)};
    Matrix4 transform;
    // Places nine values into the 4 x 4 matrix, passing over the fourth row: k = 5 is column 1,
    // row 2, and goes to index 1 * 4 + 2 = 6.
    for (int k = 0; k < 9; ++k) transform[size_t(k / 3 * 4 + k % 3)] = float(r[k] * size);
    transform[3] = transform[7] = transform[11] = 0;
    transform[12] = float(x), transform[13] = float(y), transform[14] = 0, transform[15] = 1;

    std::vector<tarn::ModelMaterial>& materials = faceMaterials_[i];
    const V3 pointer{face.color[0], face.color[1], face.color[2]};
    auto& cap = materials[size_t(capMaterial_)];
    // A lit face's cap is lifted by 45 %. The colour is written again for each picture, so a face
    // that goes dark returns to the plain one.
    const V3 capColour = rgb(colours_.knobCap, face.lit ? 1.45f : 1.0f);
    std::copy(capColour.begin(), capColour.end(), cap.baseColor.begin());
    auto& tip = materials[size_t(pointerMaterial_)];
    std::copy(pointer.begin(), pointer.end(), tip.baseColor.begin());
    // The pointer gives off 0.8 of its own colour whether or not the face is lit, so it stays
    // readable without light falling on it.
    tip.emissive = {pointer[0] * 0.8f, pointer[1] * 0.8f, pointer[2] * 0.8f};

    ModelRenderer::Instance instance;
    instance.model = knob_.uploaded.get();
    instance.transform = transform;
    instance.materials = materials;
    knobInstances_.push_back(instance);
    // A lit face adds a small point light in its pointer's colour. All faces share the one list of
    // lights, so it can fall on neighbouring knobs too.
    if (face.lit) {
      ModelRenderer::Light light;
      light.kind = 1;
      const auto& t = pointerTip_;
      // The tip goes through the face's full transform, so the light follows the pointer as the
      // knob turns, tilts and scales.
      light.position = {
          transform[0] * t[0] + transform[4] * t[1] + transform[8] * t[2] + transform[12],
          transform[1] * t[0] + transform[5] * t[1] + transform[9] * t[2] + transform[13],
          transform[2] * t[0] + transform[6] * t[1] + transform[10] * t[2] + transform[14]};
      light.direction = {0, -1, 0};
      light.color = pointer;
      // The strength goes with the square of the scale and the range with the scale itself: at
      // 0.625 they are 0.078 and 0.75. The 1.2 also stands in noteChanges(), where a larger range
      // would need the same change, or light would fall outside the marked area.
      light.intensity = float(0.2 * size * size);
      light.range = float(1.2 * size);
      light.innerCone = 0;
      light.outerCone = float(kPi / 4);
      light.castsShadows = false;
      light.radius = 0;
      light.rim = 0;
      knobLights_.push_back(light);
    }
  }

  // Orthographic, looking down -z: clip x = x / 6, clip y = y / 6, depth 0.05 z + 0.5 (nearer is
  // larger).
  const Matrix4 camera{1.0f / 6, 0, 0, 0, 0, 1.0f / 6, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0.5f, 1};
  // An orthographic camera has no real position. The eye is put far out on z so that the
  // directions toward it are nearly parallel across all the knobs.
  knob_.renderer->begin(frameFor(camera, {0, 0, 1000}, knobLights_), knobInstances_, encoder);
}

void ModelLayer::beginName(WGPUCommandEncoder encoder, float aspect) {
  const auto& b = nameBounds_;
  const double hx = (double(b[1][0]) - b[0][0]) / 2, hy = (double(b[1][1]) - b[0][1]) / 2;
  const double cx = (double(b[0][0]) + b[1][0]) / 2, cy = (double(b[0][1]) + b[1][1]) / 2,
               cz = (double(b[0][2]) + b[1][2]) / 2;
  // The same framing as the mouth's, with a margin of 3 % and the camera 12 away: whichever of the
  // height and the width over the aspect is larger sets the angle.
  const double fov = 2 * std::atan(1.03 * std::max(hy, hx / aspect) / 12);
  // The eye is 1.2 below the name's centre and looks up at it. Its distance is counted from the
  // middle of the name's depth, and near 6 and far 24 enclose it.
  const M4 camera = times(reversedPerspective(fov, aspect, 6, 24),
                          lookAt({cx, cy - 1.2, cz + 12}, {cx, cy, cz}, {0, 1, 0}));

  nameLights_[2].color = rgb(colours_.rimLight);
  // The letters' gradient is in their vertex colours; 1.3 lifts it against the lights.
  auto& letters = nameMaterials_[size_t(lettersMaterial_)].baseColor;
  // Set to an even grey so that the vertex gradient keeps its hue.
  letters[0] = letters[1] = letters[2] = 1.3f;
  // The edge has no gradient of its own and takes the theme's track colour. Both indices are valid
  // here because parseModels() keeps no name model without them.
  const V3 edge = rgb(colours_.track);
  std::copy(edge.begin(), edge.end(), nameMaterials_[size_t(edgeMaterial_)].baseColor.begin());

  ModelRenderer::Instance instance;
  instance.model = name_.uploaded.get();
  instance.materials = nameMaterials_;
  name_.renderer->begin(
      frameFor(toFloat(camera), {float(cx), float(cy - 1.2), float(cz + 12)}, nameLights_),
      std::span(&instance, 1), encoder);
}

}  // namespace editor
