// The model surface shader, compiled after model-skin.wgsl. Vertex stages place a drawn part's
// vertex in the world (posed or not); "fragmentMain" shades it: GGX specular with sphere, disc
// and tube lights, Lambert diffuse with sized and tube cosines, multiple-scattering energy
// compensation, spherical-harmonic ambient, the prefiltered sky, box-projected reflection probes,
// screen-space reflections, filtered shadows with cascades and contact shadows, lightmaps, height
// fog and tone mapping. Also: glow, normals and motion, the sky, the shadow mask and the haze
// volumes. Lights are visited through the clustered grid's mask words.
//
// Texture reads inside branches and the light loop use explicit gradients or levels; every
// screen derivative is taken at the top of an entry point, where control flow is uniform.
//
// [SECTION] records and bindings · helpers · vertex stages · lights · shadows · ambient and
// reflections · fragmentMain · glow, normals, motion · sky · shadow mask · haze volumes

override encodeSrgb : bool = false;  // write sRGB-encoded colour (targets that do not encode)
override toneMap : bool = true;      // tone map; else linear exposed radiance for a later pass
override farDepth : f32 = 1.0;       // 0 with reversed depth
override maskedShadows : bool = false;  // shadows come from the shadow mask (over normals)

const clusterWords : u32 = 8u;
const PI = 3.14159265;
const GOLDEN_ANGLE = 2.3999632;

// ---------------------------------------------------------------------------------------------
// [SECTION] records and bindings

struct Light {
  position : vec4f,   // w range, 0 none
  direction : vec4f,  // w kind: 0 directional, 1 point, 2 spot
  color : vec4f,      // w contact-shadow reach
  cones : vec4f,      // cos inner, cos outer, radius (directional: sine of the disc), haze
  shadow : vec4f,     // first view (-1 none), cascades (6: cube), near, far
  extent : vec4f,     // xyz half a tube's length along its axis, w rim
}

struct Reflection {
  low : vec4f,       // w fade distance
  high : vec4f,      // w first layer in the cube array
  position : vec4f,  // w last mip
  irradiance : array<vec4f, 9>,
}

struct Frame {
  viewProjection : mat4x4f,
  eye : vec4f,          // w exposure
  sky : vec4f,          // w light count
  ground : vec4f,
  shadowTexel : vec4f,  // texel in UV, blur radius in texels, turn
  cascadeSplits : vec4f,
  shadowMatrices : array<mat4x4f, 16>,
  shadowParams : array<vec4f, 16>,
  inverseViewProjection : mat4x4f,
  zenith : vec4f,
  horizon : vec4f,  // w halo
  nadir : vec4f,    // w cosine of the sun disc's radius
  fog : vec4f,      // density, base height, falloff, maximum
  sun : vec4f,
  sunColor : vec4f,
  temporal : vec4f,  // mip bias, reactive, lights of baked surfaces
  bakedLights : array<vec4u, 64>,
  clusterView : vec4f,
  clusterGrid : vec4f,
  environment : vec4f,
  irradiance : array<vec4f, 9>,
  previousViewProjection : mat4x4f,
  occlusion : vec4f,
  reflections : array<Reflection, 4>,
  haze : vec4f,
  volume : vec4f,
  volumeLights : array<vec4u, 2>,
  reflect : vec4f,
  shadowSlots : array<vec4u, 16>,
  maskLights : array<vec4u, 4>,
}

@group(0) @binding(0) var<uniform> frame : Frame;
@group(0) @binding(1) var shadowMaps : texture_depth_2d_array;
@group(0) @binding(2) var shadowSampler : sampler_comparison;
@group(0) @binding(3) var<storage, read> clusters : array<u32>;
@group(0) @binding(4) var environmentMap : texture_cube<f32>;
@group(0) @binding(5) var environmentSampler : sampler;
@group(0) @binding(6) var<storage, read> lights : array<Light>;
@group(0) @binding(7) var occlusionMap : texture_2d<f32>;
@group(0) @binding(8) var indirectMap : texture_2d<f32>;
@group(0) @binding(9) var indirectGeometry : texture_2d<f32>;
@group(0) @binding(10) var surfaces : texture_2d<f32>;
@group(0) @binding(11) var reflectionMaps : texture_cube_array<f32>;
@group(0) @binding(12) var lastScene : texture_2d<f32>;
@group(0) @binding(13) var shadowMask : texture_2d_array<f32>;

@group(2) @binding(0) var textures : texture_2d_array<f32>;
@group(2) @binding(1) var textureSampler : sampler;
@group(2) @binding(3) var dataTextures : texture_2d_array<f32>;
@group(2) @binding(4) var<storage, read> surfaceVertices : array<f32>;
@group(2) @binding(6) var<storage, read> lightmapUvs : array<f32>;
@group(2) @binding(7) var lightmap : texture_2d<f32>;

@group(3) @binding(0) var volumeDepth : texture_depth_2d;
@group(3) @binding(1) var volumeLight : texture_2d<f32>;
@group(3) @binding(2) var volumeDistance : texture_2d<f32>;

// ---------------------------------------------------------------------------------------------
// [SECTION] helpers

// Interleaved gradient noise of a pixel position.
fn ign(p : vec2f) -> f32 {
  return fract(52.9829189 * fract(dot(p, vec2f(0.06711056, 0.00583715))));
}

fn turn() -> f32 {
  return frame.shadowTexel.z;
}

fn luminance(c : vec3f) -> f32 {
  return dot(c, vec3f(0.2126, 0.7152, 0.0722));
}

fn safeNormalize(v : vec3f) -> vec3f {
  let l2 = dot(v, v);
  return select(vec3f(0.0, 0.0, 1.0), v * inverseSqrt(l2), l2 > 1e-20);
}

fn clipToUv(c : vec4f) -> vec2f {
  return c.xy / c.w * vec2f(0.5, -0.5) + 0.5;
}

// Khronos PBR Neutral: compression from 0.76, desaturation 0.15.
fn neutral(colour : vec3f) -> vec3f {
  var c = colour;
  let low = min(c.r, min(c.g, c.b));
  let offset = select(0.04, low - 6.25 * low * low, low < 0.08);
  c -= offset;
  let peak = max(c.r, max(c.g, c.b));
  if (peak < 0.76) {
    return c;
  }
  let compressed = 1.0 - 0.24 * 0.24 / (peak - 0.52);
  c *= compressed / peak;
  let g = 1.0 - 1.0 / (0.15 * (peak - compressed) + 1.0);
  return mix(c, vec3f(compressed), g);
}

fn shown(c : vec3f) -> vec3f {
  if (toneMap) {
    return neutral(c);
  }
  return min(c, vec3f(60000.0));  // keeps a half float finite for the later pass
}

fn srgbEncode(c : vec3f) -> vec3f {
  let high = 1.055 * pow(max(c, vec3f(0.0031308)), vec3f(1.0 / 2.4)) - 0.055;
  return select(high, c * 12.92, c <= vec3f(0.0031308));
}

fn encoded(c : vec3f) -> vec3f {
  if (encodeSrgb) {
    return srgbEncode(c);
  }
  return c;
}

// Spherical harmonics: nine rgb coefficients in the basis 1, x, y, z, xy, yz, xz, 3y^2 - 1,
// x^2 - z^2, with their constants folded in.
fn sh(c : array<vec4f, 9>, n : vec3f) -> vec3f {
  let v = c[0].rgb + c[1].rgb * n.x + c[2].rgb * n.y + c[3].rgb * n.z + c[4].rgb * (n.x * n.y) +
          c[5].rgb * (n.y * n.z) + c[6].rgb * (n.x * n.z) + c[7].rgb * (3.0 * n.y * n.y - 1.0) +
          c[8].rgb * (n.x * n.x - n.z * n.z);
  return max(v, vec3f(0.0));
}

// The sky along a direction, with the sun's halo and disc.
fn skyColour(direction : vec3f) -> vec3f {
  let d = safeNormalize(direction);
  var c = mix(frame.horizon.rgb, frame.zenith.rgb, sqrt(saturate(d.y)));
  if (d.y < 0.0) {
    c = mix(frame.horizon.rgb, frame.nadir.rgb, smoothstep(0.0, 0.3, -d.y));
  }
  if (frame.sun.w > 0.0) {
    let s = max(dot(d, frame.sun.xyz), 0.0);
    var disc = 0.0;
    if (frame.nadir.w < 1.0) {
      disc = smoothstep(frame.nadir.w, mix(frame.nadir.w, 1.0, 0.15), s);
    }
    let s2 = s * s;
    let s4 = s2 * s2;
    let s8 = s4 * s4;
    c += frame.sunColor.rgb * (frame.horizon.w * s8 * s8 + 8.0 * disc);
  }
  return c;
}

