#pragma once
// Draws uploaded models (tarn::GpuModel) with physically based lighting on one WebGPU device, for
// one colour format and sample count. It owns every device object the model passes need: layouts,
// samplers, the per-frame uniform and storage buffers, the shadow-map array, the light clusters,
// the reflection-probe cubes, the prefiltered sky, placeholders and all pipelines.
//
//   tarn::ModelRendererOptions options;
//   options.renderMaker = [&](WGPURenderPipeline& p, const WGPURenderPipelineDescriptor& d) {
//     compiler.create(p, d);                     // or leave the makers empty: built at once
//   };
//   tarn::ModelRenderer renderer(device, WGPUTextureFormat_RGBA8UnormSrgb, 1, options);
//   // once per model: an uploaded tarn::GpuModel (bindModel makes its bind groups)
//   // each frame:
//   renderer.begin(frame, instances);                      // writes buffers, poses
//   renderer.renderShadows(encoder, {});                   // into its own shadow maps
//   ... begin the scene pass (colour + Depth32Float) ...
//   renderer.draw(pass, false);
//
// Pipelines go through the injected makers, so a host may compile them asynchronously; a maker
// may leave a handle null (a variant the host's models never use). Optional passes skip
// themselves without their pipeline; the host records the shadow and scene passes only once the
// pipelines it needs are published. Depth runs 0 to 1, reversed (1 near: Greater/GreaterEqual,
// far plane 0) with `reversedDepth`; shadow maps always use Less with 0 near.
//
// Every device object lives in `gpu_` and is freed by one function, which the destructor calls;
// on device loss the host destroys the renderer and builds a new one on the new device.
// [main-thread]: every call comes on the thread that owns the device; nothing locks.
//
// [SECTION] index: model_renderer.cpp (construction, pipelines, draw buffers, model bind groups,
// lightmaps), model_environment.cpp (shadow maps, frame groups, reflection probes, sky
// prefilter), model_passes.cpp (passes, lights, invert), model_textures.cpp (upload, sharing,
// the texture path, BC7 packing), model_frame.cpp (begin: instances to draw records),
// model_frame_lights.cpp (the frame uniform, the sky's light, lights, shadow views, clusters),
// model_batches.cpp (visibility, the draw limit, sorting, batches, uploads, the pose pass).

#include <webgpu/webgpu.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarn/gpu_model.h"
#include "tarn/light_clusters.h"
#include "tarn/lightmap_probes.h"
#include "tarn/model.h"
#include "tarn/model_records.h"

namespace tarn {

using RenderMaker = std::function<void(WGPURenderPipeline&, const WGPURenderPipelineDescriptor&)>;
using ComputeMaker =
    std::function<void(WGPUComputePipeline&, const WGPUComputePipelineDescriptor&)>;
// Where the frame preparation's buffer writes go: the device's queue unless a test records them.
using QueueWriter =
    std::function<void(WGPUBuffer buffer, uint64_t offset, const void* data, uint64_t size)>;

struct ModelRendererOptions {
  uint32_t shadowSize = 1024;        // texels per side of each shadow layer (0 -> 1, <= device max)
  float shadowBlur = 1.0f;           // shadow filter radius, shadow texels
  bool maskedShadows = false;        // opaque draws over the normals pass read the shadow mask
  uint32_t cascades = 3;             // directional cascades (the frame uses 1 for 0, at most 4)
  uint32_t maxDraws = 65536;         // draw records on the GPU (0 -> 1, <= storage capacity / 480)
  uint32_t maxJoints = 4096;         // joint matrices a frame (0 -> 1, <= capacity / 64 or / 128)
  uint32_t maxMorphWeights = 16384;  // morph weights a frame (0 -> 1, <= capacity / 4 or / 8)
  uint32_t packBudget = 1024;        // per-frame BC7 packing budget; 0 keeps textures uncompressed
  uint32_t probeSize = 256;          // probe cube face side: a power of two in [16, 1024]
  bool volumes = false;              // build the haze-volume pipelines
  bool glow = false;                 // build the glow pipelines and a second frame uniform
  bool normals = false;              // build the normals pass and the over-the-normals variants
  bool motion = false;               // the normals pass writes motion too (only with `normals`)
  bool reversedDepth = true;         // depth 1 near, 0 far
  bool linearOutput = false;         // linear exposed radiance for a later tone-mapping pass
  RenderMaker renderMaker;           // empty: pipelines are created at once on the device
  ComputeMaker computeMaker;
};

class ModelRenderer {
 public:
  // Main pipeline variant bits; the scene batches carry their sum.
  static constexpr uint32_t kMirrored = 1;         // front faces are clockwise
  static constexpr uint32_t kSingleSided = 2;      // back faces culled
  static constexpr uint32_t kBlended = 4;          // alpha blending, no depth writes
  static constexpr uint32_t kEnvironmentMips = 7;  // of the 64 x 64 prefiltered sky
  static constexpr uint32_t kMaskLayers = 4;       // of the shadow mask (four lights each)

