// The next mip of one painted texture layer: each texel of `smaller` averages the 2 x 2 texels of
// `larger` above it (clamped to its last texel). With `colour` red, green and blue are averaged in
// linear light; with `coverage` as well, colour is weighted by alpha, so that clear texels lend
// no colour to their neighbours, and falls back to the plain mean where all four are clear.

override colour : bool = false;
override coverage : bool = false;

@group(0) @binding(0) var larger : texture_2d_array<f32>;
@group(0) @binding(1) var smaller : texture_storage_2d_array<rgba8unorm, write>;

fn toLinear(c : vec3f) -> vec3f {
  return select(pow((c + 0.055) / 1.055, vec3f(2.4)), c / 12.92, c <= vec3f(0.04045));
}

fn toSrgb(c : vec3f) -> vec3f {
  return select(1.055 * pow(c, vec3f(1.0 / 2.4)) - 0.055, 12.92 * c, c <= vec3f(0.0031308));
}

@compute @workgroup_size(8, 8, 1) fn halve(@builtin(global_invocation_id) id : vec3u) {
  let size = textureDimensions(smaller);
  if (id.x >= size.x || id.y >= size.y) {
    return;
  }
  let last = vec2i(textureDimensions(larger)) - 1;
  var plain = vec3f(0.0);
  var sum = vec4f(0.0);
  for (var k = 0; k < 4; k++) {
    let at = min(vec2i(id.xy) * 2 + vec2i(k & 1, k >> 1), last);
    var texel = textureLoad(larger, at, 0, 0);
    if (colour) {
      texel = vec4f(toLinear(texel.rgb), texel.a);
    }
    plain += texel.rgb;
    if (coverage) {
      sum += vec4f(texel.rgb * texel.a, texel.a);
    } else {
      sum += texel;
    }
  }
  plain *= 0.25;
  sum *= 0.25;
  var result = sum;
  if (coverage) {
    result = vec4f(select(plain, sum.rgb / sum.a, sum.a > 0.0), sum.a);
  }
  if (colour) {
    result = vec4f(toSrgb(result.rgb), result.a);
  }
  textureStore(smaller, vec2i(id.xy), 0, result);
}