// Height fog along the ray from the eye to p, integrated from the ray's lower end so that a camera
// far above the fog never multiplies an underflow by an overflow.
fn fogAmount(p : vec3f) -> f32 {
  let density = frame.fog.x;
  if (density <= 0.0) {
    return 0.0;
  }
  let ray = p - frame.eye.xyz;
  let k = frame.fog.z;
  let lowest = frame.eye.y - frame.fog.y + min(ray.y, 0.0);
  let rise = k * abs(ray.y);
  var depth = density * length(ray) * exp(min(-k * lowest, 80.0));
  if (rise > 1e-4) {
    depth *= (1.0 - exp(-rise)) / rise;
  }
  return min(1.0 - exp(-depth), frame.fog.w);
}

// The first of this cell's mask words and how many a cell has.
fn clusterStart(world : vec3f) -> vec2u {
  let count = min(u32(max(frame.sky.w, 0.0)), 256u);
  let words = min(clusterWords, (count + 31u) / 32u);
  let clip = frame.viewProjection * vec4f(world, 1.0);
  let ndc = clip.xy / max(clip.w, 1e-6);
  let cell = clamp(floor((ndc * 0.5 + 0.5) * frame.clusterGrid.yz), vec2f(0.0),
                   frame.clusterGrid.yz - 1.0);
  let near = frame.clusterView.w;
  let depth = dot(world - frame.eye.xyz, frame.clusterView.xyz);
  let slice = clamp(floor(log(max(depth, near) / near) * frame.clusterGrid.x), 0.0,
                    frame.clusterGrid.w - 1.0);
  let index = (u32(slice) * 16u + u32(cell.y)) * 16u + u32(cell.x);
  return vec2u(index * words, words);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] vertex stages

struct Surface {
  @invariant @builtin(position) clip : vec4f,
  @location(0) world : vec3f,
  @location(1) normal : vec3f,
  @location(2) colour : vec4f,
  @location(3) emissive : vec3f,
  @location(4) material : vec2f,  // roughness, metalness
  @location(5) uv : vec2f,
  @location(6) @interpolate(flat) layer : i32,
  @location(7) distance : f32,
  @location(8) tangent : vec4f,
  @location(9) @interpolate(flat) layers : vec3i,  // normal, metallic-roughness, emissive
  @location(10) @interpolate(flat) normalScale : f32,
  @location(11) lightmapUv : vec2f,
  @location(12) @interpolate(flat) slot : u32,
}

struct VertexIn {
  @builtin(instance_index) instance : u32,
  @builtin(vertex_index) vertex : u32,
  @location(0) position : vec3f,
  @location(1) normal : vec2f,
  @location(2) colour : vec4f,
  @location(3) emissive : vec4f,  // rgb, texture layer
  @location(4) material : vec4f,  // roughness, metalness
  @location(5) uv : vec2f,
}

fn place(in : VertexIn) -> Surface {
  let slot = instances[in.instance];
  var out : Surface;
  var world : vec4f;
  var normal : vec3f;
  var tangent = vec4f(1.0, 0.0, 0.0, 1.0);
  if (isPosed(slot)) {
    let p = posedVertex(slot, in.vertex);
    world = vec4f(p.position.xyz, 1.0);
    normal = p.normal.xyz;
    tangent = p.tangent;
  } else {
    let model = draws[slot].model;
    world = model * vec4f(in.position, 1.0);
    normal = mat3x3f(draws[slot].normal0.xyz, draws[slot].normal1.xyz,
                     draws[slot].normal2.xyz) * octDecode(in.normal);
  }
  var layers = vec3i(-1);
  var normalScale = 1.0;
  if (draws[slot].surface.x > 0.0) {
    let at = in.vertex * 8u;
    if (!isPosed(slot)) {
      let model = draws[slot].model;
      let source = vec3f(surfaceVertices[at], surfaceVertices[at + 1u], surfaceVertices[at + 2u]);
      let upper = mat3x3f(model[0].xyz, model[1].xyz, model[2].xyz);
      let handed = select(1.0, -1.0, determinant(upper) < 0.0);
      tangent = vec4f(upper * source, surfaceVertices[at + 3u] * handed);
    }
    layers = vec3i(i32(round(surfaceVertices[at + 4u])), i32(round(surfaceVertices[at + 6u])),
                   i32(round(surfaceVertices[at + 7u])));
    normalScale = surfaceVertices[at + 5u];
  }
  let maps = draws[slot].maps;
  if (maps.y >= 0) {
    layers.x = maps.y;
    normalScale = draws[slot].pbr.z;
  }
  if (maps.z >= 0) {
    layers.y = maps.z;
  }
  if (maps.w >= 0) {
    layers.z = maps.w;
  }
  out.layer = select(i32(round(in.emissive.w)), maps.x, maps.x >= 0);
  out.lightmapUv = vec2f(-1.0);
  if (draws[slot].surface.y > 0.0) {
    out.lightmapUv = vec2f(lightmapUvs[in.vertex * 2u], lightmapUvs[in.vertex * 2u + 1u]);
  }
  out.clip = frame.viewProjection * world;
  out.world = world.xyz;
  out.normal = normal;
  out.colour = in.colour * draws[slot].baseColor;
  out.emissive = in.emissive.rgb * draws[slot].emissive.rgb;
  out.material = in.material.xy * draws[slot].pbr.xy;
  out.uv = in.uv;
  out.distance = out.clip.w;
  out.tangent = tangent;
  out.layers = layers;
  out.normalScale = normalScale;
  out.slot = slot;
  return out;
}

@vertex fn vertexMain(in : VertexIn) -> Surface {
  return place(in);
}

struct Moving {
  @invariant @builtin(position) clip : vec4f,
  @location(0) world : vec3f,
  @location(1) normal : vec3f,
  @location(2) colour : vec4f,
  @location(3) current : vec4f,   // this frame's position through last frame's camera
  @location(4) material : vec2f,
  @location(5) uv : vec2f,
  @location(6) @interpolate(flat) layer : i32,
  @location(7) distance : f32,
  @location(8) tangent : vec4f,
  @location(9) @interpolate(flat) layers : vec3i,
  @location(10) @interpolate(flat) normalScale : f32,
  @location(11) previous : vec4f,  // last frame's position through last frame's camera
  @location(12) @interpolate(flat) slot : u32,
}

@vertex fn motionVertex(in : VertexIn) -> Moving {
  let s = place(in);
  var out : Moving;
  out.clip = s.clip;
  out.world = s.world;
  out.normal = s.normal;
  out.colour = s.colour;
  out.material = s.material;
  out.uv = s.uv;
  out.layer = s.layer;
  out.distance = s.distance;
  out.tangent = s.tangent;
  out.layers = s.layers;
  out.normalScale = s.normalScale;
  out.slot = s.slot;
  // Both through last frame's camera, so their difference leaves out the camera's own move.
  out.current = frame.previousViewProjection * vec4f(s.world, 1.0);
  out.previous = frame.previousViewProjection * previousPosition(s.slot, in.vertex, in.position);
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] lights

struct Arrival {
  l : vec3f,       // toward the light
  energy : vec3f,  // colour over the squared distance, cut by range and cone
  size : f32,      // radius^2 / d^2
  point : vec3f,   // the light's point nearest the receiver
  d2 : f32,
}

fn isTube(light : Light) -> bool {
  return light.direction.w != 0.0 && dot(light.extent.xyz, light.extent.xyz) > 0.0;
}

fn arrival(light : Light, p : vec3f) -> Arrival {
  var a : Arrival;
  if (light.direction.w == 0.0) {
    a.l = -light.direction.xyz;
    a.energy = light.color.rgb;
    a.size = 0.0;
    a.point = p + a.l * 1e6;
    a.d2 = 1e12;
    return a;
  }
  var point = light.position.xyz;
  let e = light.extent.xyz;
  let e2 = dot(e, e);
  if (e2 > 0.0) {
    point += e * clamp(dot(p - point, e) / e2, -1.0, 1.0);
  }
  let to = point - p;
  let d2 = max(dot(to, to), 1e-4);
  a.l = safeNormalize(to);
  a.energy = light.color.rgb / d2;
  a.size = light.cones.z * light.cones.z / d2;
  a.point = point;
  a.d2 = d2;
  let range = light.position.w;
  if (range > 0.0) {
    let q = d2 / (range * range);
    let fade = saturate(1.0 - q * q);
    a.energy *= fade * fade;
  }
  if (light.direction.w == 2.0) {
    let c = dot(-a.l, light.direction.xyz);
    if (light.cones.x > light.cones.y) {
      a.energy *= smoothstep(light.cones.y, light.cones.x, c);
    } else {
      a.energy *= step(light.cones.y, c);
    }
  }
  return a;
}

