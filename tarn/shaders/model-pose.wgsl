// Poses the skinned and morphed parts of a frame once, before any pass draws them: one dispatch
// per job, one invocation per vertex of the part's used range. Morph targets are blended, the
// vertex is skinned with its joint matrices (or placed with the part's world matrix), its normal
// and tangent turned, and where it was last frame is computed from last frame's joints and
// weights (the second halves of their buffers) when the renderer keeps them.

struct Job {
  model : mat4x4f,     // world matrix, used when the part has no skin
  normal0 : vec4f,     // columns of its normal matrix
  normal1 : vec4f,
  normal2 : vec4f,
  previous : mat4x4f,  // its world matrix last frame
  span : vec4u,        // first vertex, vertex count, first posed vertex, first joint + 1 (0: none)
  morph : vec4u,       // first weight, targets, first delta - first vertex, vertex count
  flags : vec4u,       // bit 0 surface vertices (tangents), bit 1 last frame's joints present
}

struct Posed {
  position : vec4f,  // world, w 1
  normal : vec4f,    // w 0, not normalised
  tangent : vec4f,   // w handedness
  previous : vec4f,  // world position last frame, w 1
}

@group(0) @binding(0) var<uniform> job : Job;
@group(0) @binding(1) var<storage, read_write> posed : array<Posed>;
@group(0) @binding(2) var<storage, read> joints : array<mat4x4f>;  // this frame's, then last's
@group(0) @binding(3) var<storage, read> weights : array<f32>;     // this frame's, then last's
@group(1) @binding(0) var<storage, read> positions : array<f32>;    // three a vertex
@group(1) @binding(1) var<storage, read> attributes : array<u32>;   // eight a vertex
@group(1) @binding(2) var<storage, read> skins : array<u32>;        // six a vertex
@group(1) @binding(3) var<storage, read> surfaces : array<f32>;     // eight a vertex
@group(1) @binding(4) var<storage, read> deltas : array<f32>;       // six per target and vertex

// The rest normal from the octahedral pair in the first attribute word (low half first).
fn restNormal(word : u32) -> vec3f {
  let e = unpack2x16snorm(word);
  var d = vec3f(e, 1.0 - abs(e.x) - abs(e.y));
  let f = max(-d.z, 0.0);
  d.x += select(f, -f, d.x >= 0.0);
  d.y += select(f, -f, d.y >= 0.0);
  return normalize(d);
}

// The blend of vertex v's joint matrices from the half of the joint list that starts at
// `start`. Slots of weight 0 are passed over: they may name joints beyond the skin's own, whose
// matrices are another skin's or nothing, and 0 x a non-finite matrix would still be NaN.
fn skinning(v : u32, start : u32) -> mat4x4f {
  let at = v * 6u;
  let slots = vec4u(skins[at] & 0xFFFFu, skins[at] >> 16u, skins[at + 1u] & 0xFFFFu,
                    skins[at + 1u] >> 16u);
  let first = job.span.w - 1u + start;
  var m = mat4x4f(vec4f(0.0), vec4f(0.0), vec4f(0.0), vec4f(0.0));
  for (var k = 0u; k < 4u; k++) {
    let w = bitcast<f32>(skins[at + 2u + k]);
    if (w != 0.0) {
      m += joints[first + slots[k]] * w;
    }
  }
  return m;
}

@compute @workgroup_size(64) fn pose(@builtin(global_invocation_id) id : vec3u) {
  let g = id.x;
  if (g >= job.span.y) {
    return;
  }
  let v = job.span.x + g;
  let moving = (job.flags.x & 2u) != 0u;

  var p = vec3f(positions[v * 3u], positions[v * 3u + 1u], positions[v * 3u + 2u]);
  let r = restNormal(attributes[v * 8u]);
  var n = r;
  var q = p;

  // Morph targets whose weight is 0 in both frames are passed over.
  let lastFrame = arrayLength(&weights) / 2u;
  for (var t = 0u; t < job.morph.y; t++) {
    let w = weights[job.morph.x + t];
    var prior = w;
    if (moving) {
      prior = weights[lastFrame + job.morph.x + t];
    }
    if (w != 0.0 || prior != 0.0) {
      let at = (job.morph.z + t * job.morph.w + v) * 6u;
      let dp = vec3f(deltas[at], deltas[at + 1u], deltas[at + 2u]);
      let dn = vec3f(deltas[at + 3u], deltas[at + 4u], deltas[at + 5u]);
      p += w * dp;
      q += prior * dp;
      n += w * dn;
    }
  }

  // The tangent turns with the morphed normal by the least rotation taking the rest normal there.
  var tangent = vec4f(1.0, 0.0, 0.0, 1.0);
  if ((job.flags.x & 1u) != 0u) {
    tangent = vec4f(surfaces[v * 8u], surfaces[v * 8u + 1u], surfaces[v * 8u + 2u],
                    surfaces[v * 8u + 3u]);
  }
  if (job.morph.y > 0u && dot(n, n) > 1e-12) {
    let m = normalize(n);
    let k = cross(r, m);
    let c = dot(r, m);
    if (c > -0.999) {
      let t = tangent.xyz;
      tangent = vec4f(t * c + cross(k, t) + k * (dot(k, t) / (1.0 + c)), tangent.w);
    }
  }

  var place = job.model;
  var before = job.previous;
  var normals = mat3x3f(job.normal0.xyz, job.normal1.xyz, job.normal2.xyz);
  if (job.span.w > 0u) {
    place = skinning(v, 0u);
    before = place;
    if (moving) {
      before = skinning(v, arrayLength(&joints) / 2u);
    }
    let x = place[0].xyz;
    let y = place[1].xyz;
    let z = place[2].xyz;
    let det = dot(x, cross(y, z));
    normals = mat3x3f(vec3f(1.0, 0.0, 0.0), vec3f(0.0, 1.0, 0.0), vec3f(0.0, 0.0, 1.0));
    if (abs(det) >= 1e-12) {
      normals = mat3x3f(cross(y, z), cross(z, x), cross(x, y)) * (1.0 / det);
    }
  }
  let upper = mat3x3f(place[0].xyz, place[1].xyz, place[2].xyz);
  let handed = select(1.0, -1.0, determinant(upper) < 0.0);

  var out : Posed;
  out.position = vec4f((place * vec4f(p, 1.0)).xyz, 1.0);
  out.normal = vec4f(normals * n, 0.0);
  out.tangent = vec4f((place * vec4f(tangent.xyz, 0.0)).xyz, tangent.w * handed);
  out.previous = vec4f((before * vec4f(q, 1.0)).xyz, 1.0);
  posed[job.span.z + g] = out;
}