  // One light in world space for one frame.
  struct Light {
    uint32_t kind = 1;  // 0 directional, 1 point, 2 spot
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 3> direction{0.0f, -1.0f, 0.0f};  // unit, the way the light travels
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};       // linear
    float intensity = 1.0f;
    float range = 0.0f;      // metres beyond which it is cut off; 0 none
    float innerCone = 0.0f;  // spot half-angles, radians
    float outerCone = 0.785398f;
    bool castsShadows = true;
    std::array<float, 3> axis{0.0f, 0.0f, 0.0f};  // half a tube's length along its axis
    float radius = 0.0f;        // metres; a directional light's disc: angular radius, radians
    float rim = 0.0f;           // strength of the rim term
    float contactReach = 0.0f;  // metres contact shadows reach toward the light; 0 none
    uint32_t baked = 0;         // its number (1 to 255) in a lightmap's atlas; 0 not baked
    float haze = 0.0f;          // how much it lights haze volumes
  };

  // A probe file's sets placed in the scene.
  struct ProbeSet {
    const ModelProbes* probes = nullptr;
    std::array<float, 3> offset{0.0f, 0.0f, 0.0f};  // added to every position of its cubes
  };

  // What a host gives each frame (the renderer reads it in `begin`; see there for the clamps).
  struct Frame {
    Matrix4 viewProjection{};  // world to clip, depth 0..1 (reversed with the option)
    std::array<float, 2> jitter{0.0f, 0.0f};  // clip units, times w
    float shadowTurn = 0.0f;                  // fractional part turns the shadow sample disks
    float mipBias = 0.0f;                     // log2
    bool reactive = false;                    // mark texture layers that changed this frame
    std::array<float, 3> eye{0.0f, 0.0f, 0.0f};
    std::array<float, 3> skyColor{0.25f, 0.28f, 0.35f};     // ambient from above, linear
    std::array<float, 3> groundColor{0.12f, 0.10f, 0.08f};  // ambient from below
    float environment = 0.0f;  // how much the sky's own light replaces the two colours above
    float lightScale = 1.0f;
    float exposure = 1.0f;
    float lightCutoff = 0.0001f;  // exposed intensity where a light without range stops
    float shadowDistance = 0.0f;  // metres directional shadows reach; 0: the drawn models
    std::span<const Light> lights;
    bool showSky = false;
    std::array<float, 3> zenith{0.08f, 0.14f, 0.32f};
    std::array<float, 3> horizon{0.45f, 0.5f, 0.62f};
    std::array<float, 3> nadir{0.1f, 0.1f, 0.12f};
    float sunHalo = 0.5f;
    float sunRadius = 0.02f;  // radians; 0 or less: no disc
    float fogDensity = 0.0f;
    float fogHeight = 0.0f;
    float fogFalloff = 0.0f;
    float fogMaximum = 1.0f;
    WGPUTextureView occlusion = nullptr;  // not owned; each null means none
    WGPUTextureView indirect = nullptr;
    WGPUTextureView indirectGeometry = nullptr;
    float indirectStrength = 1.0f;
    WGPUTextureView surfaces = nullptr;
    std::span<const ProbeSet> probes;
    float bakedOcclusion = 0.5f;
    WGPUTextureView lastScene = nullptr;
    float reflectStrength = 0.0f;
    float reflectDistance = 6.0f;   // metres
    float reflectThickness = 0.3f;  // metres
    uint32_t reflectSteps = 24;
    float hazeDensity = 0.0f;  // per metre at hazeHeight
    float hazeHeight = 0.0f;
    float hazeFalloff = 0.0f;  // per metre above it
    float hazeScattering = 0.5f;
    float marchDistance = 24.0f;  // metres
    float hazeStart = 0.0f;       // metres from the eye
    uint32_t marchSteps = 24;
  };

