// The model shader's helper functions, run on tables of inputs through a compute entry point
// appended to the "model.wgsl" program, against double-precision mirrors (tests/model_renderer/
// shading.h), and the mirrors against what they stand for, integrated here by quadrature: a
// sphere's and a tube's irradiance, fog along a ray, the GGX distribution and the phase function
// each integrating to 1, and the clustered grid's cell as the CPU bins it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tarn/gpu_make.h"
#include "tarn/light_clusters.h"
#include "tarn/shaders.h"
#include "tests/model_renderer/shading.h"
#include "tests/model_renderer/support.h"

namespace {

using shading::V3;
using Vec4 = std::array<float, 4>;

// The device is built on the first call and then shared by the tests that follow, so whatever one
// test leaves on it, such as its error list, is visible to the next. The fixture clears that list
// for this reason.
tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device;
  return device;
}

// Runs `body` once per case: case i reads inputs testIn[i * in + k] and writes testOut[i * out +
// k] (vec4f each); `frame` is bound as the frame uniform.
std::vector<Vec4> run(const std::string& body, const std::vector<Vec4>& inputs, uint32_t in,
                      uint32_t out, const tarn::gpu::Frame& frame = {}) {
  // `inputs` must hold a whole number of cases, since the division drops a remainder: 800 inputs
  // at 4 per case make 200 cases.
  const uint32_t cases = uint32_t(inputs.size() / in);
  // `body` is pasted into testMain, so it can use i, IN, OUT and CASES. The pipeline has no
  // explicit layout, so its bind group layout holds just the bindings the entry point statically
  // uses. `_ = frame.eye;` keeps binding 0 in it when the body never touches the frame; without
  // that line the group built below would name a binding the layout lacks. For the same reason a
  // body must use both testIn and testOut.
  std::string source = tarn::shaderSource("model.wgsl") + R"(
@group(0) @binding(20) var<storage, read> testIn : array<vec4f>;
@group(0) @binding(21) var<storage, read_write> testOut : array<vec4f>;
const IN : u32 = )" + std::to_string(in) +
                       "u;\nconst OUT : u32 = " + std::to_string(out) +
                       "u;\nconst CASES : u32 = " + std::to_string(cases) + R"(u;
