// Building a model renderer: the pipelines it describes (through a maker that records them and
// builds nothing), the clamps of its options, its draw buffers, the model bind groups and the
// lightmaps, and one renderer built for real on the device with every option, which must leave
// no device error behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "tarn/model_renderer.h"
#include "tests/model_renderer/peer.h"
#include "tests/model_renderer/support.h"

namespace {

using tarn::ModelRenderer;
using tarn::ModelRendererOptions;

// Checks what a model renderer asks the device for and how its options change that. capture() puts
// recording makers into the options, so constructing the renderer fills a Capture with copies of
// the pipeline descriptors, and the tests pick them out by entry point and compare them. Buffers,
// textures and bind groups are still made on one device, created at the first gpu() call and
// shared by all tests; SetUp therefore empties its error list, and TearDown fails the test for
// each error found there. The last test sets no makers and builds the pipelines themselves.
tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device({WGPUFeatureName_TextureCompressionBC});
  return device;
}

// What a render pipeline descriptor asked for, copied while the maker runs.
struct Render {
  std::string vertex, fragment;
  WGPUCullMode cull = WGPUCullMode_Undefined;
  WGPUFrontFace front = WGPUFrontFace_Undefined;
  bool depth = false;
  // This and the other depth fields keep their defaults when the descriptor has no depth state;
  // `depth` tells the two apart.
  WGPUCompareFunction compare = WGPUCompareFunction_Undefined;
  bool depthWrite = false;
  int32_t bias = 0;
  float slope = 0.0f;
  uint32_t samples = 0;
  std::vector<std::vector<uint32_t>> buffers;  // shader locations per vertex buffer
  std::vector<WGPUTextureFormat> targets;
  // One entry per target, at the same index as in `targets`; nullopt means the target is
  // overwritten without blending.
  std::vector<std::optional<WGPUBlendState>> blends;
  std::map<std::string, double> vertexConstants, fragmentConstants;
};

struct Compute {
  std::string entry;
  std::map<std::string, double> constants;
};

// Keys are copied out of the descriptor's views, which needn't outlive the call. As a map the
// result doesn't depend on the order the constants were given in.
std::map<std::string, double> constants(size_t count, const WGPUConstantEntry* entries) {
  std::map<std::string, double> out;
  for (size_t i = 0; i < count; ++i)
    out[std::string(tarn::fromView(entries[i].key))] = entries[i].value;
  return out;
}

struct Capture {
  std::vector<Render> renders;
  std::vector<Compute> computes;

  // The makers keep `this`, so the Capture must stay at its address for as long as the renderer
  // may call them. They leave the pipeline reference they are handed untouched, so no pipeline
  // comes to exist.
  void into(ModelRendererOptions& options) {
    options.renderMaker = [this](WGPURenderPipeline&, const WGPURenderPipelineDescriptor& d) {
      Render r;
      r.vertex = tarn::fromView(d.vertex.entryPoint);
      r.cull = d.primitive.cullMode;
      r.front = d.primitive.frontFace;
      r.samples = d.multisample.count;
      r.vertexConstants = constants(d.vertex.constantCount, d.vertex.constants);
      for (size_t b = 0; b < d.vertex.bufferCount; ++b) {
        std::vector<uint32_t> locations;
        for (size_t a = 0; a < d.vertex.buffers[b].attributeCount; ++a) {
          locations.push_back(d.vertex.buffers[b].attributes[a].shaderLocation);
        }
        r.buffers.push_back(locations);
      }
      if (d.depthStencil != nullptr) {
        r.depth = true;
        r.compare = d.depthStencil->depthCompare;
        // The field has three states; an undefined one is recorded as not writing.
        r.depthWrite = d.depthStencil->depthWriteEnabled == WGPUOptionalBool_True;
        r.bias = d.depthStencil->depthBias;
        r.slope = d.depthStencil->depthBiasSlopeScale;
      }
      // Depth-only pipelines have no fragment stage and keep an empty name, which is how
      // with("shadowDepth", "") finds them.
      if (d.fragment != nullptr) {
        r.fragment = tarn::fromView(d.fragment->entryPoint);
        r.fragmentConstants = constants(d.fragment->constantCount, d.fragment->constants);
        for (size_t t = 0; t < d.fragment->targetCount; ++t) {
          r.targets.push_back(d.fragment->targets[t].format);
          const WGPUBlendState* blend = d.fragment->targets[t].blend;
          // The blend state is copied by value because the descriptor's pointer is only good
          // during this call.
          r.blends.push_back(blend ? std::optional<WGPUBlendState>(*blend) : std::nullopt);
        }
      }
      renders.push_back(r);
    };
    options.computeMaker = [this](WGPUComputePipeline&, const WGPUComputePipelineDescriptor& d) {
      computes.push_back({std::string(tarn::fromView(d.compute.entryPoint)),
                          constants(d.compute.constantCount, d.compute.constants)});
    };
  }
  // Keeps the order in which the pipelines were asked for; the tests tell variants apart by that
  // index.
  std::vector<Render> with(const std::string& vertex, const std::string& fragment) const {
    std::vector<Render> out;
    for (const Render& r : renders) {
      if (r.vertex == vertex && r.fragment == fragment) out.push_back(r);
    }
    return out;
  }
};

