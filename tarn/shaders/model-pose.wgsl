// Skins and morphs the parts a frame poses. Stand-in until the pose pass lands: it declares the
// entry point the model renderer builds and leaves the posed vertices as they are.

@compute @workgroup_size(64) fn pose(@builtin(global_invocation_id) id : vec3u) {
}