  // One drawn model of a frame (read in `begin`, never kept).
  struct Instance {
    const GpuModel* model = nullptr;  // null: the record is skipped
    Matrix4 transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // model to world
    // Node world matrices replacing the model's own pose; used only when one per node.
    std::span<const Matrix4> nodes;
    // Morph weights replacing the model's defaults (all nodes', in the model's order); used only
    // when as many as the model's.
    std::span<const float> weights;
    // Replacement materials: a part whose material index is below the length takes its own.
    std::span<const ModelMaterial> materials;
    // Identity across frames (0 none); with `motion` it carries last frame's pose forward.
    uint64_t key = 0;
    std::span<const uint8_t> hidden;  // per node, non-zero hides its parts; nodes past it show
  };

  // One shown part of one instance, as the frame preparation orders and batches it.
  struct Prepared {
    const GpuModel* model = nullptr;
    const GpuModel::Part* part = nullptr;
    uint32_t recordOffset = 0;                   // bytes into the frame's draw records
    uint32_t drawIndex = 0;                      // its index after the draw limit and compaction
    uint32_t variant = 0;                        // kMirrored, kSingleSided, kBlended
    uint32_t modelSlot = 0;                      // the model's slot this frame
    uint32_t partIndex = 0;                      // into the model's `parts`
    float depth = 0.0f;                          // view depth of its world box's centre, metres
    std::array<float, 3> min{0.0f, 0.0f, 0.0f};  // its world box
    std::array<float, 3> max{0.0f, 0.0f, 0.0f};
    bool visible = false;  // inside the camera's frustum
    uint8_t skipped = 0;   // of its skin and morphs, how many were left out at a limit
  };

  // What a keyed instance looked like in the frame it was last drawn (with `motion`).
  struct Remembered {
    const GpuModel* model = nullptr;
    std::vector<Matrix4> partMatrices;  // per part of the model; all zero for a part not drawn
    std::vector<Matrix4> joints;
    std::vector<float> weights;
    uint64_t frame = 0;  // the frame number when written
  };

  // One part to pose, as "model-pose.wgsl" reads it (the WGSL `Job`, 224 bytes).
  struct PoseJob {
    Matrix4 model{};                            // world matrix, used when the part has no skin
    gpu::Vec4 normal0{}, normal1{}, normal2{};  // columns of its normal matrix
    Matrix4 previous{};                         // its world matrix last frame
    gpu::UVec4 span{};   // first vertex, vertex count, first posed vertex, first joint + 1 (0 none)
    gpu::UVec4 morph{};  // first weight, targets, first delta - first vertex, vertex count
    gpu::UVec4 flags{};  // bit 0 surface vertices (tangents), bit 1 last frame's joints present
  };

  // What the last `begin` counted.
  struct Counters {
    uint32_t dropped = 0;    // items left out at a limit
    uint32_t culled = 0;     // kept parts outside the camera (drawn only into shadows)
    uint32_t batches = 0;    // camera plus shadow batches
    uint32_t views = 0;      // shadow views in use
    uint64_t drawBytes = 0;  // draw-record bytes written to the GPU
  };

  // One instanced draw call of one model part.
  struct Batch {
    const GpuModel* model = nullptr;
    const GpuModel::Part* part = nullptr;
    uint32_t variant = 0;  // scene: the variant bits; shadow: 1 alpha-masked caster, else 0
    uint32_t first = 0;    // into the instance list
    uint32_t count = 0;
    float depth = 0.0f;  // view depth of its first draw
  };

  // One cube of the reflection array.
  struct ReflectionSlot {
    uint64_t probes = 0;  // serial number of the probe set it holds; 0 empty
    uint32_t cube = 0;    // index within that set
    uint64_t used = 0;    // frame counter when last placed
    // Irradiance / pi as nine spherical-harmonic coefficients (rgb, 0), in sh() order.
    std::array<std::array<float, 4>, 9> irradiance{};
  };

  // A cube placed this frame.
  struct PlacedCube {
    uint32_t slot = 0;
    std::array<float, 3> low{};       // box minimum plus the set's offset
    std::array<float, 3> high{};      // box maximum plus offset
    std::array<float, 3> position{};  // capture point plus offset
    float fade = 0.0f;                // metres it fades in over from the box's faces
  };

  // The sky colours the environment prefilter and the sky pass use (rgb, w as noted).
  struct SkyColours {
    std::array<float, 4> zenith{};
    std::array<float, 4> horizon{};  // w the sun halo's strength
    std::array<float, 4> nadir{};
    std::array<float, 4> sun{};  // xyz toward the sun, w 1 when there is one
    std::array<float, 4> sunColor{};
  };

