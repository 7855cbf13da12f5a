// The UI canvas: every tarn::ui::Shape is one instance of a four-vertex strip over its quad; the
// fragment stage turns it into an anti-aliased, clipped, premultiplied colour.
//
// The vertex stage reads the shape record and its clip state once per vertex and hands them to the
// fragments flat, so a fragment touches storage only for gradient stops and the rarer clip parts
// (feather, colour filter). Entry points: canvasVertex; canvasFragment (premultiplied linear, for
// sRGB targets) and canvasFragmentEncoded (premultiplied sRGB-encoded, for targets that store
// what they are given). Coordinates: local = the shape's own units, canvas = logical canvas units
// after the shape's transform, uv = texture coordinates in page units (1 = 256 texels).

struct Shape {
  quad: vec4f,
  transform: vec4f,
  placement: vec4f,  // tx, ty, kind, data index of the clip-state record
  box: vec4f,
  radii: vec4f,
  box2: vec4f,
  radii2: vec4f,
  fill: vec4f,
  stroke: vec4f,
  paint: vec4f,     // paint kind, first stop, stop count
  geometry: vec4f,
  uv: vec4f,
  texture: vec4f,   // layer, atlas slot, texture mode, edge shift
  params: vec4f,
}

struct View {
  transform: mat4x4f,
  flags: vec4f,  // backdrop encoded, backdrop present, atlas 0 paired, atlas 1 paired
}

@group(0) @binding(0) var atlas0: texture_2d_array<f32>;
@group(0) @binding(1) var atlas1: texture_2d_array<f32>;
@group(0) @binding(2) var atlasSampler: sampler;
@group(0) @binding(3) var preview: texture_2d<f32>;
@group(0) @binding(4) var<uniform> view: View;
@group(0) @binding(5) var backdrop: texture_2d<f32>;
@group(0) @binding(6) var atlas2: texture_2d_array<f32>;

@group(1) @binding(0) var<storage, read> shapes: array<Shape>;
@group(1) @binding(1) var<storage, read> data: array<vec4f>;
@group(1) @binding(2) var<uniform> info: vec4f;  // canvas width, height (logical units)

const PI = 3.14159265;
const TAU = 6.28318531;
const SQRT2 = 1.41421356;

// Bits of Vary.ids.x above the kind byte: what the clip state holds beyond its rectangle.
const CLIP_ROUND = 0x100u;
const CLIP_FEATHER = 0x200u;
const CLIP_FILTER = 0x400u;

struct Vary {
  @builtin(position) position: vec4f,
  @location(0) coords: vec4f,  // local x, y; canvas x, y
  @location(1) uv: vec2f,
  // kind and clip bits, instance, data index of the clip-state record, opacity's bits
  @location(2) @interpolate(flat) ids: vec4u,
  @location(3) @interpolate(flat) box: vec4f,
  @location(4) @interpolate(flat) radii: vec4f,
  @location(5) @interpolate(flat) box2: vec4f,
  @location(6) @interpolate(flat) radii2: vec4f,
  @location(7) @interpolate(flat) fill: vec4f,
  @location(8) @interpolate(flat) stroke: vec4f,
  @location(9) @interpolate(flat) paint: vec4f,
  @location(10) @interpolate(flat) geometry: vec4f,  // the texture field for texture shapes
  @location(11) @interpolate(flat) params: vec4f,
  @location(12) @interpolate(flat) clipBounds: vec4f,  // left, top, right, bottom
  @location(13) @interpolate(flat) clipRound: vec4f,   // left, top, right, bottom
  @location(14) @interpolate(flat) clipRadii: vec4f,
}

