// Decodes one mip level of a BC7 texture array into RGBA8. Stand-in until the texture path lands:
// it declares the entry point the model renderer builds.

@compute @workgroup_size(8, 8) fn unpack(@builtin(global_invocation_id) id : vec3u) {
}