  using TimestampsFor = std::function<const WGPUPassTimestampWrites*(uint32_t view)>;

  // Builds everything; `format` and `samples` apply to the main and sky pipelines.
  ModelRenderer(WGPUDevice device, WGPUTextureFormat format, uint32_t samples,
                ModelRendererOptions options);
  ~ModelRenderer();
  ModelRenderer(const ModelRenderer&) = delete;
  ModelRenderer& operator=(const ModelRenderer&) = delete;

  // ---- Construction steps and buffers ---------------------------------------------------------
  // One compute pipeline of a registered shader file through the compute maker.
  void computePipeline(WGPUComputePipeline& target, std::string_view file, std::string_view entry,
                       const WGPUBindGroupLayout* layouts, uint32_t layoutCount);
  void makeGathering();        // environment and probe pipelines
  void makeVolumePipelines();  // haze march and composite
  // The draw-record and instance buffers hold at least that many; capacities never shrink.
  void reserveDraws(uint32_t draws, uint32_t instances);
  void bindDraws();
  // Rebuilds a model's material and pose bind groups (after any buffer or texture change).
  void bindModel(GpuModel& model);
  // Gives a model a baked lightmap; false, the model untouched, for a malformed one.
  bool attachLightmap(GpuModel& model, const ModelLightmap& lightmap, uint64_t& bytes);
  void releaseMask();

  // ---- Shadows, reflections and the environment ------------------------------------------------
  void setShadowSize(uint32_t size);
  void reserveShadows(uint32_t views);
  void bindFrame();
  void reserveReflections(uint32_t cubes);
  // Prefilters the current sky into the environment cube; false while its pipeline is missing.
  bool bakeEnvironment();
  // The sky's irradiance / pi as nine spherical-harmonic coefficients (rgb, 0), constants folded
  // in, summed over 2048 directions spread evenly over the sphere (the sun's disc left out).
  static std::array<gpu::Vec4, 9> skyIrradiance(const SkyColours& sky);
  void placeReflections(const Frame& frame);
  // Uploads one cube into a slot and prefilters it; false when a probe pipeline is missing or the
  // cube's texels are not six faces of a power-of-two side.
  bool uploadReflection(uint32_t slot, const ModelProbes::Cube& cube);
  // A cube's irradiance / pi as nine spherical-harmonic coefficients (rgb, 0) from every
  // (side / 64)-th texel; zero for a cube without weight or whose texels do not fit its size.
  static std::array<std::array<float, 4>, 9> cubeIrradiance(const ModelProbes::Cube& cube);

  // ---- Each frame -------------------------------------------------------------------------------
  // Prepares one frame: texture work, reflection probes, joints and morph weights, draw records,
  // the frame uniform and the sky's light, lights, shadow views and clusters, visibility, the
  // draw limit, sorting and batches, the uploads of what changed, and the pose pass: recorded into
  // `poseInto`, the frame's encoder, ahead of the passes that read the posed vertices, or without
  // one submitted on its own (the pose jobs' buffer is written here, so with `poseInto` one begin
  // per submission). In a steady scene it allocates nothing. Host passes come after it.
  void begin(const Frame& frame, std::span<const Instance> instances,
             WGPUCommandEncoder poseInto = nullptr);
  // Runs the frame's pose jobs in one compute pass, recorded into `into` or, without one,
  // submitted on its own; nothing without jobs or while the pose pipeline is not built yet.
  void pose(WGPUCommandEncoder into = nullptr);
  const Counters& counters() const { return counters_; }

  // ---- Passes (record only; nothing is submitted) ----------------------------------------------
  void renderShadows(WGPUCommandEncoder encoder, const TimestampsFor& timestamps);
  void draw(WGPURenderPassEncoder pass, bool overNormals);
  void drawOpaque(WGPURenderPassEncoder pass, WGPUBindGroup frameGroup,
                  const std::array<WGPURenderPipeline, 4>& pipelines);
  void drawGlow(WGPURenderPassEncoder pass);
  void drawNormals(WGPURenderPassEncoder pass);
  void maskShadows(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t width,
                   uint32_t height, const WGPUPassTimestampWrites* timestamps);
  void marchVolumes(WGPUCommandEncoder encoder, WGPUTextureView depth, WGPUTextureView light,
                    WGPUTextureView distance, uint32_t width, uint32_t height,
                    const WGPUPassTimestampWrites* timestamps);
  void compositeVolumes(WGPURenderPassEncoder pass);