// A tube's light spread evenly along it, relative to its nearest point.
fn tubeShare(light : Light, p : vec3f) -> f32 {
  if (!isTube(light)) {
    return 1.0;
  }
  let e = light.extent.xyz;
  let half = length(e);
  let rel = p - light.position.xyz;
  let along = dot(rel, e) / half;
  let h2 = max(dot(rel, rel) - along * along, 1e-4);
  let h = sqrt(h2);
  let mean = (atan((half - along) / h) + atan((half + along) / h)) / (2.0 * half * h);
  let past = abs(along) - min(abs(along), half);
  return mean * max(h2 + past * past, 1e-4);
}

// Irradiance of a line light, clipped at the horizon, relative to its nearest point.
fn tubeCosine(light : Light, p : vec3f, n : vec3f, nearest : vec3f) -> f32 {
  let e = light.extent.xyz;
  var a = light.position.xyz - e - p;
  var b = light.position.xyz + e - p;
  let na = dot(n, a);
  let nb = dot(n, b);
  if (na <= 0.0 && nb <= 0.0) {
    return 0.0;
  }
  if (na < 0.0) {
    a = a + (b - a) * (-na / (nb - na));
  } else if (nb < 0.0) {
    b = b + (a - b) * (-nb / (na - nb));
  }
  let la = max(length(a), 1e-4);
  let lb = max(length(b), 1e-4);
  let thick = max(light.cones.z, 0.01);
  let value = (dot(n, a) / la + dot(n, b) / lb) * length(b - a) /
              max(la * lb + dot(a, b), 2.0 * thick * thick);
  let to = nearest - p;
  return value / (2.0 * length(e)) * max(dot(to, to), 1e-4);
}

// The cosine of a sphere seen as a disc facing the point, clipped at the horizon, relative to
// its centre's.
fn sizedCosine(nl : f32, size : f32) -> f32 {
  let s = min(size / (1.0 + size), 0.9999);
  var e = PI * s * max(nl, 0.0);
  if (nl * nl <= s) {
    let sine = sqrt(max(1.0 - nl * nl, 1e-6));
    let x = sqrt(1.0 / s - 1.0);
    let y = clamp(-x * nl / sine, -1.0, 1.0);
    let edge = sine * sqrt(1.0 - y * y);
    e = (nl * acos(y) - x * edge) * s + atan(edge / x);
  }
  return max(e, 0.0) / (PI * size);
}

fn fresnel(f0 : vec3f, vh : f32) -> vec3f {
  let x = saturate(1.0 - vh);
  let x2 = x * x;
  return f0 + (1.0 - f0) * (x2 * x2 * x);
}

// The GGX distribution of half-vectors.
fn ggx(nh : f32, alpha2 : f32) -> f32 {
  let q = nh * nh * (alpha2 - 1.0) + 1.0;
  return alpha2 / (PI * q * q);
}

// The height-correlated Smith visibility.
fn smith(nl : f32, nv : f32, alpha2 : f32) -> f32 {
  return 0.5 / (nl * sqrt(nv * nv * (1.0 - alpha2) + alpha2) +
                nv * sqrt(nl * nl * (1.0 - alpha2) + alpha2));
}

// The split-sum scale and bias of f0 (an analytic fit of the environment BRDF).
fn environmentTerms(rough : f32, nv : f32) -> vec2f {
  let c = rough * vec4f(-1.0, -0.0275, -0.572, 0.022) + vec4f(1.0, 0.0425, 1.04, -0.04);
  let k = min(c.x * c.x, exp2(-9.28 * nv)) * c.x + c.y;
  return vec2f(-1.04, 1.04) * k + c.zw;
}

// GGX specular times the cosine, from a representative point of the light's sphere, disc or tube,
// normalised for the widened lobe. `tube` is the tube cosine, or negative for none.
fn highlight(light : Light, p : vec3f, n : vec3f, v : vec3f, r : vec3f, nv : f32, alpha2 : f32,
             f0 : vec3f, l : vec3f, tube : f32) -> vec3f {
  var direction = l;
  var sphere = 0.0;
  var line = 0.0;
  let radius = light.cones.z;
  let e = light.extent.xyz;
  let directional = light.direction.w == 0.0;
  if (!directional && (radius > 0.0 || dot(e, e) > 0.0)) {
    var to = light.position.xyz - p;
    if (dot(e, e) > 0.0) {
      let first = to - e;
      let along = 2.0 * e;
      let ra = dot(r, along);
      let t = (dot(r, first) * ra - dot(first, along)) / max(dot(along, along) - ra * ra, 1e-8);
      let ends = dot(safeNormalize(first), safeNormalize(first + along));
      line = sqrt((1.0001 - ends) / max(1.0 + ends, 1e-4));
      to = first + along * saturate(t);
    }
    sphere = saturate(radius * inverseSqrt(max(dot(to, to), 1e-8)));
    // Toward the reflected ray; floored like |to|^2, since a radius-0 tube gives 0 / 0 here.
    let toward = dot(to, r) * r - to;
    to += toward * saturate(radius * inverseSqrt(max(dot(toward, toward), 1e-8)));
    direction = safeNormalize(to);
  } else if (directional && radius > 0.0) {
    sphere = radius;
    let c = sqrt(max(1.0 - radius * radius, 0.0));
    let rl = dot(r, l);
    if (rl >= c) {
      direction = r;
    } else {
      direction = safeNormalize(l * c + safeNormalize(r - rl * l) * radius);
    }
  }
  let nl = dot(n, direction);
  if (nl <= 0.0) {
    return vec3f(0.0);
  }
  let h = safeNormalize(direction + v);
  let vh = max(dot(v, h), 0.0);
  var scale = 1.0;
  var cover = alpha2;
  if (sphere > 0.0) {
    cover = alpha2 + 0.25 * sphere * (3.0 * sqrt(alpha2) + sphere) / (vh + 0.001);
    scale = alpha2 / cover;
  }
  if (line > 0.0) {
    let wider = cover + 0.25 * line * (3.0 * sqrt(cover) + line) / (vh + 0.001);
    scale *= sqrt(cover / wider);
  }
  let cosine = select(nl, tube, tube >= 0.0);
  return ggx(max(dot(n, h), 0.0), alpha2) * smith(nl, nv, alpha2) * cosine * fresnel(f0, vh) *
         scale;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] shadows

fn disk(i : u32, n : u32, angle : f32) -> vec2f {
  let theta = GOLDEN_ANGLE * f32(i) + angle;
  return vec2f(cos(theta), sin(theta)) * sqrt((f32(i) + 0.5) / f32(n));
}

struct ShadowPoint {
  uv : vec2f,
  depth : f32,
  receiver : f32,    // clip w in the view
  gradient : vec2f,  // depth change per UV across the receiver's plane
  slack : f32,
}

fn project(view : u32, p : vec3f) -> vec4f {
  return frame.shadowMatrices[view] * vec4f(p, 1.0);
}

// Where p falls in a view, with the receiver plane's depth gradient.
fn shadowPoint(view : u32, p : vec3f, plane : vec3f) -> ShadowPoint {
  var s : ShadowPoint;
  let q = project(view, p);
  s.uv = clipToUv(q);
  s.depth = q.z / q.w;
  s.receiver = q.w;
  let side = safeNormalize(cross(plane, select(vec3f(0.0, 1.0, 0.0), vec3f(1.0, 0.0, 0.0),
                                               abs(plane.y) > 0.9)));
  let along = cross(plane, side);
  let q1 = project(view, p + 0.05 * side);
  let q2 = project(view, p + 0.05 * along);
  s.gradient = vec2f(0.0);
  if (q1.w > 0.0 && q2.w > 0.0) {
    let du1 = clipToUv(q1) - s.uv;
    let du2 = clipToUv(q2) - s.uv;
    let dz1 = q1.z / q1.w - s.depth;
    let dz2 = q2.z / q2.w - s.depth;
    let det = du1.x * du2.y - du1.y * du2.x;
    if (abs(det) >= 1e-12) {
      s.gradient = vec2f(dz1 * du2.y - dz2 * du1.y, du1.x * dz2 - du2.x * dz1) / det;
    }
  }
  let size = f32(textureDimensions(shadowMaps).x);
  s.slack = length(s.gradient) * 1.5 / size + 1e-6;
  return s;
}

fn compare(s : ShadowPoint, layer : u32, offset : vec2f) -> f32 {
  let reference = s.depth + dot(s.gradient, offset) - s.slack;
  return textureSampleCompareLevel(shadowMaps, shadowSampler, s.uv + offset, layer, reference);
}

