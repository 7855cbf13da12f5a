// Reflection probes: "prefilter" writes one mip of a probe's cube in the reflection array, the GGX
// lobe of that mip's roughness gathered from the probe's own cube with filtered importance
// sampling (each sample reads the source mip whose texels match the sample's solid angle);
// "downsample" builds the source's mip chain, each texel the mean of the four above it.

struct Level {
  roughness : f32,
  size : f32,        // texels per side of the mip written
  samples : f32,
  sourceSize : f32,  // texels per side of the source cube's mip 0
}

@group(0) @binding(0) var<uniform> level : Level;
@group(0) @binding(1) var source : texture_cube<f32>;
@group(0) @binding(2) var sourceSampler : sampler;
@group(0) @binding(3) var destination : texture_storage_2d_array<rgba16float, write>;
@group(0) @binding(4) var larger : texture_2d_array<f32>;
@group(0) @binding(5) var smaller : texture_storage_2d_array<rgba16float, write>;

const PI = 3.14159265;

fn faceDirection(face : u32, u : f32, v : f32) -> vec3f {
  switch (face) {
    case 0u: { return vec3f(1.0, -v, -u); }
    case 1u: { return vec3f(-1.0, -v, u); }
    case 2u: { return vec3f(u, 1.0, v); }
    case 3u: { return vec3f(u, -1.0, -v); }
    case 4u: { return vec3f(u, -v, 1.0); }
    default: { return vec3f(-u, -v, -1.0); }
  }
}

@compute @workgroup_size(8, 8) fn prefilter(@builtin(global_invocation_id) id : vec3u) {
  let size = u32(level.size);
  if (id.x >= size || id.y >= size) {
    return;
  }
  let u = (f32(id.x) + 0.5) / f32(size) * 2.0 - 1.0;
  let v = (f32(id.y) + 0.5) / f32(size) * 2.0 - 1.0;
  let n = normalize(faceDirection(id.z, u, v));
  let samples = u32(level.samples);
  var colour : vec3f;
  if (samples <= 1u) {
    let lod = max(log2(level.sourceSize / level.size), 0.0);
    colour = textureSampleLevel(source, sourceSampler, n, lod).rgb;
  } else {
    let alpha = level.roughness * level.roughness;
    let alpha2 = alpha * alpha;
    let texel = 4.0 * PI / (6.0 * level.sourceSize * level.sourceSize);
    let up = select(vec3f(0.0, 1.0, 0.0), vec3f(1.0, 0.0, 0.0), abs(n.y) > 0.999);
    let t = normalize(cross(up, n));
    let b = cross(n, t);
    var sum = vec3f(0.0);
    var weight = 0.0;
    for (var i = 0u; i < samples; i++) {
      let xi = vec2f(f32(i) / f32(samples), f32(reverseBits(i)) * 2.3283064365386963e-10);
      let cosTheta = sqrt((1.0 - xi.y) / (1.0 + (alpha2 - 1.0) * xi.y));
      let sinTheta = sqrt(max(1.0 - cosTheta * cosTheta, 0.0));
      let phi = 2.0 * PI * xi.x;
      let h = t * (sinTheta * cos(phi)) + b * (sinTheta * sin(phi)) + n * cosTheta;
      let l = 2.0 * dot(n, h) * h - n;
      let nl = dot(n, l);
      if (nl > 0.0) {
        let q = cosTheta * cosTheta * (alpha2 - 1.0) + 1.0;
        let distribution = alpha2 / (PI * q * q);
        let solid = 1.0 / (f32(samples) * distribution / 4.0 + 1e-6);
        let lod = max(0.5 * log2(solid / texel) + 1.0, 0.0);
        sum += textureSampleLevel(source, sourceSampler, l, lod).rgb * nl;
        weight += nl;
      }
    }
    colour = sum / max(weight, 1e-6);
  }
  textureStore(destination, id.xy, id.z, vec4f(colour, 1.0));
}

@compute @workgroup_size(8, 8) fn downsample(@builtin(global_invocation_id) id : vec3u) {
  let size = textureDimensions(smaller);
  if (id.x >= size.x || id.y >= size.y) {
    return;
  }
  let at = vec2i(id.xy) * 2;
  let layer = i32(id.z);
  let sum = textureLoad(larger, at, layer, 0) + textureLoad(larger, at + vec2i(1, 0), layer, 0) +
            textureLoad(larger, at + vec2i(0, 1), layer, 0) +
            textureLoad(larger, at + vec2i(1, 1), layer, 0);
  textureStore(smaller, id.xy, id.z, vec4f(sum.rgb * 0.25, 1.0));
}
