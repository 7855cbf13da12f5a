// Prefilters the background sky into one mip of the environment cube: each mip holds the GGX lobe
// of one roughness around every direction (split-sum importance sampling with the view along the
// normal), as the model shader reads it. One invocation per texel and face (z the face).

struct Sky {
  zenith : vec4f,
  horizon : vec4f,  // w the sun halo's strength
  nadir : vec4f,
  sun : vec4f,      // xyz toward the sun, w 1 when there is one
  sunColor : vec4f,
  level : vec4f,    // roughness, size, samples, 0
}

@group(0) @binding(0) var<uniform> sky : Sky;
@group(0) @binding(1) var destination : texture_storage_2d_array<rgba16float, write>;

const PI = 3.14159265;

// The direction through (u, v) in [-1, 1]^2, measured from the face's top left, in the WebGPU
// face order +x, -x, +y, -y, +z, -z.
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

// The sky along d without the sun's disc: the horizon blended to the zenith above, to the nadir
// below, and the sun's halo.
fn skyColour(direction : vec3f) -> vec3f {
  let d = normalize(direction);
  var c = mix(sky.horizon.rgb, sky.zenith.rgb, pow(max(d.y, 0.0), 0.5));
  if (d.y < 0.0) {
    c = mix(sky.horizon.rgb, sky.nadir.rgb, smoothstep(0.0, 0.3, -d.y));
  }
  if (sky.sun.w > 0.0) {
    c += sky.sunColor.rgb * sky.horizon.w * pow(max(dot(d, sky.sun.xyz), 0.0), 16.0);
  }
  return c;
}

@compute @workgroup_size(8, 8) fn prefilter(@builtin(global_invocation_id) id : vec3u) {
  let size = u32(sky.level.y);
  if (id.x >= size || id.y >= size) {
    return;
  }
  let u = (f32(id.x) + 0.5) / f32(size) * 2.0 - 1.0;
  let v = (f32(id.y) + 0.5) / f32(size) * 2.0 - 1.0;
  let n = normalize(faceDirection(id.z, u, v));
  let samples = u32(sky.level.z);
  var colour : vec3f;
  if (samples <= 1u) {
    colour = skyColour(n);
  } else {
    let alpha = sky.level.x * sky.level.x;
    let alpha2 = alpha * alpha;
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
        sum += skyColour(l) * nl;
        weight += nl;
      }
    }
    colour = sum / max(weight, 1e-6);
  }
  textureStore(destination, id.xy, id.z, vec4f(colour, 1.0));
}