@vertex
fn canvasVertex(@builtin(vertex_index) vertex: u32, @builtin(instance_index) instance: u32,
                @location(0) quad: vec4f, @location(1) transform: vec4f,
                @location(2) placement: vec4f, @location(3) uv: vec4f) -> Vary {
  let t = vec2f(f32(vertex & 1u), f32(vertex >> 1u));
  let local = quad.xy + t * quad.zw;
  let canvas = vec2f(transform.x * local.x + transform.z * local.y,
                     transform.y * local.x + transform.w * local.y) + placement.xy;
  var out: Vary;
  out.position = view.transform *
      vec4f(2.0 * canvas.x / info.x - 1.0, 1.0 - 2.0 * canvas.y / info.y, 0.0, 1.0);
  out.coords = vec4f(local, canvas);
  out.uv = mix(uv.xy, uv.zw, t);

  let shape = shapes[instance];
  let kind = u32(placement.z);
  let clip = u32(placement.w);
  let round = data[clip + 1u];
  let clipRadii = data[clip + 2u];
  let feather = data[clip + 3u];
  let effects = data[clip + 4u];
  var bits = min(kind, 255u);
  if (any(clipRadii > vec4f(0.0))) { bits |= CLIP_ROUND; }
  if (any(feather > vec4f(0.0))) { bits |= CLIP_FEATHER; }
  if (effects.y != 1.0 || effects.z != 1.0) { bits |= CLIP_FILTER; }
  out.box = shape.box;
  out.radii = shape.radii;
  out.box2 = shape.box2;
  out.radii2 = shape.radii2;
  if (kind == 6u) {
    // An arc has no inner box: its angles' sines and cosines go there (arcDistance).
    let m = shape.params.x + shape.params.y * 0.5;
    let h = shape.params.y * 0.5;
    out.radii2 = vec4f(cos(m), sin(m), sin(h), cos(h));
  }
  out.fill = shape.fill;
  out.stroke = shape.stroke;
  out.paint = shape.paint;
  out.geometry = select(shape.geometry, shape.texture, kind == 2u);
  // A solid paint needs no gradient geometry; its encoded colour goes there instead, worked out
  // once here rather than per fragment (paintAt).
  let painted = kind == 0u || (kind >= 4u && kind <= 7u);
  if (painted && (shape.paint.x == 0.0 || shape.paint.z == 0.0)) {
    out.geometry = vec4f(encode(shape.fill.rgb), 0.0);
  }
  out.params = shape.params;
  out.ids = vec4u(bits, instance, clip, bitcast<u32>(effects.x));
  out.clipBounds = data[clip];
  out.clipRound = round;
  out.clipRadii = clipRadii;
  return out;
}

// ---- Colour ------------------------------------------------------------------------------------

fn decode(c: vec3f) -> vec3f {
  return select(pow((c + 0.055) / 1.055, vec3f(2.4)), c / 12.92, c <= vec3f(0.04045));
}

fn encode(c: vec3f) -> vec3f {
  let v = max(c, vec3f(0.0));
  return select(1.055 * pow(v, vec3f(1.0 / 2.4)) - 0.055, 12.92 * v, v <= vec3f(0.0031308));
}

fn premultiply(c: vec4f) -> vec4f { return vec4f(c.rgb * c.a, c.a); }

fn straight(c: vec4f) -> vec3f {
  if (c.a <= 0.0) { return vec3f(0.0); }
  return c.rgb / c.a;
}

// CSS saturate(s) with the 0.213 / 0.715 / 0.072 weights, then brightness(b), on encoded colour.
fn filtered(c: vec3f, s: f32, b: f32) -> vec3f {
  let m = mat3x3f(
      vec3f(0.213 + 0.787 * s, 0.213 - 0.213 * s, 0.213 - 0.213 * s),
      vec3f(0.715 - 0.715 * s, 0.715 + 0.285 * s, 0.715 - 0.715 * s),
      vec3f(0.072 - 0.072 * s, 0.072 - 0.072 * s, 0.072 + 0.928 * s));
  return clamp(m * c * b, vec3f(0.0), vec3f(1.0));
}

fn erf(x: f32) -> f32 {
  let t = 1.0 / (1.0 + 0.3275911 * abs(x));
  let y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t +
                 0.254829592) * t * exp(-x * x);
  return select(-y, y, x >= 0.0);
}

// ---- Distances (negative inside) ---------------------------------------------------------------

// Coverage of a pixel whose centre lies at signed distance d, with w units per pixel.
fn cover(d: f32, w: f32) -> f32 { return clamp(0.5 - d / w, 0.0, 1.0); }

// A box centred at the origin with half size `half` and corner radii r (top left, top right,
// bottom right, bottom left; y down).
fn roundBox(p: vec2f, half: vec2f, r: vec4f) -> f32 {
  let side = select(r.xw, r.yz, p.x > 0.0);
  let radius = select(side.x, side.y, p.y > 0.0);
  let q = abs(p) - half + radius;
  return length(max(q, vec2f(0.0))) + min(max(q.x, q.y), 0.0) - radius;
}

fn segment(p: vec2f, a: vec2f, b: vec2f) -> f32 {
  let pa = p - a;
  let ba = b - a;
  let h = clamp(dot(pa, ba) / max(dot(ba, ba), 0.0001), 0.0, 1.0);
  return length(pa - ba * h);
}