fn rawDepth(uv : vec2f, layer : u32) -> f32 {
  let size = vec2i(textureDimensions(shadowMaps));
  let at = clamp(vec2i(floor(uv * vec2f(size))), vec2i(0), size - 1);
  return textureLoad(shadowMaps, at, layer, 0);
}

fn filtered(s : ShadowPoint, layer : u32, spread : f32, angle : f32) -> f32 {
  var sum = 0.0;
  for (var i = 0u; i < 12u; i++) {
    sum += compare(s, layer, disk(i, 12u, angle) * spread);
  }
  return sum / 12.0;
}

// A sized light's penumbra from a blocker search in a perspective view.
fn softLookup(light : Light, s : ShadowPoint, layer : u32, g : vec3f, toward : vec3f,
              span : f32, angle : f32) -> f32 {
  let least = frame.shadowTexel.y * frame.shadowTexel.x;
  let most = 0.02;
  let radius = light.cones.z;
  let near = light.shadow.z;
  let far = light.shadow.w;
  var nearer = 0.0;
  var nearerSum = 0.0;
  var inCone = 0.0;
  var inConeSum = 0.0;
  for (var i = 0u; i < 8u; i++) {
    let theta = GOLDEN_ANGLE * f32(i) + angle;
    let o = vec2f(cos(theta), sin(theta)) * sqrt(f32(i) / 7.0) * most;
    let z = rawDepth(s.uv + o, layer);
    let blocker = far * near / (far - z * (far - near));
    if (z < s.depth + dot(s.gradient, o) - s.slack) {
      nearer += 1.0;
      nearerSum += blocker;
      if (length(o) * blocker * span <= radius * (s.receiver - blocker)) {
        inCone += 1.0;
        inConeSum += blocker;
      }
    }
  }
  if (nearer == 0.0) {
    return 1.0;
  }
  let blocker = select(nearerSum / nearer, inConeSum / inCone, inCone > 0.0);
  let spread = clamp(radius * (s.receiver - blocker) / (blocker * span) * abs(dot(g, toward)),
                     least, most);
  return filtered(s, layer, spread, angle);
}

// The sun's penumbra from a blocker search on raw depths in a cascade.
fn sunLookup(light : Light, s : ShadowPoint, layer : u32, g : vec3f, params : vec4f,
             angle : f32) -> f32 {
  let least = frame.shadowTexel.y * frame.shadowTexel.x;
  let most = 0.02;
  let sine = light.cones.z;
  let tangent = sine / sqrt(max(1.0 - sine * sine, 1e-8));
  let range = params.z;
  let width = params.w;
  var nearer = 0.0;
  var nearerSum = 0.0;
  var inCone = 0.0;
  var inConeSum = 0.0;
  for (var i = 0u; i < 8u; i++) {
    let theta = GOLDEN_ANGLE * f32(i) + angle;
    let o = vec2f(cos(theta), sin(theta)) * sqrt(f32(i) / 7.0) * most;
    let z = rawDepth(s.uv + o, layer);
    if (z < s.depth + dot(s.gradient, o) - s.slack) {
      nearer += 1.0;
      nearerSum += z;
      if (length(o) * width <= (s.depth - z) * range * tangent) {
        inCone += 1.0;
        inConeSum += z;
      }
    }
  }
  if (nearer == 0.0) {
    return 1.0;
  }
  let blocker = select(nearerSum / nearer, inConeSum / inCone, inCone > 0.0);
  let spread = clamp((s.depth - blocker) * range * tangent / width *
                     abs(dot(g, light.direction.xyz)), least, most);
  return filtered(s, layer, spread, angle);
}

// One view's lookup: normal offset, then the sun, soft or plain filter.
fn viewLookup(light : Light, view : u32, p : vec3f, g : vec3f, plane : vec3f,
              angle : f32) -> f32 {
  let params = frame.shadowParams[view];
  var offset = params.x;
  if (params.y > 0.0) {
    offset *= distance(p, light.position.xyz);
  }
  let s = shadowPoint(view, p + g * offset, plane);
  if (s.receiver <= 0.0 || any(s.uv < vec2f(0.0)) || any(s.uv > vec2f(1.0)) || s.depth < 0.0 || s.depth > 1.0) {
    return 1.0;
  }
  let directional = light.direction.w == 0.0;
  if (directional && light.cones.z > 0.0) {
    return sunLookup(light, s, view, g, params, angle);
  }
  if (!directional && light.cones.z > 0.0 && params.z > 0.0) {
    let toward = safeNormalize(light.position.xyz - p);
    return softLookup(light, s, view, g, toward, 2.0 * params.z * s.receiver, angle);
  }
  let texel = frame.shadowTexel.x;
  let blur = frame.shadowTexel.y;
  if (blur > 1.01) {
    return filtered(s, view, blur * texel, angle);
  }
  var sum = 0.0;
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      sum += compare(s, view, vec2f(f32(x), f32(y)) * texel);
    }
  }
  return sum / 9.0;
}

// The cube face of a direction from a point light: the largest axis, x before y before z.
fn cubeFace(d : vec3f) -> u32 {
  let a = abs(d);
  if (a.x >= a.y && a.x >= a.z) {
    return select(1u, 0u, d.x >= 0.0);
  }
  if (a.y >= a.z) {
    return select(3u, 2u, d.y >= 0.0);
  }
  return select(5u, 4u, d.z >= 0.0);
}

// How much of a light reaches p past the shadow casters (1 all of it).
fn shadowLookup(light : Light, p : vec3f, g : vec3f, plane : vec3f, viewDistance : f32,
                pixel : vec2f) -> f32 {
  if (light.shadow.x < 0.0) {
    return 1.0;
  }
  let first = u32(light.shadow.x);
  let angle = 2.0 * PI * fract(ign(pixel) + turn());
  if (light.direction.w == 0.0) {
    let cascades = clamp(u32(light.shadow.y), 1u, 4u);
    let last = frame.cascadeSplits[cascades - 1u];
    if (viewDistance > last) {
      return 1.0;
    }
    var cascade = 0u;
    for (var k = 0u; k + 1u < cascades; k++) {
      if (viewDistance > frame.cascadeSplits[k]) {
        cascade = k + 1u;
      }
    }
    var lit = viewLookup(light, first + cascade, p, g, plane, angle);
    if (cascade + 1u < cascades) {
      let split = frame.cascadeSplits[cascade];
      let before = select(0.0, frame.cascadeSplits[max(cascade, 1u) - 1u], cascade > 0u);
      let band = 0.2 * (split - before);
      if (band > 0.0 && viewDistance > split - band) {
        let next = viewLookup(light, first + cascade + 1u, p, g, plane, angle);
        lit = mix(lit, next, saturate((viewDistance - split + band) / band));
      }
    }
    return mix(lit, 1.0, smoothstep(0.9 * last, last, viewDistance));
  }
  if (light.direction.w == 1.0 || light.shadow.y == 6.0) {
    let params = frame.shadowParams[first];
    var offset = params.x;
    if (params.y > 0.0) {
      offset *= distance(p, light.position.xyz);
    }
    let face = cubeFace(p + g * offset - light.position.xyz);
    return viewLookup(light, first + face, p, g, plane, angle);
  }
  return viewLookup(light, first, p, g, plane, angle);
}

fn surfaceDistance(uv : vec2f) -> f32 {
  let size = vec2i(textureDimensions(surfaces));
  let at = clamp(vec2i(floor(uv * vec2f(size))), vec2i(0), size - 1);
  return textureLoad(surfaces, at, 0).w;
}

// Marches 8 steps toward the light against the normals pass's distances: 0 when a surface lies
// in the way.
fn contactShadow(p : vec3f, l : vec3f, reach : f32, pixel : vec2f) -> f32 {
  let stepLength = reach / 8.0;
  let start = fract(ign(pixel) + turn());
  var previous = (frame.viewProjection * vec4f(p, 1.0)).w;
  for (var i = 0u; i < 8u; i++) {
    let c = frame.viewProjection * vec4f(p + l * ((f32(i) + start) * stepLength), 1.0);
    if (c.w <= 0.0) {
      return 1.0;
    }
    let uv = clipToUv(c);
    if (any(uv < vec2f(0.0)) || any(uv >= vec2f(1.0))) {
      return 1.0;
    }
    let stored = surfaceDistance(uv);
    let behind = c.w - stored;
    if (stored > 0.0 && behind > 0.003 * c.w + 0.002 &&
        behind < 2.0 * abs(c.w - previous) + 0.25 * reach) {
      return 0.0;
    }
    previous = c.w;
  }
  return 1.0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] ambient and reflections