@compute @workgroup_size(64) fn testMain(@builtin(global_invocation_id) id : vec3u) {
  let i = id.x;
  _ = frame.eye;
  if (i >= CASES) { return; }
)" + body + "\n}\n";
  WGPUDevice device = gpu().device;
  WGPUShaderModule module = tarn::make::module(device, source);
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.compute.module = module;
  desc.compute.entryPoint = tarn::toView("testMain");
  WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(device, &desc);
  WGPUBuffer uniform =
      tarn::make::buffer(device, sizeof frame, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  // A Vec4 is four packed floats, the same 16 bytes as a vec4f in a storage array, so the vector
  // is uploaded without conversion.
  WGPUBuffer inBuffer = tarn::make::buffer(device, inputs.size() * 16,
                                           WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
  const uint64_t outBytes = uint64_t(cases) * out * 16;
  WGPUBuffer outBuffer =
      tarn::make::buffer(device, outBytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  wgpuQueueWriteBuffer(queue, uniform, 0, &frame, sizeof frame);
  wgpuQueueWriteBuffer(queue, inBuffer, 0, inputs.data(), inputs.size() * 16);
  WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
  // Slots 0, 20 and 21 must match the frame's binding and the two @binding numbers in the source
  // string above.
  WGPUBindGroup group =
      tarn::make::group(device, layout,
                        {tarn::make::bind(0, uniform), tarn::make::bind(20, inBuffer),
                         tarn::make::bind(21, outBuffer)});
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // Rounds up to whole workgroups of 64: 126 cases give (126 + 63) / 64 = 2 groups, or 128
  // invocations, and the last two leave through the CASES test before they write.
  wgpuComputePassEncoderDispatchWorkgroups(pass, (cases + 63) / 64, 1, 1);
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);
  std::vector<uint8_t> bytes = modeltest::readBuffer(gpu(), outBuffer, outBytes);
  std::vector<Vec4> result(size_t(cases) * out);
  // `result` starts zeroed and the copy is limited to the shorter side, so a short readback leaves
  // zeros in the tail instead of reading past the end of `bytes`.
  std::memcpy(result.data(), bytes.data(), std::min<size_t>(bytes.size(), result.size() * 16));
  tarn::release(commands);
  tarn::release(pass);
  tarn::release(encoder);
  tarn::release(group);
  tarn::release(layout);
  tarn::release(queue);
  tarn::destroy(uniform);
  tarn::destroy(inBuffer);
  tarn::destroy(outBuffer);
  tarn::release(pipeline);
  tarn::release(module);
  return result;
}

// Turns device errors into test failures: the shared list is emptied before each test and whatever
// has gathered by the end is reported against that test. A shader body that fails validation
// therefore shows up here as well as in wrong values.
class ModelShader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a device.
    ASSERT_NE(gpu().device, nullptr);
    gpu().errors.clear();
  }
  void TearDown() override {
    // Lets pending callbacks run first, so that errors still queued reach the list before it is
    // read.
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

// |gpu - cpu| within `relative` of the larger magnitude, or `absolute`.
::testing::AssertionResult close(double gpuValue, double cpuValue, double relative,
                                 double absolute) {
  // The looser of the two bounds wins: at 2e-3 relative and 1e-3 absolute, values near 0.5 may
  // differ by about 0.001, and values near 0.01 by the same 0.001 rather than 0.00002. A NaN on
  // either side fails, because the comparison below is then false.
  double limit = std::max(absolute, relative * std::max(std::abs(gpuValue), std::abs(cpuValue)));
  if (std::abs(gpuValue - cpuValue) <= limit) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gpu " << gpuValue << " cpu " << cpuValue;
}

TEST_F(ModelShader, SizedCosineIsTheIrradianceOfADiscClippedAtTheHorizon) {
  std::vector<Vec4> inputs;
  for (double size : {0.001, 0.01, 0.1, 0.5, 1.0, 4.0}) {
    // Cosines from -1 to 1 in steps of 0.1, both ends included, so each size is tried from fully
    // behind the surface to head on; 6 sizes by 21 cosines make 126 cases.
    for (int k = 0; k <= 20; ++k) inputs.push_back({float(-1.0 + 0.1 * k), float(size), 0, 0});
  }
  auto out = run("testOut[i] = vec4f(sizedCosine(testIn[i].x, testIn[i].y));", inputs, 1, 1);
  for (size_t c = 0; c < inputs.size(); ++c) {
    // Read back from the float inputs, so the mirror is given the same rounded numbers as the
    // shader.
    const double nl = inputs[c][0], size = inputs[c][1];
    const double mirror = shading::sizedCosine(nl, size);
    // Float cancels digits near the horizon, where the value is small beside the full 1.
    EXPECT_TRUE(close(out[c][0], mirror, 2e-3, 1e-3)) << "nl " << nl << " size " << size;
    // Quadrature over the cone the disc subtends (sin^2 of its half-angle = size / (1 + size)).
    const double half = std::asin(std::sqrt(size / (1 + size)));
    // The max keeps the root real if rounding takes nl * nl just above 1.
    const double sine = std::sqrt(std::max(1 - nl * nl, 0.0));
    const int steps = 600;
    double sum = 0;
    for (int a = 0; a < steps; ++a) {
      const double theta = (a + 0.5) / steps * half;
      for (int b = 0; b < steps; ++b) {
        const double phi = (b + 0.5) / steps * 2 * shading::kPi;
        // Cosine between the normal and a direction theta away from the disc's centre, at azimuth
        // phi. Clamping it at 0 below is what clips the disc at the horizon.
        const double cosine = nl * std::cos(theta) + sine * std::sin(theta) * std::cos(phi);
        sum += std::max(cosine, 0.0) * std::sin(theta);
      }
    }
    // Dividing by pi * size sets the scale that sizedCosine uses. Head on, the integral is pi *
    // size / (1 + size), so the result is 1 / (1 + size): 0.5 for size 1, and close to the plain
    // cosine of 1 for a tiny disc.
    const double truth = sum * (half / steps) * (2 * shading::kPi / steps) / (shading::kPi * size);
    EXPECT_TRUE(close(mirror, truth, 2e-3, 1e-4)) << "nl " << nl << " size " << size;
  }
}

TEST_F(ModelShader, TubeCosineAndShareAreMeansAlongTheSegment) {
  // The seed is fixed, so the index k printed by a failure leads back to the same case on a rerun.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Vec4> inputs;
  // Kept in double for the mirrors and the quadrature. The segment runs from position - e to
  // position + e, so e is half its extent; p is the lit point and n its unit normal.
  struct Case {
    V3 position, e, p, n;
  };
  std::vector<Case> cases;
  for (int k = 0; k < 200; ++k) {
    Case c;
    // The heights keep the segment off the point: its centre lies at 1 or higher, e lowers an end
    // by at most 0.3 and p reaches at most 0.5, which leaves a gap of 0.2. So 1 / d^2 stays finite
    // in the sums below.
    c.position = {unit(random), unit(random) + 2, unit(random)};
    c.e = {unit(random), unit(random) * 0.3, unit(random)};
    c.p = {unit(random) * 2, unit(random) * 0.5, unit(random) * 2};
    c.n = shading::normalise({unit(random) * 0.5, 1, unit(random) * 0.5});
    cases.push_back(c);
    auto f = [](const V3& v) { return Vec4{float(v[0]), float(v[1]), float(v[2]), 0}; };
    // The push order is the layout the shader body reads: testIn[i * 4] is position, then e, p and
    // n.
    inputs.push_back(f(c.position));
    inputs.push_back(f(c.e));
    inputs.push_back(f(c.p));
    inputs.push_back(f(c.n));
  }
  // One output per case carries both results, the cosine in x and the share in y. The shader takes
  // the nearest point from arrival(), where the mirror below takes it from tubeNearest().
  auto out = run(R"(
  var light : Light;
  light.position = vec4f(testIn[i * 4u].xyz, 0.0);
  light.direction = vec4f(0.0, -1.0, 0.0, 1.0);
  light.extent = vec4f(testIn[i * 4u + 1u].xyz, 0.0);
  let p = testIn[i * 4u + 2u].xyz;
  let a = arrival(light, p);
  testOut[i] = vec4f(tubeCosine(light, p, testIn[i * 4u + 3u].xyz, a.point), tubeShare(light, p),
                     0.0, 0.0);
)",
                 inputs, 4, 1);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const V3 nearest = shading::tubeNearest(c.position, c.e, c.p);
    const double cosine = shading::tubeCosine(c.position, c.e, 0.0, c.p, c.n, nearest);
    const double share = shading::tubeShare(c.position, c.e, c.p);
    EXPECT_TRUE(close(out[k][0], cosine, 2e-3, 1e-5)) << k;
    EXPECT_TRUE(close(out[k][1], share, 2e-3, 1e-5)) << k;
    // Along the segment: the mean of (n . l)+ / d^2 and of 1 / d^2, both relative to the
    // nearest point's squared distance.
    const int steps = 20000;
    double lit = 0, spread = 0;
    for (int s = 0; s < steps; ++s) {
      // Midpoints of equal steps over [-1, 1]: the first of the 20000 is at -0.99995.
      const V3 x = shading::add(c.position, shading::mul(c.e, -1 + (s + 0.5) * 2.0 / steps));
      const V3 to = shading::sub(x, c.p);
      const double d2 = shading::dot(to, to);
      // `to` is not normalised, so n . to / d^3 equals (n . l) / d^2.
      lit += std::max(shading::dot(c.n, to), 0.0) / (d2 * std::sqrt(d2));
      spread += 1 / d2;
    }
    const V3 toNearest = shading::sub(nearest, c.p);
    const double d2 = shading::dot(toNearest, toNearest);
    // Holds when d2 is above 0.0004. The ranges drawn above keep the segment at least 0.2 from p,
    // so d2 is at least 0.04 for a nearest point on it.
    if (2 * 0.01 * 0.01 < d2 * 0.5) {  // the thickness floor does not engage
      EXPECT_TRUE(close(cosine, lit / steps * d2, 2e-3, 1e-6)) << k;
    }
    EXPECT_TRUE(close(share, spread / steps * d2, 2e-3, 1e-6)) << k;
  }
}

