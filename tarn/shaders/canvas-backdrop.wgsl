// The blurred mip chain behind the canvas's backdrop shapes: each level is the level above halved
// with a 13-tap filter (weights sum to 1), drawn by one triangle that covers the target.

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;

struct Vary {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
}

@vertex
fn backdropVertex(@builtin(vertex_index) index: u32) -> Vary {
  let p = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
  var out: Vary;
  out.position = vec4f(2.0 * p - 1.0, 0.0, 1.0);
  out.uv = vec2f(p.x, 1.0 - p.y);
  return out;
}

@fragment
fn backdropDownsample(v: Vary) -> @location(0) vec4f {
  let texel = 1.0 / vec2f(textureDimensions(source, 0));
  var sum = 0.125 * textureSampleLevel(source, sourceSampler, v.uv, 0.0);
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      if (x == 0 && y == 0) { continue; }
      let w = select(0.03125, 0.0625, x == 0 || y == 0);
      sum += w * textureSampleLevel(source, sourceSampler, v.uv + vec2f(f32(x), f32(y)) * 2.0 * texel,
                                    0.0);
    }
  }
  for (var i = 0; i < 4; i++) {
    let corner = vec2f(select(-1.0, 1.0, (i & 1) != 0), select(-1.0, 1.0, (i & 2) != 0));
    sum += 0.125 * textureSampleLevel(source, sourceSampler, v.uv + corner * texel, 0.0);
  }
  return sum;
}