// A value of `source` at a screen UV from the four nearest texels, weighted against surfaces at
// other distances so that nothing bleeds across silhouettes. `component` picks the stored
// distance from `distances`.
fn nearestFour(uv : vec2f, viewDistance : f32, which : u32) -> vec4f {
  var size : vec2i;
  if (which == 0u) {
    size = vec2i(textureDimensions(occlusionMap));
  } else {
    size = vec2i(textureDimensions(indirectMap));
  }
  let position = uv * vec2f(size) - 0.5;
  let base = floor(position);
  let f = position - base;
  var sum = vec4f(0.0);
  var total = 0.0;
  for (var k = 0; k < 4; k++) {
    let corner = vec2i(k & 1, k >> 1u);
    let at = clamp(vec2i(base) + corner, vec2i(0), size - 1);
    let bilinear = select(1.0 - f.x, f.x, corner.x == 1) * select(1.0 - f.y, f.y, corner.y == 1);
    var value : vec4f;
    var stored : f32;
    if (which == 0u) {
      let t = textureLoad(occlusionMap, at, 0);
      value = vec4f(t.x);
      stored = t.y;
    } else {
      value = textureLoad(indirectMap, at, 0);
      stored = textureLoad(indirectGeometry, at, 0).z;
    }
    let weight = (bilinear + 1e-3) /
                 (1.0 + abs(stored - viewDistance) / (0.01 * viewDistance + 1e-3));
    sum += value * weight;
    total += weight;
  }
  return sum / total;
}

fn probeReflection(index : u32, p : vec3f, r : vec3f, rough : f32, n : vec3f, local : vec3f,
                   fallback : vec3f) -> vec3f {
  let probe = frame.reflections[index];
  let inside = min(p - probe.low.xyz, probe.high.xyz - p);
  let fade = saturate(min(inside.x, min(inside.y, inside.z)) / max(probe.low.w, 1e-4));
  if (fade <= 0.0) {
    return fallback;
  }
  let far = max((probe.high.xyz - p) / r, (probe.low.xyz - p) / r);
  let along = min(far.x, min(far.y, far.z));
  let projected = p + r * max(along, 0.0) - probe.position.xyz;
  let direction = mix(projected, r * max(length(projected), 1e-3), rough * rough);
  var seen = textureSampleLevel(reflectionMaps, environmentSampler, direction,
                                i32(round(probe.high.w / 6.0)), rough * probe.position.w).rgb;
  seen *= clamp(luminance(local) / max(luminance(sh(probe.irradiance, n)), 1e-4), 0.0, 1.25);
  return mix(fallback, seen, fade);
}

// Last frame's picture where a ray from p along d meets the normals pass's surfaces; rgb the
// colour, a the certainty.
fn screenReflection(p : vec3f, d : vec3f, rough : f32, pixel : vec2f) -> vec4f {
  let steps = max(u32(frame.reflect.z), 1u);
  let reach = frame.reflect.y;
  let first = 0.04;
  let grow = pow(reach / first, 1.0 / f32(steps));
  var near = 0.0;
  var far = first * pow(grow, fract(ign(pixel) + turn()));
  let origin = frame.viewProjection * vec4f(p, 1.0);
  let toward = frame.viewProjection * vec4f(d, 0.0);
  var hit = false;
  for (var i = 0u; i < steps; i++) {
    let c = origin + toward * far;
    if (c.w <= 0.0) {
      break;
    }
    let uv = clipToUv(c);
    if (any(uv < vec2f(0.0)) || any(uv >= vec2f(1.0))) {
      break;
    }
    let scene = surfaceDistance(uv);
    let behind = c.w - scene;
    if (scene > 0.0 && behind > 0.003 * c.w + 0.002 && behind < frame.reflect.w + (far - near)) {
      hit = true;
      break;
    }
    near = far;
    far *= grow;
  }
  if (!hit) {
    return vec4f(0.0);
  }
  for (var i = 0; i < 4; i++) {
    let middle = 0.5 * (near + far);
    let c = origin + toward * middle;
    if (c.w > surfaceDistance(clipToUv(c))) {
      far = middle;
    } else {
      near = middle;
    }
  }
  let now = origin + toward * far;
  let before = frame.previousViewProjection * vec4f(p + d * far, 1.0);
  if (before.w <= 0.0 || now.w <= 0.0) {
    return vec4f(0.0);
  }
  let uvBefore = clipToUv(before);
  let uvNow = clipToUv(now);
  let edgeBefore = min(min(uvBefore.x, 1.0 - uvBefore.x), min(uvBefore.y, 1.0 - uvBefore.y));
  let edgeNow = min(min(uvNow.x, 1.0 - uvNow.x), min(uvNow.y, 1.0 - uvNow.y));
  let certainty = smoothstep(0.0, 0.06, min(edgeBefore, edgeNow)) *
                  (1.0 - smoothstep(0.6, 1.0, far / reach)) *
                  (1.0 - smoothstep(0.35, 0.65, rough));
  let mips = f32(textureNumLevels(lastScene));
  let colour = textureSampleLevel(lastScene, environmentSampler, uvBefore,
                                  rough * (mips - 1.0) * 2.0).rgb;
  return vec4f(colour / max(frame.eye.w, 1e-6), certainty);
}

fn layerWritten(slot : u32, layer : i32) -> bool {
  if (layer < 0 || layer >= 256) {
    return false;
  }
  let word = u32(layer) / 32u;
  let bits = draws[slot].written[word / 4u][word % 4u];
  return ((bits >> (u32(layer) % 32u)) & 1u) != 0u;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] fragmentMain

