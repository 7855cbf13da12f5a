// The effects layer's WGSL, made of pieces: the full-layer vertex stage, a smoothstep that also
// takes falling edges, the fluid grid's prelude, the sonogram's "draw", the smoke's "shade" and
// the breath's seven compute stages.
#include <string>
#include <string_view>

#include "editor/scene/effects_layer.h"

namespace editor {

namespace {

// One triangle over the whole target: corners (0, 0), (2, 0), (0, 2), times 2 minus 1.
constexpr std::string_view kCover = R"(
@vertex
fn cover(@builtin(vertex_index) index : u32) -> @builtin(position) vec4f {
  let corner = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
  return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// smoothstep written out: the built-in leaves edge0 >= edge1 undefined on some back ends.
constexpr std::string_view kEase = R"(
fn ease(edge0 : f32, edge1 : f32, x : f32) -> f32 {
  let t = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
)";

// The grid: reads and writes outside it fall on the nearest edge cell.
constexpr std::string_view kPrelude = R"(
const N : i32 = 128;

fn cell(x : i32, y : i32) -> i32 {
  return clamp(y, 0, N - 1) * N + clamp(x, 0, N - 1);
}
)";

// The receding sonogram, per pixel of the 256 x 256 layer; y down, the newest row at the bottom.
constexpr std::string_view kDraw = R"(
struct Sonogram {
  palette : array<vec4f, 33>,
  head : f32,
  rows : f32,
  depthRows : f32,
  horizon : f32,
  narrowing : f32,
  strength : f32,
  size : f32,
  bands : f32,
}

@group(0) @binding(0) var history : texture_2d<f32>;
@group(0) @binding(1) var historySampler : sampler;
@group(0) @binding(2) var<uniform> sonogram : Sonogram;

fn sampled(x : f32, v : f32) -> f32 {
  return textureSampleLevel(history, historySampler, vec2f(x, v), 0.0).r;
}

// A row softened by its neighbours either side.
fn level(x : f32, v : f32) -> f32 {
  let step = 1.0 / sonogram.rows;
  return 0.5 * sampled(x, v) + 0.25 * sampled(x, v - step) + 0.25 * sampled(x, v + step);
}

@fragment
fn draw(@builtin(position) position : vec4f) -> @location(0) vec4f {
  let uv = position.xy / sonogram.size;
  let up = 1.0 - uv.y;
  let depth = up * (1.0 - sonogram.horizon) / (1.0 - up * sonogram.horizon);
  let x = 0.5 + (uv.x - 0.5) / (1.0 - sonogram.narrowing * depth);
  if (x < 0.0 || x > 1.0) {
    return vec4f(0.0);
  }
  let v = (sonogram.head - depth * sonogram.depthRows + 0.5) / sonogram.rows;
  let here = level(x, v);
  let apart = 2.5 / sonogram.bands;
  let ridge = max(here - (level(x - apart, v) + level(x + apart, v)) * 0.5 - 0.03, 0.0);
  let lit = 1.3 * here * here + 5.0 * ridge;
  let fade = pow(1.0 - depth, 1.4) * ease(0.0, 0.03, x) * ease(1.0, 0.97, x);
  let place = clamp(x, 0.0, 1.0) * 32.0;
  let entry = min(floor(place), 31.0);
  let i = u32(entry);
  let palette = mix(sonogram.palette[i], sonogram.palette[i + 1u], place - entry);
  let colour = min(palette.rgb * (1.0 + 2.5 * ridge), vec3f(1.0));
  return vec4f(colour, clamp(lit * fade * sonogram.strength, 0.0, 1.0));
}
)";

// The smoke's picture, per pixel of the 256 x 256 layer.
constexpr std::string_view kShade = R"(
@group(0) @binding(0) var<storage, read> dye : array<vec4f>;

fn dyeAt(q : vec2f) -> vec4f {
  let p = clamp(q, vec2f(0.0), vec2f(f32(N - 1)));
  let corner = floor(p);
  let f = p - corner;
  let x = i32(corner.x);
  let y = i32(corner.y);
  let top = mix(dye[cell(x, y)], dye[cell(x + 1, y)], f.x);
  let bottom = mix(dye[cell(x, y + 1)], dye[cell(x + 1, y + 1)], f.x);
  return mix(top, bottom, f.y);
}

@fragment
fn shade(@builtin(position) position : vec4f) -> @location(0) vec4f {
  let q = clamp(position.xy * (128.0 / 256.0) - 0.5, vec2f(0.0), vec2f(127.0));
  let d = dyeAt(q);
  let density = max(d.a, 0.0);
  if (density < 1e-4) {
    return vec4f(0.0);
  }
  let colour = min(d.rgb / density * (1.25 + 0.6 * ease(0.4, 2.0, density)), vec3f(1.0));
  let thick = 1.0 - exp(-1.1 * density * density - 0.4 * density);
  return vec4f(colour, 0.04 * thick);
}
)";

