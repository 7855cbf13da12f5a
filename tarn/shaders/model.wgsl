// The model surface shader. Stand-in until the model renderer lands: a full-screen triangle shaded
// with one flat colour, enough to build a pipeline from the registry and check it on screen.

@vertex fn vertexMain(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}

@fragment fn fragmentMain() -> @location(0) vec4f {
  return vec4f(octDecode(vec2f(0.0, 0.0)) * 0.5, 1.0);
}