fn capsule(p: vec2f, a: vec2f, b: vec2f, r: f32) -> f32 { return segment(p, a, b) - r; }

fn smoothUnion(a: f32, b: f32, k: f32) -> f32 {
  let h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
  return mix(b, a, h) - k * h * (1.0 - h);
}

// Exact signed distance to a triangle of either winding.
fn triangle(p: vec2f, p0: vec2f, p1: vec2f, p2: vec2f) -> f32 {
  let e0 = p1 - p0;
  let e1 = p2 - p1;
  let e2 = p0 - p2;
  let v0 = p - p0;
  let v1 = p - p1;
  let v2 = p - p2;
  let q0 = v0 - e0 * clamp(dot(v0, e0) / max(dot(e0, e0), 1e-8), 0.0, 1.0);
  let q1 = v1 - e1 * clamp(dot(v1, e1) / max(dot(e1, e1), 1e-8), 0.0, 1.0);
  let q2 = v2 - e2 * clamp(dot(v2, e2) / max(dot(e2, e2), 1e-8), 0.0, 1.0);
  let s = select(-1.0, 1.0, e0.x * e2.y - e0.y * e2.x >= 0.0);
  let d = min(min(vec2f(dot(q0, q0), s * (v0.x * e0.y - v0.y * e0.x)),
                  vec2f(dot(q1, q1), s * (v1.x * e1.y - v1.y * e1.x))),
              vec2f(dot(q2, q2), s * (v2.x * e2.y - v2.y * e2.x)));
  return select(sqrt(d.x), -sqrt(d.x), d.y > 0.0);
}

// The speech bubble: a rounded body (radius r on every corner) with a tail below its centre.
fn bubble(p: vec2f, box: vec4f, r: f32, pointer: f32, tail: f32) -> f32 {
  let q = p - box.xy;
  let w = box.z;
  let h = box.w;
  let pp = vec2f(abs(q.x), q.y);
  var d = segment(pp, vec2f(0.0, -h), vec2f(w - r, -h));
  d = min(d, segment(pp, vec2f(w, -h + r), vec2f(w, h - r)));
  d = min(d, segment(pp, vec2f(pointer, h), vec2f(w - r, h)));
  d = min(d, segment(pp, vec2f(pointer, h), vec2f(0.0, h + tail)));
  if (pp.x >= w - r && abs(q.y) >= h - r) {
    d = min(d, abs(length(vec2f(pp.x, abs(q.y)) - vec2f(w - r, h - r)) - r));
  }
  let body = roundBox(q, vec2f(w, h), vec4f(r)) <= 0.0;
  let inTail = pp.y >= h && pp.y <= h + tail && pp.x * tail <= pointer * (h + tail - pp.y);
  return select(d, -d, body || inTail);
}

// An arc stroke about the origin: radius r, half width hw, from `start` over `sweep` (radians,
// clockwise from straight up).
// `turn` holds what depends on the angles alone, worked out per shape (canvasVertex): the cosine and
// sine of the middle angle m = start + sweep / 2, and e = (sin(sweep / 2), cos(sweep / 2)).
fn arcDistance(p: vec2f, r: f32, hw: f32, sweep: f32, turn: vec4f, roundCaps: bool) -> f32 {
  if (sweep >= 6.283) { return abs(length(p) - r) - hw; }
  let q = vec2f(turn.x * p.x + turn.y * p.y, turn.x * p.y - turn.y * p.x);
  let a = vec2f(abs(q.x), -q.y);
  let e = turn.zw;
  let beyond = e.y * a.x - e.x * a.y;  // signed distance past the end's radial line
  if (beyond > 0.0) {
    if (roundCaps) { return length(a - e * r) - hw; }
    return segment(a, e * (r - hw), e * (r + hw));
  }
  let ring = abs(length(a) - r) - hw;
  // Inside, a flat end is as near as the ring's sides: without it the end's edge would be smoothed
  // on its outer side only.
  return select(ring, max(ring, beyond), !roundCaps);
}

// ---- Paint -------------------------------------------------------------------------------------

// A gradient stop's colour (premultiplied, sRGB-encoded) and offset.
fn stopColor(first: u32, i: u32) -> vec4f { return data[first + 2u * i]; }
fn stopOffset(first: u32, i: u32) -> f32 { return data[first + 2u * i + 1u].x; }

// Premultiplied encoded stops to premultiplied linear.
fn fromStop(c: vec4f) -> vec4f { return vec4f(decode(straight(c)) * c.a, c.a); }

