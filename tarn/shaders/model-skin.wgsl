// Declarations shared by the model shaders, compiled in front of model.wgsl and model-shadow.wgsl:
// the per-draw record, the instance list, the posed vertices (group 1 of every model pipeline),
// octahedral normal decoding and where a vertex is, this frame and the last.

// One drawn part of one instance (480 bytes).
struct Draw {
  model : mat4x4f,
  normal0 : vec4f,
  normal1 : vec4f,
  normal2 : vec4f,
  params : vec4f,      // x alpha cutoff (-1 none), y > 0 blended, z first joint, w skinned
  surface : vec4f,     // x > 0 surface stream, y lightmap range, z probe flags, w reflection + 1
  morph : vec4u,       // first weight, targets, first delta - first vertex, vertex count
  written : array<vec4u, 2>,  // a bit per texture layer written this frame
  baseColor : vec4f,
  emissive : vec4f,
  pbr : vec4f,         // roughness, metalness, normal scale, occlusion strength
  maps : vec4i,        // base colour, normal, metallic-roughness, emissive layers; -1 none
  previous : mat4x4f,  // the model matrix last frame
  posed : vec4u,       // x first posed vertex + 1 (0: not posed), y the part's first vertex
  probe : array<vec4f, 9>,
}

// One posed vertex (64 bytes), written by the pose pass.
struct Posed {
  position : vec4f,
  normal : vec4f,
  tangent : vec4f,
  previous : vec4f,
}

@group(1) @binding(0) var<storage, read> draws : array<Draw>;
@group(1) @binding(1) var<storage, read> instances : array<u32>;
@group(1) @binding(2) var<storage, read> posed : array<Posed>;

// Decodes a unit normal stored as an octahedral map in [-1, 1]^2.
fn octDecode(e : vec2f) -> vec3f {
  var n = vec3f(e, 1.0 - abs(e.x) - abs(e.y));
  let fold = max(-n.z, 0.0);
  n.x -= select(-fold, fold, n.x >= 0.0);
  n.y -= select(-fold, fold, n.y >= 0.0);
  return normalize(n);
}

// The posed vertex of draw `slot` for model vertex `vertex`.
fn posedVertex(slot : u32, vertex : u32) -> Posed {
  return posed[draws[slot].posed.x - 1u + vertex - draws[slot].posed.y];
}

fn isPosed(slot : u32) -> bool {
  return draws[slot].posed.x > 0u;
}

// Where model vertex `vertex` at `position` is in the world this frame.
fn worldPosition(slot : u32, vertex : u32, position : vec3f) -> vec4f {
  if (isPosed(slot)) {
    return vec4f(posedVertex(slot, vertex).position.xyz, 1.0);
  }
  return draws[slot].model * vec4f(position, 1.0);
}

// Where it was last frame.
fn previousPosition(slot : u32, vertex : u32, position : vec3f) -> vec4f {
  if (isPosed(slot)) {
    return vec4f(posedVertex(slot, vertex).previous.xyz, 1.0);
  }
  return draws[slot].previous * vec4f(position, 1.0);
}
