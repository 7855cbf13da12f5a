// Shadow-map depth. Stand-in until the model renderer lands: positions only.

@vertex fn shadowVertex(@location(0) position : vec3f) -> @builtin(position) vec4f {
  return vec4f(position, 1.0);
}

@fragment fn shadowDepth() {}