// The colour at t along the stops, premultiplied and sRGB-encoded: the stops interpolate there.
fn lookup(t: f32, first: u32, n: u32) -> vec4f {
  var c = stopColor(first, 0u);
  if (t > stopOffset(first, 0u)) {
    c = stopColor(first, n - 1u);
    for (var i = 1u; i < n; i++) {
      let o = stopOffset(first, i);
      if (t <= o) {
        let o0 = stopOffset(first, i - 1u);
        c = mix(stopColor(first, i - 1u), stopColor(first, i),
                clamp((t - o0) / max(o - o0, 1e-6), 0.0, 1.0));
        break;
      }
    }
  }
  return c;
}

// Set by canvasFragmentEncoded: the output is premultiplied sRGB-encoded colour.
var<private> encodedOutput: bool;
// Set where a border shows over the paint at this fragment (shapeColour).
var<private> bordered: bool;
// Set when paintAt returned premultiplied encoded colour (see there).
var<private> encodedPaint: bool;

// The shape's paint at local point p, premultiplied linear. Where the paint shows alone (no border
// over it, no colour filter) and the output is encoded, it returns premultiplied encoded colour
// instead and sets encodedPaint: coverage, clip and opacity only scale it, and the encoded output
// of the linear colour would be exactly that, so the decoding and the encoding are both skipped.
fn paintAt(v: Vary, p: vec2f) -> vec4f {
  let direct = encodedOutput && !bordered && (v.ids.x & CLIP_FILTER) == 0u;
  encodedPaint = direct;
  let kind = u32(v.paint.x);
  let n = u32(v.paint.z);
  if (kind == 0u || n == 0u) {
    if (direct) { return vec4f(v.geometry.rgb * v.fill.a, v.fill.a); }
    return premultiply(v.fill);
  }
  let first = u32(v.paint.y);
  let g = v.geometry;
  var c: vec4f;
  if (kind <= 3u) {
    var t: f32;
    if (kind == 1u) {
      let d = g.zw - g.xy;
      t = dot(p - g.xy, d) / max(dot(d, d), 1e-6);
    } else if (kind == 2u) {
      t = length((p - g.xy) / max(g.zw, vec2f(1e-4)));
    } else {
      t = fract((atan2(p.x - g.x, g.y - p.y) - g.z) / TAU);
    }
    c = lookup(t, first, n);
  } else {
    // A checkerboard of the first two stops, without interpolation.
    let cell = floor((p - g.xy) / g.z);
    let odd = ((i32(cell.x) + i32(cell.y)) & 1) != 0;
    c = stopColor(first, select(0u, 1u, odd && n > 1u));
  }
  if (direct) { return c; }
  return fromStop(c);
}

// ---- Textures ----------------------------------------------------------------------------------

fn atlasSize(slot: f32) -> vec2f {
  if (slot > 1.5) { return vec2f(textureDimensions(atlas2)); }
  if (slot > 0.5) { return vec2f(textureDimensions(atlas1)); }
  return vec2f(textureDimensions(atlas0));
}

fn atlasLoad(slot: f32, texel: vec2i, layer: i32) -> vec4f {
  if (slot > 1.5) { return textureLoad(atlas2, texel, layer, 0); }
  if (slot > 0.5) { return textureLoad(atlas1, texel, layer, 0); }
  return textureLoad(atlas0, texel, layer, 0);
}

fn atlasSample(slot: f32, uv: vec2f, layer: i32) -> vec4f {
  if (slot > 1.5) { return textureSampleLevel(atlas2, atlasSampler, uv, layer, 0.0); }
  if (slot > 0.5) { return textureSampleLevel(atlas1, atlasSampler, uv, layer, 0.0); }
  return textureSampleLevel(atlas0, atlasSampler, uv, layer, 0.0);
}

fn mask(v: Vary, p: vec2f, aa: f32) -> f32 {
  if (v.box2.z < 0.0) { return 1.0; }
  return cover(roundBox(p - v.box2.xy, v.box2.zw, v.radii2), aa);
}