  // ---- Models and their textures (model_textures.cpp) -------------------------------------------
  // One queued GPU mip chain of one layer of one texture (made by writeLayer, run by makeMips).
  struct MipJob {
    WGPUTexture texture = nullptr;  // a reference of its own
    uint32_t layer = 0;
    uint32_t size = 0;                     // side of level 0, texels
    uint32_t levels = 1;                   // the model's mipLevels
    bool color = false;                    // average in linear light
    bool coverage = false;                 // weight colour by alpha
    std::weak_ptr<GpuModel::Paint> paint;  // a job whose paint is gone is skipped
  };

  // The model's streams and textures on the device, with its CPU tables; null, with nothing made
  // and nothing added to `bytes`, when the model has more texture layers than the device allows,
  // a side beyond its 2D limit, or a buffer beyond its buffer size. Adds the byte count of every
  // queue write to `bytes`.
  std::unique_ptr<GpuModel> upload(const Model& model, uint64_t& bytes);
  // Makes a model uploaded by another renderer of the same device drawable with this one.
  void adopt(GpuModel& model);
  // A second GpuModel drawing with the same buffers, textures and paint record.
  std::unique_ptr<GpuModel> share(const GpuModel& model);
  // Writes one layer's RGBA8 texels (textureSize^2 * 4 bytes) at level 0 and queues its mips;
  // `live` marks changed texels in the alpha of an opaque model's layer. False, with nothing
  // changed, for a wrong layer or size, and while the textures are BC7 and the unpack pipeline
  // does not exist yet (write again a frame later).
  bool writeLayer(GpuModel& model, uint32_t layer, std::span<const uint8_t> texels, bool live);
  // Replaces the model's BC7 textures by RGBA8 ones with the same texels.
  void unpack(GpuModel& model);
  // Runs and empties the queued mip jobs; they wait while a mips pipeline does not exist yet.
  void makeMips();
  // Hands the textures (either may be null; one reference each, given up here) to every user of
  // the paint and rebuilds their bind groups.
  void swapTextures(GpuModel::Paint& paint, WGPUTexture colour, WGPUTexture data);
  // Encodes up to `budget` 4 x 4 blocks of queued BC7 work (always at least one row when there is
  // work and the budget is not 0); swaps a model's BC7 textures in once all its jobs are done.
  // True when work is left.
  bool pack(uint32_t budget);
  const std::vector<MipJob>& mipJobs() const { return mipJobs_; }
  size_t packingQueue() const { return packQueue_.size(); }

  // ---- Lights of a model (no device needed) ----------------------------------------------------
  static std::vector<Light> lights(const Model& model, std::span<const Matrix4> nodeMatrices,
                                   const Matrix4& transform);
  static std::vector<Light> lights(const GpuModel& uploaded, const Model& model,
                                   const Matrix4& transform);
  static std::vector<Light> lights(const GpuModel& uploaded, const Model& model,
                                   std::span<const Matrix4> nodeMatrices, const Matrix4& transform);
  static std::vector<Light> placeLights(const Model& model, std::span<const Matrix4> nodeMatrices,
                                        const Matrix4& transform, std::span<const float> lengths,
                                        std::span<const float> radii, std::span<const float> rims,
                                        std::span<const float> baked);
  // The positive number under `key` in each light node's extras, else 0; one per model light.
  static std::vector<float> lightExtra(const Model& model, std::string_view key);

  // ---- What the renderer decided --------------------------------------------------------------
  const ModelRendererOptions& options() const { return options_; }
  WGPUDevice device() const { return device_; }
  WGPUTextureFormat format() const { return format_; }
  uint32_t samples() const { return samples_; }
  uint32_t maxTextureLayers() const { return maxLayers_; }
  uint32_t maxDimension() const { return maxDimension_; }
  uint64_t storageCapacity() const { return storageCapacity_; }
  uint64_t posedLimit() const { return posedLimit_; }  // posed vertices a frame can hold
  bool usesBc7() const { return useBc7_; }
  uint32_t probeMips() const { return probeMips_; }
  uint32_t shadowSize() const { return options_.shadowSize; }
  uint32_t shadowLayers() const { return shadowLayers_; }
  uint32_t drawCapacity() const { return drawCapacity_; }
  uint32_t instanceCapacity() const { return instanceCapacity_; }
  uint32_t reflectionCubes() const { return uint32_t(slots_.size()); }
  const std::vector<ReflectionSlot>& reflectionSlots() const { return slots_; }
  const std::vector<PlacedCube>& placedCubes() const { return placed_; }
  const LightClusters& clusters() const { return clusters_; }
  uint64_t frameCounter() const { return frameCounter_; }