@fragment fn fragmentMain(in : Surface, @builtin(front_facing) front : bool) -> @location(0) vec4f {
  let slot = in.slot;
  let params = draws[slot].params;
  let surface = draws[slot].surface;
  let occlusionStrength = draws[slot].pbr.w;
  let blended = params.y > 0.0;
  let pixel = in.clip.xy;

  // Derivatives first, while every invocation of the quad still runs.
  let dWorldX = dpdx(in.world);
  let dWorldY = dpdy(in.world);
  let bias = exp2(frame.temporal.x);
  let gradX = dpdx(in.uv) * bias;
  let gradY = dpdy(in.uv) * bias;
  let facet = cross(dWorldX, dWorldY);
  let plane = select(safeNormalize(in.normal), normalize(facet), dot(facet, facet) > 1e-24);

  var colourSample = vec4f(1.0);
  if (in.layer >= 0) {
    colourSample = textureSampleGrad(textures, textureSampler, in.uv, in.layer, gradX, gradY);
  }
  var normalSample = vec4f(0.5, 0.5, 1.0, 1.0);
  if (in.layers.x >= 0) {
    normalSample = textureSampleGrad(dataTextures, textureSampler, in.uv, in.layers.x, gradX,
                                     gradY);
  }
  var dataSample = vec4f(1.0);
  if (in.layers.y >= 0) {
    dataSample = textureSampleGrad(dataTextures, textureSampler, in.uv, in.layers.y, gradX, gradY);
  }
  var emissiveSample = vec4f(1.0);
  if (in.layers.z >= 0) {
    emissiveSample = textureSampleGrad(textures, textureSampler, in.uv, in.layers.z, gradX,
                                       gradY);
  }

  // The geometric normal faces the viewer; the whole tangent basis turns with it on back faces.
  var g = safeNormalize(in.normal);
  if (!front) {
    g = -g;
  }
  var n = g;
  let projected = in.tangent.xyz - g * dot(in.tangent.xyz, g);
  if (in.layers.x >= 0 && dot(projected, projected) > 1e-8) {
    var t = normalize(projected);
    let b = cross(g, t) * in.tangent.w;
    if (!front) {
      t = -t;
    }
    let local = (normalSample.xyz * 2.0 - 1.0) * vec3f(in.normalScale, in.normalScale, 1.0);
    n = normalize(t * local.x + b * local.y + g * local.z);
  }
  let dNormalX = dpdx(n);
  let dNormalY = dpdy(n);

  let albedo = in.colour * colourSample;
  if (albedo.a < params.x) {
    discard;
  }

  let v = safeNormalize(frame.eye.xyz - in.world);
  var roughness = in.material.x;
  if (in.layers.y >= 0) {
    roughness *= dataSample.g;
  }
  roughness = clamp(roughness, 0.04, 1.0);
  let a = roughness * roughness;
  let variance = min(0.3 * (dot(dNormalX, dNormalX) + dot(dNormalY, dNormalY)), 0.2);
  let rough = pow(min(a * a + variance, 1.0), 0.25);
  let alpha = rough * rough;
  let alpha2 = alpha * alpha;
  var metalness = in.material.y;
  if (in.layers.y >= 0) {
    metalness *= dataSample.b;
  }
  metalness = saturate(metalness);
  let f0 = mix(vec3f(0.04), albedo.rgb, metalness);
  let diffuse = albedo.rgb * (1.0 - metalness);
  let nv = max(dot(n, v), 1e-4);
  let r = reflect(-v, n);

  // Split-sum terms and the multiple-scattering gain.
  let terms = environmentTerms(rough, nv);
  let compensation = 1.0 + f0 * (1.0 / (terms.x + terms.y) - 1.0);

  // Lightmap.
  var lightmapped = false;
  var baked = vec3f(0.0);
  var marks = vec4f(0.0);
  if (in.lightmapUv.x >= 0.0) {
    let size = vec2f(textureDimensions(lightmap)) * vec2f(1.0, 0.5);
    let uv = clamp(in.lightmapUv, 0.5 / size, 1.0 - 0.5 / size);
    marks = textureLoad(lightmap, vec2i(floor(uv * size) + vec2f(0.0, size.y)), 0);
    if (marks.b > 0.5) {
      lightmapped = true;
      let texel = textureSampleLevel(lightmap, textureSampler, uv * vec2f(1.0, 0.5), 0.0);
      baked = texel.rgb * texel.a * surface.y;
    }
  }

  // Ambient and reflected environment.
  let flags = u32(surface.z);
  let holdsAmbient = lightmapped && (flags & 2u) != 0u;
  var hemisphere = mix(frame.ground.rgb, frame.sky.rgb, n.y * 0.5 + 0.5);
  var reflected = mix(frame.ground.rgb, frame.sky.rgb, r.y * 0.5 + 0.5);
  if (frame.environment.x > 0.0) {
    hemisphere = mix(hemisphere, sh(frame.irradiance, n), frame.environment.x);
    let sky = textureSampleLevel(environmentMap, environmentSampler, r,
                                 rough * frame.environment.y).rgb;
    reflected = mix(reflected, sky, frame.environment.x);
  }
  if ((flags & 1u) != 0u) {
    hemisphere = sh(draws[slot].probe, n);
  }
  if (surface.w > 0.0) {
    let local = select(hemisphere + baked, baked, holdsAmbient);
    reflected = probeReflection(u32(surface.w) - 1u, in.world, r, rough, n, local, reflected);
  }
  if (frame.reflect.x > 0.0 && !blended && rough < 0.65 && frame.occlusion.z > 0.0) {
    var ray = r;
    if (rough > 0.08) {
      let jitter = fract(vec2f(ign(pixel), fract(52.9829189 * fract(dot(pixel + 17.0,
                                                  vec2f(0.00583715, 0.06711056))))) +
                         turn() * vec2f(1.0, 0.618));
      let cosTheta = sqrt((1.0 - jitter.y) / (1.0 + (alpha2 - 1.0) * jitter.y));
      let sinTheta = sqrt(max(1.0 - cosTheta * cosTheta, 0.0));
      let phi = 2.0 * PI * jitter.x;
      let up = select(vec3f(0.0, 1.0, 0.0), vec3f(1.0, 0.0, 0.0), abs(n.y) > 0.99);
      let tx = normalize(cross(up, n));
      let ty = cross(n, tx);
      let h = tx * (sinTheta * cos(phi)) + ty * (sinTheta * sin(phi)) + n * cosTheta;
      ray = reflect(-v, h);
      if (dot(ray, g) <= 0.0) {
        ray = r;
      }
    }
    let hit = screenReflection(in.world, ray, rough, pixel);
    reflected = mix(reflected, hit.rgb, hit.a * frame.reflect.x);
  }
  if (holdsAmbient) {
    hemisphere = vec3f(0.0);
  }

  // Occlusion of the ambient light, screen-space and from the material.
  var ambient = vec3f(1.0);
  var reflectance = 1.0;
  var bounce = vec3f(0.0);
  let specularPower = exp2(-16.0 * alpha - 1.0);
  if (!blended && (frame.occlusion.x > 0.0 || frame.occlusion.y > 0.0)) {
    // The pixel's place on screen, whatever the size of the targets read there.
    let screen = clipToUv(frame.viewProjection * vec4f(in.world, 1.0));
    var visible = 1.0;
    if (frame.occlusion.x > 0.0) {
      visible = nearestFour(screen, in.distance, 0u).x;
    }
    let ca = 2.0404 * diffuse - 0.3324;
    let cb = -4.7951 * diffuse + 0.6417;
    let cc = 2.7552 * diffuse + 0.6903;
    ambient = max(vec3f(visible), ((visible * ca + cb) * visible + cc) * visible);
    if (frame.occlusion.y > 0.0) {
      let gathered = nearestFour(screen, in.distance, 1u);
      visible = min(visible, gathered.a);
      ambient = vec3f(visible);
      if (!holdsAmbient) {
        bounce = gathered.rgb * frame.occlusion.y / max(frame.eye.w, 1e-6);
      }
    }
    reflectance = saturate(pow(nv + visible, specularPower) - 1.0 + visible);
  }
  if (in.layers.y >= 0 && occlusionStrength > 0.0) {
    let held = mix(1.0, dataSample.r, saturate(occlusionStrength));
    ambient *= held;
    reflectance *= saturate(pow(nv + held, specularPower) - 1.0 + held);
  }
  let horizon = saturate(1.0 + 1.3 * dot(r, g));
  let specular = f0 * terms.x + terms.y;
  var colour = diffuse * (1.0 - specular) * (hemisphere * ambient + bounce) +
               specular * compensation * reflected * reflectance * horizon * horizon;

  // Direct light through the cluster's mask words.
  let count = min(select(u32(max(frame.sky.w, 0.0)), u32(max(frame.temporal.z, 0.0)),
                         lightmapped), 256u);
  let cluster = clusterStart(in.world);
  for (var w = 0u; w < clusterWords && 32u * w < count; w++) {
    var bits = clusters[cluster.x + w];
    let remaining = count - 32u * w;
    if (remaining < 32u) {
      bits &= (1u << remaining) - 1u;
    }
    while (bits != 0u) {
      let i = 32u * w + firstTrailingBit(bits);
      bits &= bits - 1u;
      let light = lights[i];
      let arrived = arrival(light, in.world);
      var energy = arrived.energy;
      if (all(energy == vec3f(0.0))) {
        continue;  // out of range or cone: nothing below adds light
      }
      let l = arrived.l;
      if (light.extent.w > 0.0) {
        let grazing = saturate(1.0 - nv);
        let grazing2 = grazing * grazing;
        colour += (diffuse + 0.15) * energy * light.extent.w * grazing2 * grazing2 *
                  saturate(-dot(v, l)) * tubeShare(light, in.world);
      }
      var cosine : f32;
      var tube = -1.0;
      if (isTube(light)) {
        tube = tubeCosine(light, in.world, n, arrived.point);
        cosine = tube;
      } else {
        let nl = dot(n, l);
        cosine = max(nl, 0.0);
        if (arrived.size > 1e-4) {
          cosine = sizedCosine(nl, arrived.size);
        }
      }
      if (cosine <= 0.0) {
        continue;
      }
      var masked = false;
      if (maskedShadows) {
        let entry = (frame.shadowSlots[i / 16u][(i / 4u) % 4u] >> (8u * (i % 4u))) & 255u;
        if (entry > 0u) {
          let channel = entry - 1u;
          let shade = textureLoad(shadowMask, vec2i(pixel), i32(channel / 4u), 0);
          energy *= shade[channel % 4u];
          masked = true;
        }
      } else {
        energy *= shadowLookup(light, in.world, g, plane, in.distance, pixel);
      }
      if (!masked && light.color.w > 0.0 && frame.occlusion.z > 0.0 && !blended) {
        var reach = light.color.w;
        if (light.direction.w != 0.0) {
          reach = min(reach, sqrt(arrived.d2));
        }
        energy *= contactShadow(in.world, l, reach, pixel);
      }
      let h = safeNormalize(l + v);
      let fresnelTerm = fresnel(f0, dot(v, h));
      let shine = highlight(light, in.world, n, v, r, nv, alpha2, f0, l, tube);
      colour += ((1.0 - fresnelTerm) * diffuse / PI * cosine + shine * compensation) * energy;
    }
  }

  // Baked light, and the highlights of the two baked lights that matter most here.
  if (lightmapped) {
    colour += (1.0 - f0) * diffuse * baked * mix(vec3f(1.0), ambient, frame.occlusion.w);
    for (var m = 0; m < 2; m++) {
      let number = u32(round(marks[m] * 255.0));
      let entry = frame.bakedLights[number / 4u][number % 4u];
      if (number == 0u || entry == 0u) {
        continue;
      }
      let light = lights[entry - 1u];
      let arrived = arrival(light, in.world);
      var tube = -1.0;
      if (isTube(light)) {
        tube = tubeCosine(light, in.world, n, arrived.point);
      }
      colour += highlight(light, in.world, n, v, r, nv, alpha2, f0, arrived.l, tube) *
                compensation * arrived.energy;
    }
  }

  var emission = in.emissive;
  if (in.layers.z >= 0) {
    emission *= emissiveSample.rgb;
  }
  colour += emission;
  let fogged = fogAmount(in.world);
  if (fogged > 0.0) {
    colour = mix(colour, skyColour(in.world - frame.eye.xyz), fogged);
  }
  colour = shown(colour * frame.eye.w);

  var alphaOut = select(1.0, albedo.a, blended);
  if (frame.temporal.y > 0.0 && !blended && params.x < 0.0) {
    // A reactive mask for temporal anti-aliasing: layers written this frame.
    let colourAlpha = select(1.0, colourSample.a, layerWritten(slot, in.layer));
    let emissiveAlpha = select(1.0, emissiveSample.a, layerWritten(slot, in.layers.z));
    alphaOut = min(colourAlpha, emissiveAlpha);
  }
  return vec4f(encoded(colour), alphaOut);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] glow, normals, motion