fn textured(v: Vary, p: vec2f, aa: f32, uvSlope: vec4f) -> vec4f {
  let texture = v.geometry;
  let layer = i32(texture.x);
  let slot = texture.y;
  let mode = u32(texture.z);
  var uv = v.uv;
  var outside = 0.0;
  var sample: vec4f;
  if (mode == 1u || mode == 2u) {
    let size = atlasSize(slot);
    let texel = clamp(floor(uv * size), vec2f(0.0), size - 1.0);
    sample = atlasLoad(slot, vec2i(texel), layer);
  } else {
    if (mode == 3u || mode == 4u) {
      let clamped = clamp(uv, v.box.xy, v.box.zw);
      outside = length(max(abs(uv - clamped) * 256.0 - 0.5, vec2f(0.0)));
      uv = clamped;
    }
    sample = atlasSample(slot, uv, layer);
  }
  let paired = slot > 1.5 || (slot > 0.5 && view.flags.w > 0.5) ||
               (slot <= 0.5 && view.flags.z > 0.5);
  var field: f32;
  if (paired) {
    field = sample.r;
    sample = vec4f(1.0, 1.0, 1.0, sample.g);
  } else {
    field = encode(vec3f(sample.r)).x;
  }
  switch mode {
    case 0u, 1u: { return premultiply(v.fill * sample) * mask(v, p, aa); }
    case 2u, 3u: { return premultiply(vec4f(v.fill.rgb, v.fill.a * sample.a)); }
    default: {
      let range = v.params.z;
      let distance = field - outside / range;
      let edge = 0.5 + texture.w;
      let uvWidth = max(0.5 * (length(uvSlope.xy) + length(uvSlope.zw)) * 256.0, 1e-4);
      let width = max(uvWidth, v.params.y);
      var colour = premultiply(v.fill) * clamp((distance - edge) * range / width + 0.5, 0.0, 1.0);
      if (v.params.x > 0.0) {
        let line = clamp((distance - edge + v.params.x / range) * range / width + 0.5, 0.0, 1.0);
        colour += line * premultiply(v.stroke) * (1.0 - colour.a);
      }
      return colour;
    }
  }
}

fn previewed(v: Vary) -> vec4f {
  let size = vec2f(textureDimensions(preview));
  let texel = clamp(floor(v.uv * size), vec2f(0.0), size - 1.0);
  let c = textureLoad(preview, vec2i(texel), 0);
  if (v.params.x > 0.5) { return c * premultiply(v.fill); }
  return premultiply(v.fill * c);
}

// Frosted glass: the blurred frame behind the box, at the mip level of the blur radius.
fn backdropped(v: Vary, p: vec2f, aa: f32) -> vec4f {
  if (view.flags.y < 0.5) { return vec4f(0.0); }
  let coverage = cover(roundBox(p - v.box.xy, v.box.zw, v.radii), aa);
  let size = vec2f(textureDimensions(backdrop, 0));
  let levels = f32(textureNumLevels(backdrop));
  let texel = info.x / size.x;
  let lod = clamp(log2(max(v.params.x / texel, 1e-3)), 0.0, levels - 1.0);
  let step = exp2(floor(lod)) / size;
  let uv = v.coords.zw / info.xy;
  var sum = vec4f(0.0);
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      let w = f32(2 - abs(x)) * f32(2 - abs(y));
      sum += w * textureSampleLevel(backdrop, atlasSampler, uv + vec2f(f32(x), f32(y)) * step, lod);
    }
  }
  var c = sum.rgb / 16.0;
  if (view.flags.x < 0.5) { c = encode(c); }
  return vec4f(decode(filtered(c, v.params.y, v.params.z)), 1.0) * coverage;
}

// ---- Cursor icons ------------------------------------------------------------------------------

// Signed distance to the arrow's polygon, inside by the even-odd rule.
fn arrow(p: vec2f) -> f32 {
  var pts = array<vec2f, 7>(vec2f(0.0, 0.0), vec2f(0.0, 15.6), vec2f(4.0, 12.2), vec2f(6.6, 17.8),
                            vec2f(9.8, 16.4), vec2f(7.2, 11.0), vec2f(11.8, 11.0));
  var d = dot(p - pts[0], p - pts[0]);
  var inside = false;
  var j = 6;
  for (var i = 0; i < 7; i++) {
    let a = pts[i];
    let b = pts[j];
    let e = b - a;
    let w = p - a;
    let q = w - e * clamp(dot(w, e) / max(dot(e, e), 1e-8), 0.0, 1.0);
    d = min(d, dot(q, q));
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
    j = i;
  }
  return select(sqrt(d), -sqrt(d), inside);
}