// The renderer is declared after the capture and so destroyed first, while the makers' target
// still exists.
struct Built {
  Capture capture;
  std::unique_ptr<ModelRenderer> renderer;
};

std::unique_ptr<Built> capture(ModelRendererOptions options,
                               WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm,
                               uint32_t samples = 1) {
  // On the heap before into() runs, so that the address the makers keep stays valid when the
  // result is handed to the caller.
  auto built = std::make_unique<Built>();
  // Has to come before the constructor, which is where the renderer asks for its pipelines.
  // `options` is a copy, so the caller's keep their own makers.
  built->capture.into(options);
  built->renderer = std::make_unique<ModelRenderer>(gpu().device, format, samples, options);
  return built;
}

class ModelRendererConstruction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu().device, nullptr);
    // The device outlives each test, so an error left from an earlier one would otherwise be
    // blamed on this one.
    gpu().errors.clear();
  }
  void TearDown() override {
    // Lets pending callbacks run first, so that errors reported late are in the list before it is
    // read.
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

// False when there is no blend state at all. Both operations must be Add, so the four factors
// describe the whole result.
bool sameBlend(const std::optional<WGPUBlendState>& blend, WGPUBlendFactor colourSource,
               WGPUBlendFactor colourDestination, WGPUBlendFactor alphaSource,
               WGPUBlendFactor alphaDestination) {
  return blend && blend->color.operation == WGPUBlendOperation_Add &&
         blend->color.srcFactor == colourSource && blend->color.dstFactor == colourDestination &&
         blend->alpha.operation == WGPUBlendOperation_Add &&
         blend->alpha.srcFactor == alphaSource && blend->alpha.dstFactor == alphaDestination;
}

// `normals` has to be on for `motion` to count: motion alone leaves the renderer as if it were
// off.
ModelRendererOptions everything() {
  ModelRendererOptions o;
  o.normals = o.motion = o.glow = o.volumes = o.maskedShadows = true;
  return o;
}

TEST_F(ModelRendererConstruction, MainVariantsTakeCullingWindingAndBlendingFromTheirBits) {
  struct Case {
    const char* name;
    bool reversed, motion, normals;
  };
  // The third case asks for motion without normals and has to come out like plain "no motion".
  for (Case c : {Case{"reversed, motion", true, true, true}, Case{"forward", false, false, true},
                 Case{"motion without normals", true, true, false}}) {
    SCOPED_TRACE(c.name);
    ModelRendererOptions options;
    options.reversedDepth = c.reversed;
    options.motion = c.motion;
    options.normals = c.normals;
    auto built = capture(options);
    std::vector<Render> main = built->capture.with("vertexMain", "fragmentMain");
    // The twins need the normals pass and one sample per pixel; the samples are 1 throughout this
    // test.
    const bool over = c.normals;  // sample count 1
    // Eight variants plus a twin for each of the four that don't blend.
    ASSERT_EQ(main.size(), over ? 12u : 8u);
    // The eight main variants come in order, each of the first four followed by its
    // over-the-normals-pass twin.
    std::vector<Render> variants, overNormals;
    for (size_t i = 0; i < main.size(); ++i) {
      // With twins the order is 0, twin, 1, twin, 2, twin, 3, twin, 4, 5, 6, 7: the odd places
      // below 8 are twins, and from 8 on come the blended variants.
      bool twin = over && i % 2 == 1 && i < 8;
      (twin ? overNormals : variants).push_back(main[i]);
    }
    ASSERT_EQ(variants.size(), 8u);
    // Motion takes effect only together with normals, so the expectations below use both.
    const bool motion = c.motion && c.normals;
    // Bit 1 turns the front face to clockwise, bit 2 culls back faces, bit 4 blends. Variant 6,
    // for example, is culled, blended and counter-clockwise.
    for (uint32_t bits = 0; bits < 8; ++bits) {
      SCOPED_TRACE(bits);
      const Render& r = variants[bits];
      EXPECT_EQ(r.cull, bits & 2 ? WGPUCullMode_Back : WGPUCullMode_None);
      EXPECT_EQ(r.front, bits & 1 ? WGPUFrontFace_CW : WGPUFrontFace_CCW);
      EXPECT_EQ(r.compare, c.reversed ? WGPUCompareFunction_Greater : WGPUCompareFunction_Less);
      // Blended surfaces test depth but don't write it, so they don't hide what is drawn behind
      // them later.
      EXPECT_EQ(r.depthWrite, (bits & 4) == 0);
      ASSERT_EQ(r.targets.size(), 1u);
      if (bits & 4) {
        // Colour blends the same way in both cases; only alpha differs. A surface of alpha 0.25
        // over a stored 0.8 gives 0.25 + 0.8 x 0.75 = 0.85 without motion, and 0.8 x 0.75 = 0.6
        // with it.
        EXPECT_TRUE(sameBlend(
            r.blends[0], WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha,
            motion ? WGPUBlendFactor_Zero : WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha));
      } else {
        EXPECT_FALSE(r.blends[0].has_value());
      }
      // Location 0 has a buffer to itself, so a pass that needs nothing else can bind that one
      // alone, as the opaque shadow caster below does.
      EXPECT_EQ(r.buffers, (std::vector<std::vector<uint32_t>>{{0}, {1, 2, 5, 3, 4}}));
    }
    for (uint32_t bits = 0; bits < overNormals.size(); ++bits) {
      const Render& r = overNormals[bits];
      EXPECT_EQ(r.cull, variants[bits].cull);
      // The normals pass has already written this surface's depth, so the same surface arrives
      // with an equal value; a strict comparison would reject all of it.
      EXPECT_EQ(r.compare,
                c.reversed ? WGPUCompareFunction_GreaterEqual : WGPUCompareFunction_LessEqual);
      EXPECT_FALSE(r.depthWrite);
      // at() throws if the constant is missing, so this also checks that the twins define it. The
      // option is off here, hence 0.
      EXPECT_EQ(r.fragmentConstants.at("maskedShadows"), 0.0);
    }
    // Shadow casters compare Less whatever the scene does.
    std::vector<Render> opaque = built->capture.with("shadowDepth", "");
    std::vector<Render> masked = built->capture.with("shadowVertex", "shadowMask");
    ASSERT_EQ(opaque.size(), 1u);
    ASSERT_EQ(masked.size(), 1u);
    for (const Render& r : {opaque[0], masked[0]}) {
      EXPECT_EQ(r.compare, WGPUCompareFunction_Less);
      EXPECT_TRUE(r.depthWrite);
      // With Less, a positive bias moves the stored depth away from the light, more so on steep
      // slopes, which keeps lit surfaces from shadowing themselves.
      EXPECT_EQ(r.bias, 2);
      EXPECT_EQ(r.slope, 2.0f);
      EXPECT_EQ(r.cull, WGPUCullMode_None);
      EXPECT_TRUE(r.targets.empty());
    }
    EXPECT_EQ(opaque[0].buffers, (std::vector<std::vector<uint32_t>>{{0}}));
    // The masked caster also reads three attributes of the second buffer, because it has a
    // fragment stage that decides what is cut out.
    EXPECT_EQ(masked[0].buffers, (std::vector<std::vector<uint32_t>>{{0}, {2, 5, 3}}));
    // The normals pass: one target, or two with motion.
    std::vector<Render> normals = built->capture.with(motion ? "motionVertex" : "vertexMain",
                                                      motion ? "motionFragment" : "normalFragment");
    // The four combinations of culling and winding; blended surfaces have no pipeline in this
    // pass.
    ASSERT_EQ(normals.size(), c.normals ? 4u : 0u);
    for (const Render& r : normals) {
      EXPECT_EQ(r.targets, motion ? (std::vector<WGPUTextureFormat>{WGPUTextureFormat_RGBA16Float,
                                                                    WGPUTextureFormat_RG16Float})
                                  : std::vector<WGPUTextureFormat>{WGPUTextureFormat_RGBA16Float});
      EXPECT_TRUE(r.depthWrite);
    }
  }
}

TEST_F(ModelRendererConstruction, ConstantsFollowTheFormatTheOutputAndTheDepthDirection) {
  // The shader encodes sRGB only when the output isn't linear and the format doesn't do so itself;
  // tone mapping stops only for linear output; far depth is 0 when reversed and 1 otherwise.
  struct Case {
    WGPUTextureFormat format;
    bool linear, reversed;
    double encode, tone, far;
  };
  const Case cases[] = {
      {WGPUTextureFormat_RGBA8Unorm, false, true, 1, 1, 0},
      {WGPUTextureFormat_RGBA8UnormSrgb, false, false, 0, 1, 1},
      {WGPUTextureFormat_BGRA8UnormSrgb, false, true, 0, 1, 0},
      {WGPUTextureFormat_RGBA16Float, true, true, 0, 0, 0},
      {WGPUTextureFormat_RGBA8Unorm, true, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " linear " << c.linear);
    ModelRendererOptions options;
    options.linearOutput = c.linear;
    options.reversedDepth = c.reversed;
    auto built = capture(options, c.format);
    for (const Render& r : built->capture.with("vertexMain", "fragmentMain")) {
      // The whole map is compared, so without a normals pass the main pipelines must not carry a
      // maskedShadows constant either.
      EXPECT_EQ(r.fragmentConstants,
                (std::map<std::string, double>{{"encodeSrgb", c.encode}, {"toneMap", c.tone}}));
      EXPECT_EQ(r.targets[0], c.format);
    }
    std::vector<Render> sky = built->capture.with("skyVertex", "skyFragment");
    ASSERT_EQ(sky.size(), 1u);
    EXPECT_EQ(sky[0].vertexConstants, (std::map<std::string, double>{{"farDepth", c.far}}));
    EXPECT_EQ(sky[0].fragmentConstants,
              (std::map<std::string, double>{
                  {"farDepth", c.far}, {"encodeSrgb", c.encode}, {"toneMap", c.tone}}));
    // The sky takes no vertex data: its corners have to come from the vertex index.
    EXPECT_TRUE(sky[0].buffers.empty());
    EXPECT_EQ(sky[0].cull, WGPUCullMode_None);
    // The sky lies at the far depth itself. Where the buffer still holds that value a strict test
    // fails, 0 > 0 being false, while 0 >= 0 lets it through.
    EXPECT_EQ(sky[0].compare,
              c.reversed ? WGPUCompareFunction_GreaterEqual : WGPUCompareFunction_LessEqual);
    EXPECT_FALSE(sky[0].depthWrite);
  }
}

TEST_F(ModelRendererConstruction, OptionalPipelinesExistOnlyWithTheirOptions) {
  auto all = capture(everything());
  const Capture& c = all->capture;
  // Four again, one for each combination of culling and winding.
  ASSERT_EQ(c.with("vertexMain", "glowFragment").size(), 4u);
  for (const Render& r : c.with("vertexMain", "glowFragment")) {
    EXPECT_EQ(r.targets, std::vector<WGPUTextureFormat>{WGPUTextureFormat_RGBA16Float});
    EXPECT_EQ(r.samples, 1u);
  }
  std::vector<Render> over = c.with("vertexMain", "fragmentMain");
  ASSERT_EQ(over.size(), 12u);
  // Index 1 is the first twin, by the order the first test takes apart; with masked shadows on,
  // its constant is 1.
  EXPECT_EQ(over[1].fragmentConstants.at("maskedShadows"), 1.0);
  std::vector<Render> mask = c.with("maskVertex", "maskShadow");
  ASSERT_EQ(mask.size(), 1u);
  EXPECT_EQ(mask[0].targets, std::vector<WGPUTextureFormat>{WGPUTextureFormat_RGBA8Unorm});
  EXPECT_FALSE(mask[0].depth);
  std::vector<Render> march = c.with("volumeVertex", "marchVolume");
  std::vector<Render> composite = c.with("volumeVertex", "compositeVolume");
  ASSERT_EQ(march.size(), 1u);
  ASSERT_EQ(composite.size(), 1u);
  EXPECT_EQ(march[0].targets, (std::vector<WGPUTextureFormat>{WGPUTextureFormat_RGBA16Float,
                                                              WGPUTextureFormat_R16Float}));
  // scene x transmittance + light, the scene's alpha kept.
  EXPECT_TRUE(sameBlend(composite[0].blends[0], WGPUBlendFactor_One, WGPUBlendFactor_SrcAlpha,
                        WGPUBlendFactor_Zero, WGPUBlendFactor_One));

  // At four samples there is nothing to draw over (the normals pass has one sample).
  ModelRendererOptions multisampled = everything();
  auto four = capture(multisampled, WGPUTextureFormat_RGBA8Unorm, 4);
  std::vector<Render> main = four->capture.with("vertexMain", "fragmentMain");
  // Only the eight variants are left although normals are on: the twins depend on the sample count
  // as well as on the option.
  ASSERT_EQ(main.size(), 8u);
  for (const Render& r : main) EXPECT_EQ(r.samples, 4u);
  EXPECT_EQ(four->capture.with("skyVertex", "skyFragment")[0].samples, 4u);

  auto none = capture(ModelRendererOptions{});
  for (const char* fragment : {"glowFragment", "normalFragment", "maskShadow", "marchVolume"}) {
    for (const Render& r : none->capture.renders) EXPECT_NE(r.fragment, fragment);
  }
  // Compute pipelines: pose, the three mips variants, the sky and the two probe steps, and
  // unpack only on a device with BC compression.
  std::vector<std::string> entries;
  for (const Compute& k : none->capture.computes) entries.push_back(k.entry);
  const bool bc = wgpuDeviceHasFeature(gpu().device, WGPUFeatureName_TextureCompressionBC);
  // The order matters: "unpack" goes right after "pose" where it exists, and the rest follow
  // unchanged.
  std::vector<std::string> expected = {"pose"};
  if (bc) expected.push_back("unpack");
  expected.insert(expected.end(),
                  {"prefilter", "prefilter", "downsample", "halve", "halve", "halve"});
  EXPECT_EQ(entries, expected);
  std::vector<std::map<std::string, double>> mips;
  for (const Compute& k : none->capture.computes) {
    if (k.entry == "halve") mips.push_back(k.constants);
  }
  // The three "halve" pipelines share one entry point and differ in these constants alone;
  // coverage is not asked for without colour.
  EXPECT_EQ(mips, (std::vector<std::map<std::string, double>>{{{"colour", 0}, {"coverage", 0}},
                                                              {{"colour", 1}, {"coverage", 0}},
                                                              {{"colour", 1}, {"coverage", 1}}}));
}

TEST_F(ModelRendererConstruction, OptionsAreClampedToTheDevice) {
  WGPULimits limits = WGPU_LIMITS_INIT;
  ASSERT_EQ(wgpuDeviceGetLimits(gpu().device, &limits), WGPUStatus_Success);
  // A buffer must satisfy both limits, so the smaller one decides how much a single binding can
  // hold.
  const uint64_t capacity = std::min(limits.maxStorageBufferBindingSize, limits.maxBufferSize);
  struct Case {
    const char* name;
    void (*set)(ModelRendererOptions&);
    // A pointer to the member under test, so that one loop can read back whichever field a case
    // names.
    uint32_t ModelRendererOptions::*field;
    uint64_t expected;
  };
  const uint32_t maxDimension = limits.maxTextureDimension2D;
  // Probe sizes go down to a power of two between 16 and 1024, so 300 gives 256. Counts are capped
  // by bytes: 480 a draw, 64 a joint, 128 with motion in effect, 4 a morph weight. With a capacity
  // of 134217728 bytes that allows 279620 draws or 2097152 joints.
  const Case cases[] = {
      {"shadowSize 0", [](ModelRendererOptions& o) { o.shadowSize = 0; },
       &ModelRendererOptions::shadowSize, 1},
      {"shadowSize huge", [](ModelRendererOptions& o) { o.shadowSize = 1u << 30; },
       &ModelRendererOptions::shadowSize, maxDimension},
      {"probeSize 8", [](ModelRendererOptions& o) { o.probeSize = 8; },
       &ModelRendererOptions::probeSize, 16},
      {"probeSize 17", [](ModelRendererOptions& o) { o.probeSize = 17; },
       &ModelRendererOptions::probeSize, 16},
      {"probeSize 300", [](ModelRendererOptions& o) { o.probeSize = 300; },
       &ModelRendererOptions::probeSize, 256},
      {"probeSize 5000", [](ModelRendererOptions& o) { o.probeSize = 5000; },
       &ModelRendererOptions::probeSize, 1024},
      {"maxDraws 0", [](ModelRendererOptions& o) { o.maxDraws = 0; },
       &ModelRendererOptions::maxDraws, 1},
      {"maxDraws huge", [](ModelRendererOptions& o) { o.maxDraws = ~0u; },
       &ModelRendererOptions::maxDraws, capacity / 480},
      {"maxJoints huge", [](ModelRendererOptions& o) { o.maxJoints = ~0u; },
       &ModelRendererOptions::maxJoints, capacity / 64},
      {"maxJoints huge, motion",
       [](ModelRendererOptions& o) { o.maxJoints = ~0u, o.normals = o.motion = true; },
       &ModelRendererOptions::maxJoints, capacity / 128},
      {"maxMorphWeights 0", [](ModelRendererOptions& o) { o.maxMorphWeights = 0; },
       &ModelRendererOptions::maxMorphWeights, 1},
      {"maxMorphWeights huge, motion without normals",
       [](ModelRendererOptions& o) { o.maxMorphWeights = ~0u, o.motion = true; },
       &ModelRendererOptions::maxMorphWeights, capacity / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRendererOptions options;
    c.set(options);
    auto built = capture(options);
    // Reads the options back from the renderer, which has to report the clamped values and not
    // those it was given.
    EXPECT_EQ(built->renderer->options().*c.field, c.expected);
  }
  // The levels halve down to a side of 4: 16, 8, 4 makes three, and 256 makes seven.
  auto small = [](uint32_t probeSize) {
    ModelRendererOptions o;
    o.probeSize = probeSize;
    return capture(o)->renderer->probeMips();
  };
  EXPECT_EQ(small(16), 3u);
  EXPECT_EQ(small(256), 7u);
  EXPECT_EQ(small(1024), 9u);
  // BC7 only with a budget, and only on a device that offers it.
  const bool bc = wgpuDeviceHasFeature(gpu().device, WGPUFeatureName_TextureCompressionBC);
  ModelRendererOptions packing;
  // The default budget isn't zero, so here the device alone decides.
  EXPECT_EQ(capture(packing)->renderer->usesBc7(), bc);
  packing.packBudget = 0;
  EXPECT_FALSE(capture(packing)->renderer->usesBc7());
}

TEST_F(ModelRendererConstruction, DrawBuffersGrowByPowersOfTwoUpToTheLimit) {
  ModelRendererOptions options;
  auto built = capture(options);
  ModelRenderer& r = *built->renderer;
  tarn::ModelRendererPeer peer(r);
  EXPECT_EQ(r.drawCapacity(), 64u);
  EXPECT_EQ(r.instanceCapacity(), 256u);
  // Counted in bytes at 480 a draw, so this marks all 64 draws as written.
  peer.setWrittenDraws(64 * 480);
  // Each count goes up to the next power of two on its own: 100 draws to 128, 300 instances to
  // 512.
  r.reserveDraws(100, 300);
  EXPECT_EQ(r.drawCapacity(), 128u);
  EXPECT_EQ(r.instanceCapacity(), 512u);
  EXPECT_EQ(peer.writtenDraws(), 0u);  // the new buffer holds nothing yet
  peer.setWrittenDraws(128 * 480);
  r.reserveDraws(50, 10);  // never shrinks, keeps what was written
  EXPECT_EQ(r.drawCapacity(), 128u);
  EXPECT_EQ(peer.writtenDraws(), 128u * 480);
  // The next power of two would be 131072; past the limit the growth stops doubling and takes the
  // 70000 as they are.
  r.reserveDraws(70000, 1);  // past maxDraws: exactly what was asked
  EXPECT_EQ(r.drawCapacity(), 70000u);

  ModelRendererOptions one;
  // Clamped to 1, and the first buffer follows the limit instead of starting at its usual 64.
  one.maxDraws = 0;
  EXPECT_EQ(capture(one)->renderer->drawCapacity(), 1u);
}

TEST_F(ModelRendererConstruction, ShadowMapsResizeKeepingTheirLayers) {
  auto built = capture(ModelRendererOptions{});
  ModelRenderer& r = *built->renderer;
  EXPECT_EQ(r.shadowLayers(), 1u);
  r.reserveShadows(3);
  // The handle is kept only for comparison: the same one afterwards means that the texture wasn't
  // made again.
  WGPUTexture before = tarn::ModelRendererPeer(r).shadowTexture();
  r.setShadowSize(1024);  // the size it has: nothing happens
  EXPECT_EQ(tarn::ModelRendererPeer(r).shadowTexture(), before);
  // A size of 0 is clamped to 1, and the new texture must again have the three layers reserved
  // before.
  r.setShadowSize(0);
  EXPECT_EQ(r.shadowSize(), 1u);
  EXPECT_EQ(r.shadowLayers(), 3u);
  EXPECT_EQ(wgpuTextureGetWidth(tarn::ModelRendererPeer(r).shadowTexture()), 1u);
  EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(tarn::ModelRendererPeer(r).shadowTexture()), 3u);
  r.reserveShadows(2);  // fewer than reserved: nothing
  EXPECT_EQ(r.shadowLayers(), 3u);
}

TEST_F(ModelRendererConstruction, LightmapsAttachOnlyWhenWellFormed) {
  auto built = capture(ModelRendererOptions{});
  ModelRenderer& r = *built->renderer;
  tarn::Model cube = modeltest::cubeModel(tarn::ModelMaterial{});
  auto model = modeltest::makeGpuModel(r, cube);
  ASSERT_NE(model->materialGroup, nullptr);
  ASSERT_NE(model->poseGroup, nullptr);

  tarn::ModelLightmap lightmap;
  lightmap.size = 4;
  lightmap.range = 0.5f;
  lightmap.holdsIndirect = true;
  // Two floats for each vertex of the cube, which is what the lightmap has to supply to fit this
  // model.
  lightmap.uvs.assign(cube.vertices.size() * 2, 0.25f);
  // 4 x 4 x 8 = 128 bytes. The texture is 8 high, twice the side, so the data holds two squares
  // one above the other.
  lightmap.texels.assign(4 * 4 * 8, 200);
  uint64_t bytes = 0;
  ASSERT_TRUE(r.attachLightmap(*model, lightmap, bytes));
  // Texel bytes plus four for each UV float: the count takes in both uploads.
  EXPECT_EQ(bytes, lightmap.texels.size() + lightmap.uvs.size() * 4);
  EXPECT_EQ(wgpuTextureGetHeight(model->lightmap), 8u);
  EXPECT_EQ(model->lightmapRange, 0.5f);  // a fraction survives
  EXPECT_TRUE(model->lightmapIndirect);
  // Kept to show that a refused lightmap leaves the one already attached in place.
  WGPUTexture kept = model->lightmap;

  struct Case {
    const char* name;
    // Changes a fresh copy of the good lightmap, so a case carries nothing over from the one
    // before.
    void (*spoil)(tarn::ModelLightmap&);
  };
  // The side of 65536 gives 65536 x 65536 x 8 = 2^35 bytes, which is 0 in 32 bits and would then
  // agree with the empty texels.
  const Case cases[] = {
      {"one byte short", [](tarn::ModelLightmap& l) { l.texels.pop_back(); }},
      {"side 0", [](tarn::ModelLightmap& l) { l.size = 0; }},
      {"no UVs", [](tarn::ModelLightmap& l) { l.uvs.clear(); }},
      // 2^31 squared times 8 wraps to 0 in 64 bits: the side is tested first.
      {"side 2^31, no texels", [](tarn::ModelLightmap& l) { l.size = 1u << 31, l.texels.clear(); }},
      {"side 65536, no texels", [](tarn::ModelLightmap& l) { l.size = 65536, l.texels.clear(); }},
      {"twice the side beyond the device",
       [](tarn::ModelLightmap& l) {
         // Doubled this is 32770 texels high. Clearing the texels saves the test from holding the
         // 2147745800 bytes such a side would take.
         l.size = 16385;
         l.texels.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::ModelLightmap bad = lightmap;
    c.spoil(bad);
    uint64_t counted = 0;
    EXPECT_FALSE(r.attachLightmap(*model, bad, counted));
    // Nothing may be added to the count for a refused lightmap, or the caller's total would
    // include memory that isn't in use.
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(model->lightmap, kept);
    EXPECT_EQ(model->lightmapRange, 0.5f);
  }
}

TEST_F(ModelRendererConstruction, ReflectionUploadsRefuseCubesThatDoNotFit) {
  auto built = capture(ModelRendererOptions{});
  ModelRenderer& r = *built->renderer;
  // The capturing maker builds nothing, so the probe pipelines are missing: false, nothing done.
  tarn::ModelProbes::Cube cube;
  cube.size = 4;
  // 768 bytes: six faces of 4 x 4 texels at 8 bytes each.
  cube.texels.assign(48 * 16, 0);
  EXPECT_FALSE(r.uploadReflection(0, cube));
  EXPECT_FALSE(r.bakeEnvironment());
}

// One renderer with every option built on the device: every pipeline exists, and neither the
// WGSL nor any layout, bind group or pipeline draws an error.
TEST_F(ModelRendererConstruction, EveryPipelineBuildsOnTheDevice) {
  // No makers are set, so the renderer creates its pipelines on the device. One sample with
  // normals on is what makes the four twins exist too.
  ModelRenderer r(gpu().device, WGPUTextureFormat_RGBA8Unorm, 1, everything());
  tarn::ModelRendererPeer peer(r);
  for (uint32_t v = 0; v < 8; ++v) EXPECT_NE(peer.mainPipeline(v), nullptr) << v;
  for (uint32_t v = 0; v < 4; ++v) EXPECT_NE(peer.overNormalsPipeline(v), nullptr) << v;
  EXPECT_NE(peer.environmentPipeline(), nullptr);
  EXPECT_NE(peer.frameMain(), nullptr);
  EXPECT_NE(peer.frameMask(), nullptr);
  EXPECT_NE(peer.frameGlow(), nullptr);
  // Succeeds here where the capturing renderer returned false, because the probe pipelines now
  // exist. Errors the device reports along the way are picked up in TearDown.
  EXPECT_TRUE(r.bakeEnvironment());
}

}  // namespace