// The fluid, per cell p = (x, y); y grows downward and the smoke rises toward y = 0.
constexpr std::string_view kStages = R"(
struct Breath {
  drift : f32,
  dt : f32,
  strength : f32,
  band : f32,
  centre : vec2f,
  mouth : vec2f,
  colour : vec4f,
  buoyancy : f32,
  vorticity : f32,
  velocityKeep : f32,
  dyeKeep : f32,
  push : f32,
  emission : f32,
  spin : f32,
  time : f32,
}

@group(0) @binding(0) var<uniform> breath : Breath;
@group(0) @binding(1) var<storage, read_write> velocity : array<vec2f>;
@group(0) @binding(2) var<storage, read_write> velocityOut : array<vec2f>;
@group(0) @binding(3) var<storage, read_write> dye : array<vec4f>;
@group(0) @binding(4) var<storage, read_write> dyeOut : array<vec4f>;
@group(0) @binding(5) var<storage, read_write> pressure : array<f32>;
@group(0) @binding(6) var<storage, read_write> pressureOut : array<f32>;
@group(0) @binding(7) var<storage, read_write> scratch : array<vec2f>;

// Where a cell lies against the lips, an ellipse of half-axes `mouth` around the centre: reach is
// 1 on the outline; outward is the ellipse's normal.
struct Lips {
  reach : f32,
  outward : vec2f,
}

fn lips(p : vec2f) -> Lips {
  let shaped = (p - breath.centre) / breath.mouth;
  return Lips(length(shaped), normalize(shaped / breath.mouth + vec2f(0.0, 1e-6)));
}

// The corner cell and the fractions of the lookup at p + offset, clamped to the grid. The offset
// is taken apart before it is added: next to a cell index near 127 its fraction keeps every bit,
// where p + offset would round to 2^-17 of a cell.
fn corners(p : vec2f, offset : vec2f) -> vec4f {
  let whole = floor(offset);
  var corner = p + whole;
  var f = offset - whole;
  let last = f32(N - 1);
  if (corner.x < 0.0) {
    corner.x = 0.0;
    f.x = 0.0;
  } else if (corner.x >= last) {
    corner.x = last;
    f.x = 0.0;
  }
  if (corner.y < 0.0) {
    corner.y = 0.0;
    f.y = 0.0;
  } else if (corner.y >= last) {
    corner.y = last;
    f.y = 0.0;
  }
  return vec4f(corner, f);
}

fn velocityAt(p : vec2f, offset : vec2f) -> vec2f {
  let c = corners(p, offset);
  let x = i32(c.x);
  let y = i32(c.y);
  let top = mix(velocity[cell(x, y)], velocity[cell(x + 1, y)], c.z);
  let bottom = mix(velocity[cell(x, y + 1)], velocity[cell(x + 1, y + 1)], c.z);
  return mix(top, bottom, c.w);
}

fn dyeAt(p : vec2f, offset : vec2f) -> vec4f {
  let c = corners(p, offset);
  let x = i32(c.x);
  let y = i32(c.y);
  let top = mix(dye[cell(x, y)], dye[cell(x + 1, y)], c.z);
  let bottom = mix(dye[cell(x, y + 1)], dye[cell(x + 1, y + 1)], c.z);
  return mix(top, bottom, c.w);
}