// Silhouette (x) and crease (y) distances of icon `icon` at p, in icon units.
fn cursorShape(p: vec2f, icon: u32) -> vec2f {
  switch icon {
    case 0u: {
      return vec2f(arrow((p - vec2f(0.7, 1.3)) / 1.1) * 1.1 - 1.0, 1000.0);
    }
    case 1u: {
      var s = capsule(p, vec2f(0.0, 2.4), vec2f(0.0, 11.0), 2.4);
      s = min(s, capsule(p, vec2f(4.6, 9.6), vec2f(4.6, 13.5), 2.3));
      s = min(s, capsule(p, vec2f(9.0, 10.6), vec2f(9.0, 14.5), 2.2));
      s = min(s, capsule(p, vec2f(12.8, 12.2), vec2f(12.8, 15.4), 2.0));
      s = smoothUnion(s, roundBox(p - vec2f(6.2, 17.8), vec2f(7.6, 5.0), vec4f(2.5, 2.5, 5.5, 5.5)),
                      1.4);
      s = smoothUnion(s, capsule(p, vec2f(-5.0, 12.8), vec2f(-0.8, 17.6), 2.3), 1.4);
      var c = segment(p, vec2f(2.3, 10.8), vec2f(2.3, 14.6));
      c = min(c, segment(p, vec2f(6.8, 11.6), vec2f(6.8, 15.2)));
      c = min(c, segment(p, vec2f(11.0, 13.0), vec2f(11.0, 15.8)));
      return vec2f(s, c - 0.55);
    }
    case 2u: {
      let q = p / 1.15;
      var s = capsule(q, vec2f(-5.2, -6.0), vec2f(-4.4, 1.0), 2.0);
      s = min(s, capsule(q, vec2f(-1.7, -8.4), vec2f(-1.5, 1.0), 2.1));
      s = min(s, capsule(q, vec2f(1.9, -8.0), vec2f(1.6, 1.0), 2.1));
      s = min(s, capsule(q, vec2f(5.4, -5.2), vec2f(4.6, 1.0), 2.0));
      s = smoothUnion(s, roundBox(q - vec2f(0.2, 4.6), vec2f(6.8, 5.4), vec4f(3.0, 3.0, 5.5, 5.5)),
                      1.2);
      s = smoothUnion(s, capsule(q, vec2f(-10.0, -0.6), vec2f(-5.0, 5.4), 2.1), 1.2);
      var c = segment(q, vec2f(-3.1, -3.4), vec2f(-3.0, 0.8));
      c = min(c, segment(q, vec2f(0.1, -4.0), vec2f(0.1, 0.8)));
      c = min(c, segment(q, vec2f(3.3, -3.2), vec2f(3.1, 0.8)));
      return vec2f(s, c - 0.45) * 1.15;
    }
    case 3u: {
      let q = p / 1.15;
      var s = capsule(q, vec2f(-4.9, -2.4), vec2f(-4.9, -0.6), 2.1);
      s = min(s, capsule(q, vec2f(-1.6, -3.0), vec2f(-1.6, -0.6), 2.1));
      s = min(s, capsule(q, vec2f(1.6, -3.0), vec2f(1.6, -0.6), 2.1));
      s = min(s, capsule(q, vec2f(4.9, -2.4), vec2f(4.9, -0.6), 2.1));
      s = smoothUnion(s, roundBox(q - vec2f(0.0, 3.2), vec2f(7.0, 4.6), vec4f(3.0, 3.0, 5.0, 5.0)),
                      1.2);
      s = smoothUnion(s, capsule(q, vec2f(-8.8, 0.6), vec2f(-4.4, 3.8), 2.1), 1.0);
      var c = segment(q, vec2f(-3.25, -2.2), vec2f(-3.25, 0.6));
      c = min(c, segment(q, vec2f(0.0, -2.6), vec2f(0.0, 0.6)));
      c = min(c, segment(q, vec2f(3.25, -2.2), vec2f(3.25, 0.6)));
      return vec2f(s, c - 0.45) * 1.15;
    }
    case 4u: {
      let q = abs(p);
      return vec2f(capsule(vec2f(max(q.x, q.y), min(q.x, q.y)), vec2f(0.0), vec2f(10.6, 0.0), 1.4),
                   1000.0);
    }
    case 5u: {
      let q = vec2f(p.x, abs(p.y));
      let head = triangle(q, vec2f(0.0, 11.4), vec2f(-5.6, 5.0), vec2f(5.6, 5.0)) - 1.0;
      return vec2f(min(head, capsule(q, vec2f(0.0), vec2f(0.0, 6.0), 1.9)), 1000.0);
    }
    default: {
      let q = abs(p);
      return vec2f(smoothUnion(capsule(q, vec2f(0.0), vec2f(0.0, 8.4), 1.5),
                               capsule(q, vec2f(0.0, 9.2), vec2f(3.6, 9.2), 1.5), 1.0),
                   1000.0);
    }
  }
}

