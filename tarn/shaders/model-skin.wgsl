// Declarations shared by the model shaders; compiled in front of model.wgsl and model-shadow.wgsl.
// Stand-in until the model renderer lands: only the octahedral normal decoding so far.

// Decodes a unit normal stored as an octahedral map in [-1, 1]^2.
fn octDecode(e : vec2f) -> vec3f {
  var n = vec3f(e, 1.0 - abs(e.x) - abs(e.y));
  let t = max(-n.z, 0.0);
  n.x += select(t, -t, n.x >= 0.0);
  n.y += select(t, -t, n.y >= 0.0);
  return normalize(n);
}