// The breath: warm smoke rises; the lips push and swirl it out and emit dye in flickering lobes.
@compute @workgroup_size(8, 8)
fn forces(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let i = cell(x, y);
  let p = vec2f(f32(x), f32(y));
  let l = lips(p);
  let off = (l.reach - 1.0) / breath.band;
  let angle = atan2(p.y - breath.centre.y, p.x - breath.centre.x);
  let lobes = 0.5 + 0.5 * sin(5.0 * angle + 2.1 * breath.time) * sin(3.0 * angle - 1.3 * breath.time);
  let flicker = 0.15 + 0.85 * ease(0.35, 1.0, lobes);
  let breathed = exp(-off * off) * breath.strength * flicker;
  var v = velocity[i];
  var d = dye[i];
  v.y -= breath.dt * breath.buoyancy * d.a;
  let around = vec2f(-l.outward.y, l.outward.x);
  v += breath.dt * breathed * (breath.push * l.outward + breath.spin * around);
  let amount = breath.dt * breathed * breath.emission;
  d += vec4f(breath.colour.rgb * amount, amount);
  velocity[i] = v;
  dye[i] = d;
}

@compute @workgroup_size(8, 8)
fn measureCurl(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let curl = 0.5 * ((velocity[cell(x + 1, y)].y - velocity[cell(x - 1, y)].y) -
                    (velocity[cell(x, y + 1)].x - velocity[cell(x, y - 1)].x));
  scratch[cell(x, y)].x = curl;
}

// Vorticity confinement: keeps the swirls the grid would smooth away.
@compute @workgroup_size(8, 8)
fn confine(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let i = cell(x, y);
  let curl = scratch[i].x;
  var toward = vec2f(abs(scratch[cell(x + 1, y)].x) - abs(scratch[cell(x - 1, y)].x),
                     abs(scratch[cell(x, y + 1)].x) - abs(scratch[cell(x, y - 1)].x));
  toward = toward / (length(toward) + 1e-5);
  velocity[i] = velocity[i] + breath.dt * breath.vorticity * curl * vec2f(toward.y, -toward.x);
}

// Walls left, right and below; the top is open.
@compute @workgroup_size(8, 8)
fn measureDivergence(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let i = cell(x, y);
  let left = select(velocity[cell(x - 1, y)].x, 0.0, x == 0);
  let right = select(velocity[cell(x + 1, y)].x, 0.0, x == N - 1);
  let top = select(velocity[cell(x, y - 1)].y, velocity[i].y, y == 0);
  let bottom = select(velocity[cell(x, y + 1)].y, 0.0, y == N - 1);
  scratch[i].y = 0.5 * (right - left + bottom - top);
}

@compute @workgroup_size(8, 8)
fn jacobi(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let i = cell(x, y);
  let above = select(pressure[cell(x, y - 1)], 0.0, y == 0);
  pressureOut[i] = 0.25 * (pressure[cell(x - 1, y)] + pressure[cell(x + 1, y)] + above +
                           pressure[cell(x, y + 1)] - scratch[i].y);
}

@compute @workgroup_size(8, 8)
fn project(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let i = cell(x, y);
  let above = select(pressure[cell(x, y - 1)], 0.0, y == 0);
  var v = velocity[i] - 0.5 * vec2f(pressure[cell(x + 1, y)] - pressure[cell(x - 1, y)],
                                    pressure[cell(x, y + 1)] - above);
  if (x == 0 || x == N - 1) {
    v.x = 0.0;
  }
  if (y == N - 1) {
    v.y = 0.0;
  }
  velocity[i] = v;
}