 private:
  friend class ModelRendererPeer;  // tests write the frame's records directly

  // Pipeline variant tables and the other pipelines, by what builds them.
  struct Pipelines {
    std::array<WGPURenderPipeline, 8> main{};
    std::array<WGPURenderPipeline, 4> overNormals{};
    std::array<WGPURenderPipeline, 4> glow{};
    std::array<WGPURenderPipeline, 4> normals{};
    WGPURenderPipeline sky = nullptr;
    WGPURenderPipeline mask = nullptr;
    WGPURenderPipeline march = nullptr;
    WGPURenderPipeline composite = nullptr;
    WGPURenderPipeline shadowOpaque = nullptr;
    WGPURenderPipeline shadowMasked = nullptr;
    WGPUComputePipeline pose = nullptr;
    WGPUComputePipeline unpack = nullptr;
    std::array<WGPUComputePipeline, 3> mips{};  // plain, colour, colour with coverage
    WGPUComputePipeline environment = nullptr;
    WGPUComputePipeline probePrefilter = nullptr;
    WGPUComputePipeline probeDownsample = nullptr;
  };

  // Everything made on the device; freed only by releaseObjects().
  struct DeviceObjects {
    WGPUQueue queue = nullptr;
    // Frame resources.
    WGPUBuffer frameUniform = nullptr;  // 4064 bytes
    WGPUBuffer glowUniform = nullptr;   // with `glow`
    WGPUBuffer drawBuffer = nullptr;    // 480 bytes a record
    WGPUBuffer instanceBuffer = nullptr;
    WGPUBuffer posedBuffer = nullptr;  // 64 bytes a vertex
    WGPUBuffer jointBuffer = nullptr;
    WGPUBuffer morphBuffer = nullptr;
    WGPUBuffer lightBuffer = nullptr;       // 256 lights
    WGPUBuffer clusterBuffer = nullptr;     // 6144 cells x 8 words
    WGPUBuffer shadowViewBuffer = nullptr;  // 16 matrices at a 256-byte stride
    // Shadow maps.
    WGPUTexture shadowTexture = nullptr;
    WGPUTextureView shadowArrayView = nullptr;
    std::vector<WGPUTextureView> shadowLayerViews;
    // Reflection probes.
    WGPUTexture reflectionTexture = nullptr;
    WGPUTextureView reflectionView = nullptr;
    // The prefiltered sky.
    WGPUTexture environmentTexture = nullptr;
    WGPUTextureView environmentView = nullptr;
    WGPUBuffer environmentUniform = nullptr;  // seven 256-byte Sky records
    std::array<WGPUBindGroup, kEnvironmentMips> environmentGroups{};
    // Shadow mask.
    WGPUTexture maskTexture = nullptr;
    WGPUTextureView maskArrayView = nullptr;
    std::array<WGPUTextureView, kMaskLayers> maskLayerViews{};
    // Haze volumes: the composite's group of the last march.
    WGPUBindGroup compositeGroup = nullptr;
    // Placeholders.
    WGPUTexture placeholder = nullptr;  // 1 x 1, stands in for the optional frame views
    WGPUTextureView placeholderView = nullptr;
    WGPUTexture maskPlaceholder = nullptr;  // 1 x 1 array, for the shadow mask
    WGPUTextureView maskPlaceholderView = nullptr;
    WGPUTexture lightmapPlaceholder = nullptr;
    WGPUTextureView lightmapPlaceholderView = nullptr;
    WGPUBuffer storagePlaceholder = nullptr;  // 8 bytes, for missing lightmap UVs
    // Samplers.
    WGPUSampler materialSampler = nullptr;
    WGPUSampler shadowSampler = nullptr;
    WGPUSampler environmentSampler = nullptr;
    WGPUSampler probeSampler = nullptr;
    // Bind-group layouts.
    WGPUBindGroupLayout frameLayout = nullptr;
    WGPUBindGroupLayout emptyLayout = nullptr;
    WGPUBindGroupLayout drawLayout = nullptr;
    WGPUBindGroupLayout materialLayout = nullptr;
    WGPUBindGroupLayout shadowViewLayout = nullptr;
    WGPUBindGroupLayout maskLayout = nullptr;
    WGPUBindGroupLayout volumeLayout = nullptr;
    std::array<WGPUBindGroupLayout, 2> poseLayouts{};
    WGPUBindGroupLayout unpackLayout = nullptr;
    WGPUBindGroupLayout mipsLayout = nullptr;
    WGPUBindGroupLayout probePrefilterLayout = nullptr;
    WGPUBindGroupLayout probeDownsampleLayout = nullptr;
    // Bind groups.
    WGPUBindGroup emptyGroup = nullptr;
    WGPUBindGroup frameMain = nullptr;
    WGPUBindGroup frameMask = nullptr;     // shadow mask replaced by its placeholder
    WGPUBindGroup frameNormals = nullptr;  // surfaces and shadow mask replaced
    WGPUBindGroup frameGlow = nullptr;     // as normals, with the glow uniform
    WGPUBindGroup drawGroup = nullptr;
    WGPUBindGroup shadowViewGroup = nullptr;
    WGPUBuffer jobBuffer = nullptr;     // one 256-byte slot per pose job
    WGPUBindGroup poseGroup = nullptr;  // group 0 of the pose pass
    Pipelines pipelines;
  };

