// The next mip of a painted texture layer. Stand-in until the texture path lands: it declares the
// entry point and the two overridable constants the model renderer builds it with.

override colour : bool = false;
override coverage : bool = false;

@compute @workgroup_size(8, 8) fn halve(@builtin(global_invocation_id) id : vec3u) {
  if (colour && coverage && id.x > 0xFFFFFFF0u) {
    return;
  }
}