// Discards a cut texel of an alpha-tested draw (only those sample their colour layer).
fn cut(slot : u32, colour : vec4f, uv : vec2f, layer : i32, gradX : vec2f, gradY : vec2f) -> bool {
  let cutoff = draws[slot].params.x;
  if (cutoff < 0.0) {
    return false;
  }
  var a = colour.a;
  if (layer >= 0) {
    a *= textureSampleGrad(textures, textureSampler, uv, layer, gradX, gradY).a;
  }
  return a < cutoff;
}

@fragment fn glowFragment(in : Surface) -> @location(0) vec4f {
  let bias = exp2(frame.temporal.x);
  let gradX = dpdx(in.uv) * bias;
  let gradY = dpdy(in.uv) * bias;
  if (cut(in.slot, in.colour, in.uv, in.layer, gradX, gradY)) {
    discard;
  }
  var emission = in.emissive;
  if (in.layers.z >= 0) {
    emission *= textureSampleGrad(textures, textureSampler, in.uv, in.layers.z, gradX, gradY).rgb;
  }
  return vec4f(emission * (1.0 - fogAmount(in.world)) * frame.eye.w, 1.0);
}

@fragment fn normalFragment(in : Surface, @builtin(front_facing) front : bool) -> @location(0) vec4f {
  let bias = exp2(frame.temporal.x);
  if (cut(in.slot, in.colour, in.uv, in.layer, dpdx(in.uv) * bias, dpdy(in.uv) * bias)) {
    discard;
  }
  let n = safeNormalize(in.normal) * select(-1.0, 1.0, front);
  return vec4f(n, in.distance);
}

struct MotionOut {
  @location(0) surface : vec4f,
  @location(1) motion : vec2f,
}