  // The optional frame texture views last bound (one reference held on each; null means the
  // placeholder).
  struct FrameViews {
    WGPUTextureView occlusion = nullptr;
    WGPUTextureView indirect = nullptr;
    WGPUTextureView indirectGeometry = nullptr;
    WGPUTextureView surfaces = nullptr;
    WGPUTextureView lastScene = nullptr;
  };

  void makeSamplers();
  void makeLayouts();
  void makePlaceholders();
  void makeEnvironmentCube();
  void makeModelPipelines();
  void makeMipsPipelines();
  WGPUBindGroup frameGroup(WGPUBuffer uniform, bool surfaces, bool mask);
  WGPUBuffer makeBuffer(uint64_t size, WGPUBufferUsage usage);
  void bindBatch(WGPURenderPassEncoder pass, const Batch& batch, const GpuModel*& bound);
  void releaseObjects();
  void releaseTextureWork();
  void encodeRow(GpuModel::Packing& packing);
  void finishPacking(GpuModel::Paint& paint);

  // Frame preparation steps (one per phase or part of one; see begin).
  void write(WGPUBuffer buffer, uint64_t offset, const void* data, uint64_t size);
  void gatherJoints(std::span<const Instance> instances);
  void prepareParts(const Frame& frame, std::span<const Instance> instances);
  void uploadJoints();
  void writeCamera(const Frame& frame);
  void writeSky(const Frame& frame);
  void prepareLights(const Frame& frame);
  void placeShadows(const Frame& frame);
  void writeFrame(const Frame& frame);
  void orderDraws();
  void radixSort(uint32_t first, uint32_t end);
  void buildBatches();
  void uploadDraws();

  WGPUDevice device_;  // not owned
  WGPUTextureFormat format_;
  uint32_t samples_;
  ModelRendererOptions options_;
  DeviceObjects gpu_;
  FrameViews views_;
  uint32_t maxLayers_ = 256;                 // texture-array layers the device allows
  uint32_t maxDimension_ = 8192;             // largest 2D texture side
  uint64_t storageCapacity_ = 128ull << 20;  // largest storage binding, bytes
  uint64_t posedLimit_ = 0;                  // posed vertices that fit the storage capacity
  bool hasBc_ = false;                       // the device offers BC texture compression
  bool useBc7_ = false;                      // textures are packed to BC7
  uint32_t probeMips_ = 1;                   // log2(probeSize) - 1
  uint64_t frameCounter_ = 0;
  uint32_t shadowLayers_ = 0;                // reserved shadow-map layers
  uint32_t drawCapacity_ = 0;                // records
  uint32_t instanceCapacity_ = 0;            // instances
  uint32_t posedCapacity_ = 0;               // posed vertices
  uint32_t maskWidth_ = 0, maskHeight_ = 0;  // of the shadow mask texture
  std::vector<ReflectionSlot> slots_;
  std::vector<PlacedCube> placed_;
  SkyColours sky_;
  LightClusters clusters_;
  // Draw lists of the frame (filled by the frame preparation).
  std::vector<Batch> batches_;  // opaque first, then blended
  uint32_t opaqueBatches_ = 0;
  std::vector<Batch> shadowBatches_;
  std::array<uint32_t, 17> shadowFirst_{};  // first shadow batch of each view, then the end
  uint32_t shadowViews_ = 0;
  bool drawSky_ = false;
  uint32_t maskedLights_ = 0;          // lights with a shadow-mask channel (at most 16)
  uint32_t volumeLights_ = 0;          // lights of the haze volumes (at most 8)
  std::vector<uint8_t> writtenDraws_;  // the draw records as last written to the GPU
  // Texture work (model_textures.cpp).
  std::vector<MipJob> mipJobs_;
  std::map<uint32_t, WGPUTexture> mipScratch_;  // by side: full mip chain, one layer
  std::vector<uint8_t> paintScratch_;           // a live write's bytes with the change marks
  std::vector<std::weak_ptr<GpuModel::Paint>> packQueue_;  // in upload (or adoption) order

