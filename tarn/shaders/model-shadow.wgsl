// Shadow-map depth: positions only for opaque casters, and for alpha-masked casters the alpha
// that decides which texels cast. Drawn into one layer of the shadow-map array per view, with
// depth 0 near whatever the scene uses. Group 0 is the view, group 2 the model's material group.

@group(0) @binding(0) var<uniform> view : mat4x4f;
@group(2) @binding(0) var colourLayers : texture_2d_array<f32>;
@group(2) @binding(1) var colourSampler : sampler;

@vertex fn shadowDepth(@builtin(instance_index) instance : u32,
                       @builtin(vertex_index) vertex : u32,
                       @location(0) position : vec3f) -> @builtin(position) vec4f {
  return view * worldPosition(instances[instance], vertex, position);
}

struct Caster {
  @builtin(position) clip : vec4f,
  @location(0) alpha : f32,
  @location(1) uv : vec2f,
  @location(2) @interpolate(flat) layer : i32,
  @location(3) @interpolate(flat) slot : u32,
}

@vertex fn shadowVertex(@builtin(instance_index) instance : u32,
                        @builtin(vertex_index) vertex : u32,
                        @location(0) position : vec3f,
                        @location(2) colour : vec4f,
                        @location(3) emissive : vec4f,
                        @location(5) uv : vec2f) -> Caster {
  let slot = instances[instance];
  var out : Caster;
  out.clip = view * worldPosition(slot, vertex, position);
  out.alpha = colour.a * draws[slot].baseColor.a;
  out.uv = uv;
  let material = draws[slot].maps.x;
  out.layer = select(i32(round(emissive.w)), material, material >= 0);
  out.slot = slot;
  return out;
}

@fragment fn shadowMask(in : Caster) {
  let gradX = dpdx(in.uv);
  let gradY = dpdy(in.uv);
  var coverage = in.alpha;
  if (in.layer >= 0) {
    coverage *= textureSampleGrad(colourLayers, colourSampler, in.uv, in.layer, gradX, gradY).a;
  }
  if (coverage < draws[in.slot].params.x) {
    discard;
  }
}