// Semi-Lagrangian: each cell takes what its flow brought; the smoke also drifts out from the lips
// and fades within four cells of the grid's edges.
@compute @workgroup_size(8, 8)
fn advect(@builtin(global_invocation_id) id : vec3u) {
  let x = i32(id.x);
  let y = i32(id.y);
  let i = cell(x, y);
  let p = vec2f(f32(x), f32(y));
  let v = velocity[i];
  velocityOut[i] = velocityAt(p, -breath.dt * v) * breath.velocityKeep;
  let l = lips(p);
  let drift = breath.drift * ease(0.7, 1.1, l.reach) * l.outward;
  let edge = f32(min(min(x, y), min(N - 1 - x, N - 1 - y)));
  dyeOut[i] = dyeAt(p, -breath.dt * (v + drift)) * breath.dyeKeep * clamp(edge / 4.0, 0.0, 1.0);
}
)";

}  // namespace

// Joins the WGSL pieces above into the source of one module. WGSL has no include, so a module has
// to carry each function and constant its stages call, and a helper used by several modules is
// repeated in each. Nothing derives the shader text from the C++ side: N has to equal kGrid, the
// palette's 33 has to equal kPaletteEntries, and the two uniform structs have to keep the field
// order of SonogramUniform and BreathUniform. The header's static_asserts check sizes alone, so
// two floats swapped on one side would still compile and be read as each other.
std::string EffectsLayer::moduleText(std::string_view module) {
  // Holds its own copy of the pieces, which are views of string literals and live as long as the
  // program. Each raw string begins and ends with a line break, so the last brace of one piece and
  // the first declaration of the next never share a line. WGSL lets module-scope declarations be
  // used before they appear, so the order of the pieces is free.
  std::string text;
  // The name has to match exactly, case included. The pieces cannot all go into one module: kShade
  // and kStages both declare `dye` and a function `dyeAt`, with different parameters, and WGSL has
  // no overloading of user functions. Separate modules also let each number its bindings from 0,
  // where the sonogram has its history texture, the smoke its dye and the breath its uniform.
  if (module == "sonogram") {
    // The draw stage needs ease for its side fades, one of them falling: ease(1.0, 0.97, x) at x =
    // 0.985 gives t = 0.5 and so 0.5. It reads a texture, not grid cells, so kPrelude stays out.
    // Depth crowds toward the top: with horizon 0.6, halfway up gives 0.5 * 0.4 / 0.7 = 0.286,
    // which is 72 of the 252 rows back. The shader does not wrap v: head 10 at full depth gives
    // (10 - 252 + 0.5) / 256 = -0.94, so such a head needs a sampler that repeats along v.
    text.append(kCover).append(kEase).append(kDraw);
  } else if (module == "smoke") {
    // Here dyeAt needs N and cell from kPrelude, and shade needs ease to brighten dense smoke. Two
    // pixels cover one cell a side, with centres lined up: pixel 2 has its centre at 2.5, so it
    // reads cell position 2.5 * 0.5 - 0.5 = 0.75. Pixel 0 would land at -0.25 and pixel 255 at
    // 127.25, hence the clamp to 0 and 127. The early return on thin density also keeps the
    // division of the colour by density away from zero.
    text.append(kCover).append(kEase).append(kPrelude).append(kShade);
  } else if (module == "breath") {
    // No kCover, as these are compute stages. Forces, confine and project update velocity in
    // place, which works because they read no neighbour's velocity; advect does read neighbours
    // and so writes velocityOut and dyeOut. Forces reads velocity and dye, so the results have to
    // be back there before another substep. Scratch carries curl in x for confine and divergence
    // in y for jacobi, so each measuring stage has to finish before its reader starts. Jacobi
    // writes pressureOut from pressure, and project reads pressure, hence the even number of
    // swapped iterations. The 8 x 8 workgroup size times kWorkgroups, 16, covers the 128 cells of
    // a side.
    text.append(kEase).append(kPrelude).append(kStages);
  }
  // An unknown name is not reported here: none of the branches runs and the text comes back empty,
  // so a misspelt name shows up only later, when a pipeline asks the module for an entry point it
  // does not have. The result depends on the name alone, and no state of a layer is read, so it
  // can be called before any device exists.
  return text;
}

}  // namespace editor