TEST_F(ModelShader, FogIsTheDensityIntegratedAlongTheRay) {
  tarn::gpu::Frame frame;
  frame.eye = {0.3f, 2.0f, -1.0f, 1.0f};
  // As the quadrature below uses them: density 0.08 at height 0.5, falling off exponentially with
  // height at rate 0.7, and a ceiling of 0.9 on the fog amount.
  frame.fog = {0.08f, 0.5f, 0.7f, 0.9f};
  std::vector<Vec4> inputs;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-1, 1);
  for (int k = 0; k < 100; ++k) {
    // Targets fall both above and below the eye's height of 2, so rays climb and descend through
    // the density.
    inputs.push_back(
        {unit(random) * 30, unit(random) * 6 + (k % 10 == 0 ? 0.0f : 1.0f), unit(random) * 30, 0});
  }
  inputs.push_back({frame.eye[0], 9.0f, frame.eye[2], 0});  // straight up
  auto out = run("testOut[i] = vec4f(fogAmount(testIn[i].xyz));", inputs, 1, 1, frame);
  const V3 eye = {frame.eye[0], frame.eye[1], frame.eye[2]};
  const std::array<double, 4> fog = {frame.fog[0], frame.fog[1], frame.fog[2], frame.fog[3]};
  for (size_t k = 0; k < inputs.size(); ++k) {
    const V3 p = {inputs[k][0], inputs[k][1], inputs[k][2]};
    const double mirror = shading::fogAmount(eye, p, fog);
    EXPECT_TRUE(close(out[k][0], mirror, 1e-4, 1e-6)) << k;
    const int steps = 20000;
    const double length = shading::length(shading::sub(p, eye));
    double depth = 0;
    for (int s = 0; s < steps; ++s) {
      // Density depends on height alone, so only y is stepped along the ray.
      const double y = eye[1] + (p[1] - eye[1]) * (s + 0.5) / steps;
      depth += fog[0] * std::exp(-fog[2] * (y - fog[1]));
    }
    // The mean density times the length is the optical depth. A level ray at y = 2 has density
    // 0.08 * exp(-1.05), about 0.028: over 10 units the depth is 0.28 and the fog 0.244, while
    // over 100 units 1 - exp(-2.8) = 0.94 is cut to 0.9.
    const double truth = std::min(1 - std::exp(-depth * length / steps), fog[3]);
    EXPECT_TRUE(close(mirror, truth, 1e-5, 1e-7)) << k;
  }
}