  // ---- Frame preparation state (model_frame*.cpp, model_batches.cpp) ------------------------
  // Every list is cleared and refilled each frame with its storage kept.
  QueueWriter writer_;  // every buffer write of begin, pose and bakeEnvironment goes here
  Counters counters_;
  uint32_t modelSlots_ = 0;                // models met this frame
  std::array<float, 3> depthDirection_{};  // unit view direction of the depth keys
  // Clip planes (normal, offset; inside >= 0) of the camera and of each shadow view.
  using ClipPlanes = std::array<std::array<float, 4>, 6>;
  ClipPlanes cameraPlanes_{};
  std::array<ClipPlanes, gpu::kMaxShadowViews> viewPlanes_{};
  std::array<float, 3> sceneMin_{}, sceneMax_{};  // box of everything drawn this frame
  // Joints and morph weights: this frame's and, with `motion`, last frame's alongside.
  std::vector<Matrix4> joints_, previousJoints_;
  std::vector<float> weights_, previousWeights_;
  std::vector<int32_t> skinJoints_;       // first joint of each skin of each instance, -1 none
  std::vector<uint32_t> instanceSkins_;   // per instance: its first entry in skinJoints_
  std::vector<int64_t> instanceWeights_;  // per instance: its first weight, -1 none
  // Per instance: the first and the count of the joints and of the weights it added.
  std::vector<std::array<uint32_t, 4>> instanceRanges_;
  std::vector<gpu::Draw> draws_;  // the frame's draw records
  std::vector<Prepared> prepared_;
  std::vector<uint32_t> instanceStarts_;  // where each drawn instance's entries begin, then the end
  std::vector<Matrix4> nodeWorld_;        // one instance's node world matrices
  std::vector<uint8_t> nodeDone_;
  std::unordered_map<uint64_t, Remembered> remembered_;
  // The frame uniform and what carries over: last frame's view-projection, the sky's light.
  gpu::Frame frame_{};
  Matrix4 previousViewProjection_{};
  std::array<gpu::Vec4, 9> skyIrradiance_{};
  bool skyValid_ = false;
  // Lights and shadows.
  std::vector<uint32_t> lightOrder_;
  std::vector<gpu::Light> lightRecords_;
  std::vector<std::pair<float, uint32_t>> candidates_;  // importance, light slot
  std::array<Matrix4, gpu::kMaxShadowViews> shadowMatrices_{};
  std::vector<LightClusters::Sphere> spheres_;
  std::vector<uint32_t> packedClusters_;
  uint32_t lightsUsed_ = 0;
  // Ordering and batches.
  std::vector<uint32_t> masks_;  // per prepared entry: bit 0 camera, bit 1 + v shadow view v
  std::vector<uint32_t> kept_;   // prepared indices in draw order
  std::vector<std::array<uint64_t, 3>> keys_, keyScratch_;
  std::vector<std::array<uint32_t, 256>> histograms_;  // one per radix pass
  std::vector<std::pair<const GpuModel*, PoseJob>> poseJobs_;
  std::vector<uint32_t> instances_;  // draw-record index per instance
  uint64_t posed_ = 0;               // posed vertices this frame
  uint32_t jobCapacity_ = 0;         // of the pose job buffer
  std::vector<uint8_t> jobBytes_;
  std::array<uint8_t, gpu::kMaxShadowViews * 256> viewBytes_{};  // shadow-view uniform records
};

static_assert(sizeof(ModelRenderer::PoseJob) == 224);
static_assert(offsetof(ModelRenderer::PoseJob, normal0) == 64);
static_assert(offsetof(ModelRenderer::PoseJob, previous) == 112);
static_assert(offsetof(ModelRenderer::PoseJob, span) == 176);
static_assert(offsetof(ModelRenderer::PoseJob, morph) == 192);
static_assert(offsetof(ModelRenderer::PoseJob, flags) == 208);

// The inverse of a 4 x 4 column-major matrix by cofactors; false, `out` untouched, when the
// determinant is 0 or not a number.
bool invert(const Matrix4& m, Matrix4& out);

}  // namespace tarn