fn cursor(v: Vary, aaLocal: f32) -> vec4f {
  let k = v.box.z;
  let p = (v.coords.xy - v.box.xy) / k;
  let a = aaLocal / k;
  let icon = u32(v.box2.w);
  let w = v.box.w;
  let lip = v.params.x;
  let bevel = v.params.y;
  var span = vec2f(-11.0, 11.0);
  switch icon {
    case 0u: { span = vec2f(0.0, 21.0); }
    case 1u: { span = vec2f(0.0, 23.0); }
    case 2u: { span = vec2f(-11.0, 12.0); }
    case 3u: { span = vec2f(-6.5, 10.0); }
    default: {}
  }
  let shape = cursorShape(p, icon);
  let s = shape.x;
  let body = cover(s, a);
  let edge = cover(s - w, a);
  let lipCover = cover(cursorShape(p - vec2f(0.0, lip), icon).x - w, a);

  var fill = mix(premultiply(v.fill), premultiply(v.radii2),
                 clamp((p.y - span.x) / (span.y - span.x), 0.0, 1.0));
  let h = 0.35;
  let n = normalize(vec2f(cursorShape(p + vec2f(h, 0.0), icon).x -
                              cursorShape(p - vec2f(h, 0.0), icon).x,
                          cursorShape(p + vec2f(0.0, h), icon).x -
                              cursorShape(p - vec2f(0.0, h), icon).x) + 1e-5);
  let rim = 1.0 - smoothstep(0.0, max(bevel, 1e-3), -s);
  let light = rim * clamp(-0.8 * n.y - 0.45 * n.x, 0.0, 1.0);
  let shade = rim * clamp(0.9 * n.y + 0.3 * n.x, 0.0, 1.0);
  fill = mix(fill, vec4f(fill.a), 0.7 * light);
  fill = vec4f(fill.rgb * (1.0 - 0.35 * shade), fill.a);
  let outline = premultiply(v.stroke);
  fill = mix(fill, outline, 0.9 * cover(shape.y, a));
  let top = fill * body + outline * (edge - body);
  let colour = top + outline * lipCover * (1.0 - top.a);

  let sigma = max(v.box2.z * 0.5, 0.4 * a);
  let drop = cursorShape(p - v.box2.xy, icon).x - w;
  let shadow = premultiply(v.radii) * 0.5 * (1.0 - erf(drop / (sigma * SQRT2)));
  return colour + shadow * (1.0 - colour.a);
}

// ---- Shapes ------------------------------------------------------------------------------------

// The shape's colour at this fragment before clipping, premultiplied linear. Kinds drawn with a
// paint only work out how much of it shows (and a border over it), so the paint is evaluated once.
fn shapeColour(v: Vary, aa: f32, uvSlope: vec4f) -> vec4f {
  let p = v.coords.xy;
  var amount = 0.0;                // how much of the paint shows
  var under = vec4f(0.0);          // a border drawn over the paint
  switch v.ids.x & 0xFFu {
    case 0u: {
      var outer = 1.0;
      var inner = 0.0;
      if (v.params.y < 0.5) {
        outer = cover(roundBox(p - v.box.xy, v.box.zw, v.radii), aa);
        if (v.box2.z >= 0.0) { inner = cover(roundBox(p - v.box2.xy, v.box2.zw, v.radii2), aa); }
      }
      let ring = clamp(outer - inner, 0.0, 1.0);
      if (v.params.x > 0.5) {
        amount = ring;
      } else {
        under = premultiply(v.stroke) * ring;
        amount = outer * (1.0 - under.a);
      }
    }
    case 1u: {
      let sigma = max(v.params.x, 0.4 * aa);
      let d = roundBox(p - v.box.xy, v.box.zw, v.radii);
      var alpha = 0.5 * (1.0 - erf(d / (sigma * SQRT2)));
      if (v.params.y > 0.5) {
        let element = cover(roundBox(p - v.box2.xy, v.box2.zw, v.radii2), aa);
        alpha = select(alpha * (1.0 - element), (1.0 - alpha) * element, v.params.y > 1.5);
      }
      return premultiply(v.fill) * alpha;
    }
    case 2u: { return textured(v, p, aa, uvSlope); }
    case 3u: { return previewed(v); }
    case 4u: {
      let d = bubble(p, v.box, v.radii.x, v.params.x, v.params.y);
      let outer = cover(d, aa);
      amount = select(outer - cover(d + v.params.z, aa), outer, v.params.z == 0.0);
    }
    case 5u: {
      let a = v.box.xy;
      let b = v.box.zw;
      if (v.params.y > 0.5) {
        amount = cover(segment(p, a, b) - v.params.x, aa);
      } else {
        let axis = b - a;
        let len = length(axis);
        let dir = select(vec2f(1.0, 0.0), axis / len, len > 0.0);
        let q = p - (a + b) * 0.5;
        let along = vec2f(dot(q, dir), dot(q, vec2f(-dir.y, dir.x)));
        amount = cover(roundBox(along, vec2f(len * 0.5, v.params.x), vec4f(0.0)), aa);
      }
    }
    case 6u: {
      amount = cover(arcDistance(p - v.box.xy, v.box.z, v.box.w, v.params.y, v.radii2,
                                 v.params.z > 0.5), aa);
    }
    case 7u: {
      amount = cover(triangle(p, v.box.xy, v.box.zw, v.box2.xy), aa);
    }
    case 9u: { return cursor(v, aa); }
    default: { return backdropped(v, p, aa); }
  }
  bordered = under.a > 0.0;
  if (amount <= 0.0) { return under; }
  return under + paintAt(v, p) * amount;
}