// theta midpoints over [0, span]; the GPU evaluates f(cos theta, parameter) at each.
std::vector<double> integrateOverTheta(const std::string& function, double parameter, double span,
                                       int steps) {
  // Returns the samples, not their integral: the caller multiplies by its own weight and sums,
  // since the two functions tested need different ones. Entry s belongs to theta = (s + 0.5) /
  // steps * span, which the caller must rebuild with the same span and steps.
  std::vector<Vec4> inputs;
  for (int s = 0; s < steps; ++s) {
    inputs.push_back({float(std::cos((s + 0.5) / steps * span)), float(parameter), 0, 0});
  }
  auto out = run("testOut[i] = vec4f(" + function + "(testIn[i].x, testIn[i].y));", inputs, 1, 1);
  std::vector<double> values;
  for (const Vec4& v : out) values.push_back(v[0]);
  return values;
}

TEST_F(ModelShader, GgxAndThePhaseFunctionIntegrateToOne) {
  // Fine enough for the narrowest lobe: alpha^2 = 0.0016 is a width of about 0.04 radians, and a
  // step over the quarter turn is about 0.00004, so some 1000 samples cross it.
  const int steps = 40000;
  for (double alpha2 : {0.0016, 0.01, 0.09, 0.25, 1.0}) {
    const double span = shading::kPi / 2;
    std::vector<double> d = integrateOverTheta("ggx", alpha2, span, steps);
    double sum = 0;
    for (int s = 0; s < steps; ++s) {
      const double theta = (s + 0.5) / steps * span;
      // The mirror takes the cosine in double while the shader got it rounded to float, so the
      // tolerance has to cover that rounding as well as the shader's arithmetic.
      EXPECT_TRUE(close(d[s], shading::ggx(std::cos(theta), alpha2), 1e-4, 1e-6));
      // A microfacet distribution is normalised over projected area, hence the cosine beside the
      // sine of the solid angle.
      sum += d[s] * std::cos(theta) * std::sin(theta);
    }
    // The function does not depend on azimuth, so that integral is a plain factor of 2 pi; span /
    // steps is the width of one theta step.
    EXPECT_NEAR(sum * 2 * shading::kPi * span / steps, 1.0, 2e-3) << "alpha^2 " << alpha2;
  }
  for (double g : {0.0, 0.5, 0.8, -0.6}) {
    // Scattering covers the whole sphere, so theta runs to pi and the sum has no cosine weight.
    // With g = 0 the phase is the constant 1 / (4 pi), and 2 pi * 2 / (4 pi) = 1.
    const double span = shading::kPi;
    std::vector<double> phase = integrateOverTheta("henyeyGreenstein", g, span, steps);
    double sum = 0;
    for (int s = 0; s < steps; ++s) {
      const double theta = (s + 0.5) / steps * span;
      EXPECT_TRUE(close(phase[s], shading::henyeyGreenstein(std::cos(theta), g), 1e-4, 1e-6));
      sum += phase[s] * std::sin(theta);
    }
    EXPECT_NEAR(sum * 2 * shading::kPi * span / steps, 1.0, 2e-3) << "g " << g;
  }
}

