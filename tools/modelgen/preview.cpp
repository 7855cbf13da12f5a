// Flat-shaded pictures of the models through the model layer's cameras, for a look by eye: a
// small rasteriser with a reversed depth buffer (nearer is larger) that culls back faces, three
// times supersampled and box-filtered down as the layer does, written as PNG with libpng.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "tools/modelgen/colours.h"
#include "tools/modelgen/modelgen.h"
#include "tools/modelgen/surface.h"

namespace modelgen {

namespace {

using M4 = std::array<double, 16>;  // column-major

// The product a * b, so b acts on a point first and a second; draw relies on this when it folds
// the model transform into the camera.
M4 multiply(const M4& a, const M4& b) {
  M4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}

// Treats p as a point (w = 1) and leaves the result undivided: the fourth value is the w that draw
// tests and divides by.
std::array<double, 4> apply(const M4& m, V3 p) {
  std::array<double, 4> r{};
  for (int row = 0; row < 4; ++row)
    r[row] = m[row] * p.x + m[4 + row] * p.y + m[8 + row] * p.z + m[12 + row];
  return r;
}

// A right-handed view that looks down its own -z, so points in front of the eye get a negative z.
// The direction of view must not be parallel to up, or the cross product that gives s vanishes.
M4 lookAt(V3 eye, V3 target, V3 up) {
  const V3 f = normalise(target - eye), s = normalise(cross(f, up)), u = cross(s, f);
  return {s.x, u.x, -f.x, 0, s.y,          u.y,          -f.y,        0,
          s.z, u.z, -f.z, 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

// Reversed depth: the near plane maps to depth 1, the far plane to 0.
M4 perspective(double fovY, double aspect, double nearZ, double farZ) {
  const double f = 1.0 / std::tan(fovY / 2.0);
  // With w = -z, depth is (a * z + b) / -z. For near 8 and far 32, a is 1/3 and b is 32/3: z = -8
  // gives 8 / 8 = 1, z = -16 gives 1/3 and z = -32 gives 0.
  const double a = nearZ / (farZ - nearZ), b = nearZ * farZ / (farZ - nearZ);
  return {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, a, -1, 0, 0, b, 0};
}

M4 translation(V3 t) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}; }

// A positive angle turns +y toward +z, so a negative one tips the top of a model away from a
// viewer on +z and its front face upward.
M4 rotationX(double degrees) {
  const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

M4 rotationZ(double degrees) {
  const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

M4 scaling(double s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}; }

// Both arrays are row by row from the top. Depth starts at 0, the far plane, so that whatever lies
// in front of that plane can replace the background.
struct Image {
  int width = 0, height = 0;
  std::vector<std::array<float, 3>> colour;
  std::vector<double> depth;
  Image(int w, int h, std::array<float, 3> background)
      : width(w), height(h), colour(size_t(w) * h, background), depth(size_t(w) * h, 0.0) {}
};

// Where a model is drawn: a rectangle of the image (pixels) that clip space fills.
struct Viewport {
  double x, y, width, height;
};

// The colour of a face of primitive `p` (sRGB) with its world-space centroid.
using FaceColour = std::function<std::array<float, 3>(size_t primitive, V3 centroid)>;

// Draws each primitive by morphing and projecting its vertices into local arrays, then filling its
// triangles. Missing weights count as zero and surplus ones are ignored. Repeated calls on one
// image share its depth buffer, so models hide one another whatever the order of drawing.
void draw(Image& image, const tarn::Model& model, std::span<const float> weights,
          const M4& transform, const M4& viewProjection, const Viewport& view,
          const FaceColour& colourOf) {
  const V3 key = normalise({-0.492068, 0.639688, 0.590481});  // toward the key light
  const V3 fill = normalise({0.798007, -0.249377, 0.54863});  // toward the fill light
  const M4 all = multiply(viewProjection, transform);
  for (size_t p = 0; p < model.primitives.size(); ++p) {
    const tarn::ModelPrimitive& prim = model.primitives[p];
    std::vector<V3> world(prim.vertexCount);
    std::vector<std::array<double, 4>> clip(prim.vertexCount);
    for (uint32_t v = 0; v < prim.vertexCount; ++v) {
      const auto& pos = model.vertices[prim.firstVertex + v].position;
      V3 local{pos[0], pos[1], pos[2]};
      for (uint32_t t = 0; t < prim.targetCount && t < weights.size(); ++t) {
        // Deltas lie target by target, a block of vertexCount each: with 100 vertices, vertex 7 of
        // target 2 is at firstDelta + 207.
        const auto& d = model.morphDeltas[prim.firstDelta + t * prim.vertexCount + v].position;
        local = local + V3{d[0], d[1], d[2]} * weights[t];
      }
      const auto w = apply(transform, local);
      world[v] = {w[0], w[1], w[2]};
      clip[v] = apply(all, local);
    }
    for (uint32_t i = 0; i < prim.indexCount; i += 3) {
      uint32_t ids[3];
      double sx[3], sy[3], sz[3];
      bool behind = false;
      for (int k = 0; k < 3; ++k) {
        // Indices count from the start of the model's vertex array, as addPrimitive writes them,
        // while world and clip start at this primitive's first vertex.
        ids[k] = model.indices[prim.firstIndex + i + k] - prim.firstVertex;
        const auto& c = clip[ids[k]];
        // A triangle with even one corner level with or behind the eye is dropped whole, not
        // clipped, and its quotients below go unused. The cameras must therefore keep the model in
        // front of them.
        if (c[3] <= 0.0) behind = true;
        sx[k] = view.x + (c[0] / c[3] + 1.0) * 0.5 * view.width;
        sy[k] = view.y + (1.0 - c[1] / c[3]) * 0.5 * view.height;
        sz[k] = c[2] / c[3];
      }
      // Counter-clockwise in clip space is clockwise in the image, whose y runs down.
      const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
      // In a 2 x 2 viewport the clip points (0,0), (1,0), (0,1) land on (1,1), (2,1), (1,0) and
      // give area -1, a front face. Zero area goes too, which keeps the divisions by area below
      // defined.
      if (behind || area >= 0.0) continue;
      const V3 a = world[ids[0]], b = world[ids[1]], c = world[ids[2]];
      // Taken from the transformed corners, so it needs no separate normal matrix; the stored
      // vertex normals play no part in these pictures.
      const V3 n = normalise(cross(b - a, c - a));
      // Ambient light plus two one-sided lamps. A face turned straight to the key light gets 0.25
      // + 0.7 = 0.95, since the fill light then lies behind it.
      const double light =
          0.25 + 0.7 * std::max(0.0, dot(n, key)) + 0.25 * std::max(0.0, dot(n, fill));
      const std::array<float, 3> base = colourOf(p, (a + b + c) * (1.0 / 3.0));
      // The pixel box around the triangle, cut to the image. This cut keeps the array indices
      // below in range when a viewport reaches past the image.
      const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
      const int x1 = std::min(image.width - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
      const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
      const int y1 = std::min(image.height - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const double px = x + 0.5, py = y + 0.5;
          // Barycentric weights at the pixel centre. Dividing by the signed area cancels its minus
          // sign, so inside points have three weights of zero or more. Points exactly on an edge
          // count as inside for both neighbours.
          const double w0 = ((sx[1] - px) * (sy[2] - py) - (sy[1] - py) * (sx[2] - px)) / area;
          const double w1 = ((sx[2] - px) * (sy[0] - py) - (sy[2] - py) * (sx[0] - px)) / area;
          const double w2 = 1.0 - w0 - w1;
          if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) continue;
          if (px < view.x || py < view.y || px > view.x + view.width || py > view.y + view.height)
            continue;  // the scissor
          // Depth after the division by w is linear across the screen, so plain weights suffice
          // here without perspective correction.
          const double z = w0 * sz[0] + w1 * sz[1] + w2 * sz[2];
          double& stored = image.depth[size_t(y) * image.width + x];
          // Strictly nearer wins, so at equal depth the first face drawn stays. Against the
          // cleared 0 this also cuts at the far plane, and the upper limit cuts at the near plane,
          // pixel by pixel.
          if (z <= stored || z > 1.0) continue;
          stored = z;
          auto& out = image.colour[size_t(y) * image.width + x];
          for (int ch = 0; ch < 3; ++ch) out[ch] = std::min(1.0f, float(base[ch] * light));
        }
    }
  }
}

// RGB rows into an open file; libpng reports its failures by long jump to here.
bool writeRows(FILE* file, int w, int h, const uint8_t* rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // After a libpng error control returns here a second time with a non-zero value. Neither png nor
  // info is assigned after this point, so both still hold what must be freed. The file stays open
  // for the caller to close.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rgb + size_t(y) * w * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Averages each shrink x shrink block into one pixel. The image sides should be multiples of
// shrink, as a remainder is cut off.
bool writePng(const Image& image, int shrink, const std::string& path, std::string* error) {
  const int w = image.width / shrink, h = image.height / shrink;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0.0;
        for (int dy = 0; dy < shrink; ++dy)
          for (int dx = 0; dx < shrink; ++dx)
            sum += image.colour[size_t(y * shrink + dy) * image.width + x * shrink + dx][ch];
        // The mean is taken on the sRGB values as they stand. With shrink 3, four samples of 1 and
        // five of 0 give 255 * 4 / 9 = 113.3, stored as 113. The conversion fits a byte because
        // draw caps colours at 1.
        rgb[(size_t(y) * w + x) * 3 + ch] =
            static_cast<uint8_t>(std::lround(255.0 * sum / (shrink * shrink)));
      }
  FILE* file = std::fopen(path.c_str(), "wb");
  const bool written = file && writeRows(file, w, h, rgb.data());
  // Buffered data may fail to reach the disk only on closing, so the result of fclose counts as
  // well. It comes first in the test so that an opened file is closed even when writing the rows
  // failed.
  if ((file && std::fclose(file) != 0) || !written) {
    if (error) *error = "Can't write " + path;
    return false;
  }
  return true;
}

constexpr int kSuper = 3;  // supersampling, as the model layer draws
constexpr std::array<float, 3> kBackground{0.13f, 0.11f, 0.19f};

std::array<float, 3> mix(std::array<float, 3> a, std::array<float, 3> b, double f) {
  return {float(a[0] + (b[0] - a[0]) * f), float(a[1] + (b[1] - a[1]) * f),
          float(a[2] + (b[2] - a[2]) * f)};
}

// The box of every vertex with each morph target fully applied, as the layer measures the mouth.
std::array<V3, 2> targetBounds(const tarn::Model& model) {
  // Starts inside out, so the first vertex sets both corners. A primitive without targets still
  // gets one pass, over its base positions.
  std::array<V3, 2> box{V3{1e30, 1e30, 1e30}, V3{-1e30, -1e30, -1e30}};
  for (const tarn::ModelPrimitive& prim : model.primitives)
    for (uint32_t t = 0; t < std::max(prim.targetCount, 1u); ++t)
      for (uint32_t v = 0; v < prim.vertexCount; ++v) {
        const auto& p = model.vertices[prim.firstVertex + v].position;
        V3 q{p[0], p[1], p[2]};
        if (prim.targetCount > 0) {
          const auto& d = model.morphDeltas[prim.firstDelta + t * prim.vertexCount + v].position;
          q = q + V3{d[0], d[1], d[2]};
        }
        box[0] = {std::min(box[0].x, q.x), std::min(box[0].y, q.y), std::min(box[0].z, q.z)};
        box[1] = {std::max(box[1].x, q.x), std::max(box[1].y, q.y), std::max(box[1].z, q.z)};
      }
  return box;
}

}  // namespace

// Writes the pictures in turn and stops at the first failure, leaving those already written in
// place.
bool writePreviews(const tarn::Model& mouth, const tarn::Model& knob, const tarn::Model& name,
                   const std::string& folder, std::string* error) {
  std::error_code ec;
  // The error code isn't examined: if the folder can't be made, the first writePng fails to open
  // its file and reports that.
  std::filesystem::create_directories(folder, ec);
  // This is 12, so the mouth is drawn at 1440 x 768 and saved at 480 x 256.
  const int scale = 4 * kSuper;  // pixels per design unit before the shrink

  // The mouth in its 120 x 64 area, one picture per vowel.
  {
    const std::array<V3, 2> b = targetBounds(mouth);
    const double hx = (b[1].x - b[0].x) / 2, hy = (b[1].y - b[0].y) / 2;
    const double cx = (b[0].x + b[1].x) / 2, cy = (b[0].y + b[1].y) / 2;
    const double aspect = 120.0 / 64.0;
    // The angle whose half height at distance 16 holds the larger of the two needs, plus 4
    // percent. With hx = 3 and hy = 1, hx / aspect = 1.6 exceeds 1, so the width decides.
    const double fov = 2.0 * std::atan(1.04 * std::max(hy, hx / aspect) / 16.0);
    const M4 camera = multiply(perspective(fov, aspect, 8.0, 32.0),
                               lookAt({cx, cy + 1.2, 16.0}, {cx, cy, 0.0}, {0, 1, 0}));
    const char* vowels[] = {"A", "E", "I", "O", "U"};
    for (int k = 0; k < 5; ++k) {
      Image image(120 * scale, 64 * scale, kBackground);
      std::vector<float> weights(5, 0.0f);
      // Target k is vowel k, so the order of the names above must match the order of the model's
      // targets.
      weights[k] = 1.0f;
      // Indexed by primitive; a fourth or later primitive would take the last colour.
      const std::array<float, 3> colours[] = {kLips, kInside, kTongue};
      draw(image, mouth, weights, translation({0, 0, 0}), camera,
           {0, 0, double(image.width), double(image.height)},
           [&](size_t p, V3) { return colours[std::min<size_t>(p, 2)]; });
      if (!writePng(image, kSuper, folder + "/mouth-" + vowels[k] + ".png", error)) return false;
    }
  }

  // Knobs in the first row of the faces area: large at -135, 0 and 135 degrees, small at -45
  // and 90, tilted 14 degrees as the layer turns them; orthographic, 20 design units per unit.
  {
    Image image(240 * scale, 48 * scale, kBackground);
    // Shows x and y from -6 to 6 and maps z from -10 to 10 onto depth 0 to 1. With w always 1
    // nothing counts as behind the eye.
    const M4 camera = {1.0 / 6, 0, 0, 0, 0, 1.0 / 6, 0, 0, 0, 0, 0.05, 0, 0, 0, 0.5, 1};
    const double angles[] = {-135, 0, 135, -45, 90};
    const double sizes[] = {1.0, 1.0, 1.0, 0.625, 0.625};
    for (int i = 0; i < 5; ++i) {
      const double xc = 48.0 * i + 24.0, yc = 64.0 + 24.0;
      // Read from the right: scale, turn, tilt, then move. Turning before tilting gives every knob
      // the same lean whatever its angle, and the minus sign makes positive angles clockwise. The
      // first knob lands at x = 24 / 20 - 6 = -4.8 and y = 6 - 24 / 20 = 4.8.
      const M4 transform =
          multiply(translation({xc / 20.0 - 6.0, 6.0 - (yc - 64.0) / 20.0, 0.0}),
                   multiply(multiply(rotationX(-14.0), rotationZ(-angles[i])), scaling(sizes[i])));
      // The faces area is 240 x 240; this picture holds its first row of cells.
      draw(image, knob, {}, transform, camera, {0, 0, double(image.width), double(image.width)},
           [&](size_t p, V3) { return p == 0   ? kCap
                                      : p == 1 ? kNameViolet
                                               : kBezel; });
    }
    if (!writePng(image, kSuper, folder + "/knobs.png", error)) return false;
  }

  // The name in the header's 3h x h area (h = 27), the letters in the layer's gradient.
  {
    const double h = 27.0;
    Image image(int(3 * h * 2 * scale), int(h * 2 * scale), kBackground);  // twice as large
    std::array<V3, 2> b = targetBounds(name);
    const double hx = (b[1].x - b[0].x) / 2, hy = (b[1].y - b[0].y) / 2;
    const V3 c = (b[0] + b[1]) * 0.5;
    const double fov = 2.0 * std::atan(1.03 * std::max(hy, hx / 3.0) / 12.0);
    const M4 camera = multiply(perspective(fov, 3.0, 6.0, 24.0),
                               lookAt({c.x, c.y - 1.2, c.z + 12.0}, c, {0, 1, 0}));
    // The x range of the letters alone, so that the gradient spans them and not the wider box of
    // the whole model. Base positions serve because the name is drawn unmorphed and unmoved.
    double lo = 1e30, hi = -1e30;
    const tarn::ModelPrimitive& letters = name.primitives[0];
    for (uint32_t v = 0; v < letters.vertexCount; ++v) {
      lo = std::min<double>(lo, name.vertices[letters.firstVertex + v].position[0]);
      hi = std::max<double>(hi, name.vertices[letters.firstVertex + v].position[0]);
    }
    draw(image, name, {}, translation({0, 0, 0}), camera,
         {0, 0, double(image.width), double(image.height)}, [&](size_t p, V3 centroid) {
           if (p != 0) return kTrack;
           // For letters from -4 to 4, a face centred at x = 2 gets 6 / 8 = 0.75. The lower limit
           // on the divisor covers letters of no width.
           const double f = std::clamp((centroid.x - lo) / std::max(hi - lo, 1e-6), 0.0, 1.0);
           return mix(kNameViolet, kNamePink, f);
         });
    if (!writePng(image, kSuper, folder + "/name.png", error)) return false;
  }
  return true;
}

}  // namespace modelgen