// The shape's colour with its clip, opacity and colour filter.
fn shade(v: Vary, aa: f32, aaCanvas: f32, uvSlope: vec4f) -> vec4f {
  let c = v.coords.zw;
  let bounds = v.clipBounds;
  var d = max(max(bounds.x - c.x, c.x - bounds.z), max(bounds.y - c.y, c.y - bounds.w));
  let bits = v.ids.x;
  let round = v.clipRound;
  if ((bits & CLIP_ROUND) != 0u) {
    // The rounded rect and the bounds intersect as distances, so that where their edges lie on
    // each other (always, for a single rounded clip) the edge is smoothed once, not squared.
    let centre = (round.xy + round.zw) * 0.5;
    d = max(d, roundBox(c - centre, (round.zw - round.xy) * 0.5, v.clipRadii));
  }
  var clip = cover(d, aaCanvas);
  if ((bits & CLIP_FEATHER) != 0u) {
    let f = data[v.ids.z + 3u];  // top, right, bottom, left
    let inward = vec4f(c.y - round.y, round.z - c.x, round.w - c.y, c.x - round.x);
    let fade = select(vec4f(1.0), clamp(inward / max(f, vec4f(1e-4)), vec4f(0.0), vec4f(1.0)),
                      f > vec4f(0.0));
    clip *= fade.x * fade.y * fade.z * fade.w;
  }
  if (clip <= 0.0) { return vec4f(0.0); }
  var colour = shapeColour(v, aa, uvSlope) * (clip * bitcast<f32>(v.ids.w));
  if ((bits & CLIP_FILTER) != 0u && colour.a > 0.0) {
    let effects = data[v.ids.z + 4u];
    colour = vec4f(decode(filtered(encode(colour.rgb / colour.a), effects.z, effects.y)) * colour.a,
                   colour.a);
  }
  return colour;
}

// Units per pixel of the fragment's local and canvas coordinates, and the texture coordinates'
// change per pixel (x and y), whose texel width only distance-field textures need. Derivatives
// need uniform control flow, so each entry takes them before anything branches on shape data.
struct Widths {
  aa: f32,
  aaCanvas: f32,
  uv: vec4f,
}

fn widths(v: Vary) -> Widths {
  let dx = dpdx(v.coords);
  let dy = dpdy(v.coords);
  return Widths(max(0.5 * (length(dx.xy) + length(dy.xy)), 1e-4),
                max(0.5 * (length(dx.zw) + length(dy.zw)), 1e-4),
                vec4f(dpdx(v.uv), dpdy(v.uv)));
}

@fragment
fn canvasFragment(v: Vary) -> @location(0) vec4f {
  let w = widths(v);
  return shade(v, w.aa, w.aaCanvas, w.uv);
}

@fragment
fn canvasFragmentEncoded(v: Vary) -> @location(0) vec4f {
  let w = widths(v);
  encodedOutput = true;
  let c = shade(v, w.aa, w.aaCanvas, w.uv);
  if (c.a <= 0.0) { return vec4f(0.0); }
  if (encodedPaint) { return c; }
  return vec4f(encode(straight(c)) * c.a, c.a);
}