@fragment fn motionFragment(in : Moving, @builtin(front_facing) front : bool) -> MotionOut {
  let bias = exp2(frame.temporal.x);
  if (cut(in.slot, in.colour, in.uv, in.layer, dpdx(in.uv) * bias, dpdy(in.uv) * bias)) {
    discard;
  }
  var out : MotionOut;
  out.surface = vec4f(safeNormalize(in.normal) * select(-1.0, 1.0, front), in.distance);
  out.motion = vec2f(4.0);  // off screen: the resolve takes no history
  if (in.previous.w > 1e-6 && in.current.w > 1e-6) {
    out.motion = (in.previous.xy / in.previous.w - in.current.xy / in.current.w) *
                 vec2f(0.5, -0.5);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] sky

struct SkyOut {
  @builtin(position) clip : vec4f,
  @location(0) ndc : vec2f,
}

// A full-screen triangle on the far plane.
@vertex fn skyVertex(@builtin(vertex_index) i : u32) -> SkyOut {
  let ndc = vec2f(f32((i * 2u) & 2u), f32(i & 2u)) * 2.0 - 1.0;
  var out : SkyOut;
  out.clip = vec4f(ndc, farDepth, 1.0);
  out.ndc = ndc;
  return out;
}

@fragment fn skyFragment(in : SkyOut) -> @location(0) vec4f {
  // The far point in homogeneous form: with an infinite far plane its w is 0 and xyz is still the
  // direction, so the difference is taken before dividing.
  let far = frame.inverseViewProjection * vec4f(in.ndc, farDepth, 1.0);
  let direction = far.xyz - frame.eye.xyz * far.w;
  let colour = skyColour(direction * select(1.0, -1.0, far.w < 0.0));
  return vec4f(encoded(shown(colour * frame.eye.w)), 1.0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] shadow mask

struct Screen {
  @builtin(position) clip : vec4f,
  @location(0) uv : vec2f,
  @location(1) @interpolate(flat) layer : u32,
}

fn screenTriangle(i : u32) -> Screen {
  let uv = vec2f(f32((i * 2u) & 2u), f32(i & 2u));
  var out : Screen;
  out.clip = vec4f(uv * vec2f(2.0, -2.0) + vec2f(-1.0, 1.0), 0.0, 1.0);
  out.uv = uv;
  out.layer = 0u;
  return out;
}

@vertex fn maskVertex(@builtin(vertex_index) i : u32,
                      @builtin(instance_index) layer : u32) -> Screen {
  var out = screenTriangle(i);
  out.layer = layer;
  return out;
}

// The world point under a full-resolution pixel, from the scene's depth.
fn unproject(uv : vec2f, depth : f32) -> vec3f {
  let h = frame.inverseViewProjection * vec4f(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  return h.xyz / h.w;
}

@fragment fn maskShadow(in : Screen) -> @location(0) vec4f {
  let pixel = vec2i(floor(in.clip.xy));
  let stored = textureLoad(surfaces, pixel, 0);
  if (stored.w <= 0.0) {
    return vec4f(1.0);
  }
  let size = vec2f(textureDimensions(volumeDepth));
  let world = unproject(in.clip.xy / size, textureLoad(volumeDepth, pixel, 0));
  let normal = safeNormalize(stored.xyz);
  var shade = vec4f(1.0);
  for (var c = 0u; c < 4u; c++) {
    let entry = frame.maskLights[in.layer][c];
    if (entry == 0u) {
      continue;
    }
    let light = lights[entry - 1u];
    let arrived = arrival(light, world);
    if (all(arrived.energy == vec3f(0.0))) {
      continue;
    }
    var value = shadowLookup(light, world, normal, normal, stored.w, in.clip.xy);
    if (light.color.w > 0.0 && frame.occlusion.z > 0.0) {
      var reach = light.color.w;
      if (light.direction.w != 0.0) {
        reach = min(reach, sqrt(arrived.d2));
      }
      value *= contactShadow(world, arrived.l, reach, in.clip.xy);
    }
    shade[c] = value;
  }
  return shade;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] haze volumes

@vertex fn volumeVertex(@builtin(vertex_index) i : u32) -> Screen {
  return screenTriangle(i);
}

// Haze density relative to the base: 1 below the base height, falling off above it.
fn hazeDensity(y : f32) -> f32 {
  let above = y - frame.haze.y;
  if (above <= 0.0) {
    return 1.0;
  }
  return exp(-frame.haze.z * above);
}

// The antiderivative of hazeDensity over height.
fn hazeIntegral(y : f32) -> f32 {
  let base = frame.haze.y;
  let falloff = frame.haze.z;
  let above = max(y - base, 0.0);
  if (falloff <= 1e-5) {
    return min(y, base) + above;
  }
  return min(y, base) + (1.0 - exp(-falloff * above)) / falloff;
}

// Optical depth from the eye along a ray climbing `climb` per metre, to t metres.
fn opticalDepthTo(climb : f32, t : f32) -> f32 {
  let y = frame.eye.y;
  if (abs(climb) < 1e-4) {
    return frame.haze.x * hazeDensity(y) * t;
  }
  return frame.haze.x * (hazeIntegral(y + climb * t) - hazeIntegral(y)) / climb;
}

// Less the part before the haze fades in; never negative.
fn opticalDepth(climb : f32, t : f32) -> f32 {
  let start = frame.volume.w + 0.5;
  return max(opticalDepthTo(climb, t) - opticalDepthTo(climb, min(t, start)), 0.0);
}

fn henyeyGreenstein(cosTheta : f32, g : f32) -> f32 {
  let base = max(1.0 + g * g - 2.0 * g * cosTheta, 1e-4);
  return (1.0 - g * g) / (4.0 * PI * pow(base, 1.5));
}

// The part of [from, to] along the ray that the light can reach.
fn lightSpan(light : Light, origin : vec3f, d : vec3f, low : f32, high : f32) -> vec2f {
  var span = vec2f(low, high);
  if (light.direction.w == 0.0) {
    return span;
  }
  let range = light.position.w;
  if (range > 0.0) {
    let radius = range + length(light.extent.xyz);
    let co = origin - light.position.xyz;
    let b = dot(co, d);
    let disc = b * b - (dot(co, co) - radius * radius);
    if (disc < 0.0) {
      return vec2f(1.0, 0.0);
    }
    let root = sqrt(disc);
    span = vec2f(max(span.x, -b - root), min(span.y, -b + root));
  }
  if (light.direction.w == 2.0 && !isTube(light) && light.cones.y > 0.01 && span.x < span.y) {
    // The outer cone, on the side the light shines into: test the pieces between the roots.
    let axis = light.direction.xyz;
    let cosine = light.cones.y;
    let co = origin - light.position.xyz;
    let dv = dot(d, axis);
    let cv = dot(co, axis);
    let qa = dv * dv - cosine * cosine;
    let qb = 2.0 * (dv * cv - cosine * cosine * dot(d, co));
    let qc = cv * cv - cosine * cosine * dot(co, co);
    var cuts = array<f32, 4>(span.x, span.y, span.y, span.y);
    var pieces = 1;
    let disc = qb * qb - 4.0 * qa * qc;
    if (abs(qa) > 1e-8 && disc >= 0.0) {
      let root = sqrt(disc);
      let t1 = (-qb - root) / (2.0 * qa);
      let t2 = (-qb + root) / (2.0 * qa);
      cuts = array<f32, 4>(span.x, clamp(min(t1, t2), span.x, span.y),
                           clamp(max(t1, t2), span.x, span.y), span.y);
      pieces = 3;
    }
    var inside = vec2f(1e30, -1e30);
    for (var k = 0; k < pieces; k++) {
      let a = cuts[k];
      let b = select(cuts[k + 1], span.y, pieces == 1);
      if (b <= a) {
        continue;
      }
      let x = origin + d * (0.5 * (a + b)) - light.position.xyz;
      if (dot(safeNormalize(x), axis) >= cosine) {
        inside = vec2f(min(inside.x, a), max(inside.y, b));
      }
    }
    span = inside;
  }
  return span;
}

// One filtered comparison for a haze sample (no normal offset).
fn hazeShadow(light : Light, x : vec3f, spotClip : vec4f) -> f32 {
  if (light.shadow.x < 0.0) {
    return 1.0;
  }
  let first = u32(light.shadow.x);
  var view = first;
  var q : vec4f;
  if (light.direction.w == 0.0) {
    let cascades = clamp(u32(light.shadow.y), 1u, 4u);
    let depth = (frame.viewProjection * vec4f(x, 1.0)).w;
    if (depth > frame.cascadeSplits[cascades - 1u]) {
      return 1.0;
    }
    var cascade = 0u;
    for (var k = 0u; k + 1u < cascades; k++) {
      if (depth > frame.cascadeSplits[k]) {
        cascade = k + 1u;
      }
    }
    view = first + cascade;
    q = project(view, x);
  } else if (light.direction.w == 1.0 || light.shadow.y == 6.0) {
    view = first + cubeFace(x - light.position.xyz);
    q = project(view, x);
  } else {
    q = spotClip;
  }
  if (q.w <= 0.0) {
    return 1.0;
  }
  let uv = clipToUv(q);
  let depth = q.z / q.w;
  if (any(uv < vec2f(0.0)) || any(uv > vec2f(1.0)) || depth < 0.0 || depth > 1.0) {
    return 1.0;
  }
  return textureSampleCompareLevel(shadowMaps, shadowSampler, uv, view, depth);
}

struct Marched {
  @location(0) light : vec4f,     // rgb light, a transmittance over the whole ray
  @location(1) distance : f32,    // the reach
}

// The ray through a full-resolution pixel: direction and reach to the scene.
fn viewRay(uv : vec2f, depth : f32) -> vec4f {
  let ndc = vec2f(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  let middle = frame.inverseViewProjection * vec4f(ndc, 0.5, 1.0);
  let direction = safeNormalize(middle.xyz / middle.w - frame.eye.xyz);
  let far = frame.inverseViewProjection * vec4f(ndc, depth, 1.0);
  var reach = 1e9;
  if (far.w > 1e-12) {
    reach = length(far.xyz / far.w - frame.eye.xyz);
  }
  return vec4f(direction, reach);
}

@fragment fn marchVolume(in : Screen) -> Marched {
  let size = vec2i(textureDimensions(volumeDepth));
  let at = clamp(vec2i(floor(in.uv * vec2f(size))), vec2i(0), size - 1);
  let ray = viewRay(in.uv, textureLoad(volumeDepth, at, 0));
  let d = ray.xyz;
  let eye = frame.eye.xyz;
  let total = min(ray.w, frame.volume.x);
  let begin = min(frame.volume.w, total);
  let steps = max(frame.volume.y, 1.0);
  let noise = fract(ign(in.clip.xy) + turn());
  let count = min(u32(max(frame.volume.z, 0.0)), 8u);
  var gathered = vec3f(0.0);
  for (var j = 0u; j < count; j++) {
    let light = lights[frame.volumeLights[j / 4u][j % 4u]];
    let span = lightSpan(light, eye, d, begin, total);
    if (span.y <= span.x) {
      continue;
    }
    let samples = clamp(ceil(steps * (span.y - span.x) / max(total - begin, 1e-3)),
                        min(4.0, steps), steps);
    let stride = (span.y - span.x) / samples;
    let t0 = exp(-opticalDepth(d.y, span.x));
    let t1 = exp(-opticalDepth(d.y, span.y));
    let spot = light.direction.w == 2.0 && light.shadow.y != 6.0 && light.shadow.x >= 0.0;
    var clip0 = vec4f(0.0);
    var clip1 = vec4f(0.0);
    if (spot) {
      clip0 = project(u32(light.shadow.x), eye + d * span.x);
      clip1 = project(u32(light.shadow.x), eye + d * span.y);
    }
    for (var i = 0.0; i < samples; i += 1.0) {
      let t = span.x + (noise + i) * stride;
      let x = eye + d * t;
      let density = frame.haze.x * min(hazeDensity(x.y), 1.0) *
                    smoothstep(frame.volume.w, frame.volume.w + 1.0, t);
      if (density <= 0.0) {
        continue;
      }
      let arrived = arrival(light, x);
      if (all(arrived.energy == vec3f(0.0))) {
        continue;
      }
      var soften = 1.0;
      if (light.direction.w != 0.0) {
        soften = arrived.d2 / (arrived.d2 + light.cones.z * light.cones.z + 0.04);
      }
      let along = (t - span.x) / max(span.y - span.x, 1e-6);
      let shadow = hazeShadow(light, x, mix(clip0, clip1, along));
      let transmittance = mix(t0, t1, along);
      let depth = density * stride;
      var fraction = 1.0 - exp(-depth);
      if (depth < 0.1) {
        fraction = depth * (1.0 - depth * (0.5 - depth / 6.0));
      }
      gathered += transmittance * arrived.energy * tubeShare(light, x) * soften * light.cones.w *
                  henyeyGreenstein(dot(d, arrived.l), frame.haze.w) * shadow * fraction;
    }
  }
  var out : Marched;
  out.light = vec4f(gathered * frame.eye.w, exp(-opticalDepth(d.y, total)));
  out.distance = ray.w;
  return out;
}

@fragment fn compositeVolume(in : Screen) -> @location(0) vec4f {
  let full = vec2i(textureDimensions(volumeDepth));
  let pixel = clamp(vec2i(floor(in.clip.xy)), vec2i(0), full - 1);
  let reach = viewRay(in.uv, textureLoad(volumeDepth, pixel, 0)).w;
  let size = vec2i(textureDimensions(volumeLight));
  let position = in.uv * vec2f(size) - 0.5;
  let base = floor(position);
  let f = position - base;
  var sum = vec4f(0.0);
  var total = 0.0;
  for (var k = 0; k < 4; k++) {
    let corner = vec2i(k & 1, k >> 1u);
    let at = clamp(vec2i(base) + corner, vec2i(0), size - 1);
    let bilinear = select(1.0 - f.x, f.x, corner.x == 1) * select(1.0 - f.y, f.y, corner.y == 1);
    let marched = textureLoad(volumeDistance, at, 0).x;
    let weight = (bilinear + 1e-3) / (1.0 + abs(marched - reach) / (0.02 * reach + 1e-3));
    sum += textureLoad(volumeLight, at, 0) * weight;
    total += weight;
  }
  return sum / total;  // blended as scene x transmittance + light
}