TEST_F(ModelShader, ToneMappingEncodingAndTheSplitSumFollowTheirDefinitions) {
  std::vector<Vec4> inputs;
  for (double v : {0.0, 0.001, 0.003, 0.05, 0.079, 0.2, 0.5, 0.76, 0.9, 1.5, 4.0, 50.0}) {
    // The channels differ so that a mix-up between them shows. The values run from black to far
    // above 1: v = 50 gives (50, 25, 5.02), which the tone curve receives whole and the other
    // functions receive saturated.
    inputs.push_back({float(v), float(v * 0.5), float(v * 0.1 + 0.02), 0});
  }
  // Three outputs per case: the tone-mapped colour, the sRGB encoding, then environmentTerms in xy
  // with smith in z. The small offsets keep arguments that could be 0 above it, and the mirror
  // calls below must repeat them exactly.
  auto out = run(R"(
  let c = testIn[i].xyz;
  testOut[i * 3u] = vec4f(neutral(c), 0.0);
  testOut[i * 3u + 1u] = vec4f(srgbEncode(saturate(c)), 0.0);
  testOut[i * 3u + 2u] = vec4f(environmentTerms(saturate(c.x), saturate(c.y) + 1e-3),
                              smith(saturate(c.z), saturate(c.y) * 0.99 + 1e-3,
                                    saturate(c.x) + 0.01), 0.0);
)",
                 inputs, 1, 3);
  for (size_t k = 0; k < inputs.size(); ++k) {
    const V3 c = {inputs[k][0], inputs[k][1], inputs[k][2]};
    const V3 tone = shading::neutral(c);
    for (int j = 0; j < 3; ++j) {
      EXPECT_TRUE(close(out[k * 3][j], tone[j], 1e-4, 1e-6)) << k;
      EXPECT_TRUE(close(out[k * 3 + 1][j], shading::srgb(shading::saturate(c[j])), 1e-4, 1e-6));
    }
    auto terms = shading::environmentTerms(shading::saturate(c[0]), shading::saturate(c[1]) + 1e-3);
    EXPECT_TRUE(close(out[k * 3 + 2][0], terms[0], 1e-4, 1e-6)) << k;
    EXPECT_TRUE(close(out[k * 3 + 2][1], terms[1], 1e-4, 1e-6)) << k;
    EXPECT_TRUE(close(out[k * 3 + 2][2],
                      shading::smith(shading::saturate(c[2]), shading::saturate(c[1]) * 0.99 + 1e-3,
                                     shading::saturate(c[0]) + 0.01),
                      1e-4, 1e-6));
  }
}

