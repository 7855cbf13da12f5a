// Decodes one mip level of a BC7 texture array into RGBA8: invocation (x, y, z) copies texel
// (x, y) of layer z. The BC7 view has the texture's own format, so the texels decode without an
// sRGB conversion and store back exactly.

@group(0) @binding(0) var packed : texture_2d_array<f32>;
@group(0) @binding(1) var unpacked : texture_storage_2d_array<rgba8unorm, write>;

@compute @workgroup_size(8, 8, 1) fn unpack(@builtin(global_invocation_id) id : vec3u) {
  let size = textureDimensions(unpacked);
  if (id.x >= size.x || id.y >= size.y) {
    return;
  }
  let at = vec2i(id.xy);
  textureStore(unpacked, at, i32(id.z), textureLoad(packed, at, i32(id.z), 0));
}