TEST_F(ModelShader, ClusterCellsAreTheOnesTheCpuBinsInto) {
  modeltest::Camera camera =
      modeltest::lookAt({1, 2, 5}, {0, 0, 0}, 1.0f, 847.0f / 996.0f, 0.2f, 60.0f, true);
  tarn::LightClusters clusters;
  // Binned with an empty last argument, as the test needs the grid's mapping and not its contents.
  // This comes before the frame record is made and before slicesPerEFold, near and cell() are
  // used, so both sides describe the same grid.
  clusters.bin(camera.viewProjection, camera.eye, camera.forward, camera.near, camera.far, {});
  tarn::gpu::Frame frame = modeltest::frameRecord(camera, 256, clusters);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<Vec4> inputs;
  std::vector<uint32_t> expected;
  // Rejected points are drawn again, so exactly 2000 are kept; inputs and expected grow together
  // and share an index.
  while (inputs.size() < 2000) {
    // A point on screen at some depth; skip those within a hair of a cell border.
    const float x = unit(random), y = unit(random), depth = 0.3f + 50.0f * (unit(random) + 1) / 2;
    const auto& m = camera.viewProjection;
    tarn::Matrix4 inverse;
    tarn::invert(m, inverse);
    // Screen position in cells, 16 each way: x = -1 maps to 0, x = 0.1 to 8.8 and x = 1 to 16.
    const double column = (x * 0.5 + 0.5) * 16, row = (y * 0.5 + 0.5) * 16;
    // The point along the pixel's ray at `depth` along the view direction.
    auto near = modeltest::transform(inverse, {x, y, 1, 1});
    // A second depth on the same pixel, needed only to give the ray a direction. Which of the two
    // lies farther does not matter: a reversed ray flips the sign of t below and lands on the same
    // point.
    auto far = modeltest::transform(inverse, {x, y, 0.5, 1});
    V3 a = {near[0] / near[3], near[1] / near[3], near[2] / near[3]};
    V3 b = {far[0] / far[3], far[1] / far[3], far[2] / far[3]};
    V3 ray = shading::normalise(shading::sub(b, a));
    const V3 forward = {camera.forward.x, camera.forward.y, camera.forward.z};
    const V3 eye = {camera.eye.x, camera.eye.y, camera.eye.z};
    // Solves dot(a + ray * t - eye, forward) = depth. The ray has unit length but slants away from
    // forward, hence the division by their dot product.
    const double t =
        (depth - shading::dot(shading::sub(a, eye), forward)) / shading::dot(ray, forward);
    const V3 p = shading::add(a, shading::mul(ray, t));
    // Slices are spaced evenly in the logarithm of depth, so each factor of e in depth adds
    // slicesPerEFold of them. The max keeps the logarithm from going negative in front of the
    // grid's near depth.
    const double slice =
        clusters.slicesPerEFold * std::log(std::max<double>(depth, clusters.near) / clusters.near);
    // Within 0.01 of a whole number, float and double arithmetic could land in different cells
    // without either being wrong: a column of 8.005 is dropped and 8.02 kept.
    auto nearBorder = [](double v) { return std::abs(v - std::round(v)) < 1e-2; };
    if (nearBorder(column) || nearBorder(row) || nearBorder(slice)) continue;
    inputs.push_back({float(p[0]), float(p[1]), float(p[2]), 0});
    // Given the coordinates already rounded to float, the same ones the shader reads.
    expected.push_back(clusters.cell({float(p[0]), float(p[1]), float(p[2])}));
  }
  // The cell index is recovered as the start's x divided by 8. It returns through a float, which
  // holds integers exactly up to 2^24.
  auto out =
      run("testOut[i] = vec4f(f32(clusterStart(testIn[i].xyz).x / 8u));", inputs, 1, 1, frame);
  // Mismatches are counted and checked once, so a broken mapping gives one failure with a total
  // instead of up to 2000 messages.
  int wrong = 0;
  for (size_t k = 0; k < inputs.size(); ++k) wrong += uint32_t(out[k][0]) != expected[k];
  EXPECT_EQ(wrong, 0);
}

}  // namespace
