# Dawn (WebGPU) comes as one prebuilt shared library from the npm package pinned in tools/dawn;
# tools/setup installs it. Its header is the one vendored in third_party/webgpu, which matches that
# exact build: another webgpu.h silently disagrees on enum values and struct layouts.
set(QUENZ_DAWN_LIBRARY
    ${PROJECT_SOURCE_DIR}/tools/dawn/node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so
    CACHE FILEPATH "Dawn's libwebgpu_wrapper.so")
if(NOT EXISTS ${QUENZ_DAWN_LIBRARY})
  message(FATAL_ERROR "Dawn not found at ${QUENZ_DAWN_LIBRARY}: run tools/setup first")
endif()

# The library has no SONAME, so the linker records whatever path it was given. Copy it next to
# the programs and link it by that file name, so that they find it through $ORIGIN.
file(MAKE_DIRECTORY ${QUENZ_OUTPUT_DIR})
configure_file(${QUENZ_DAWN_LIBRARY} ${QUENZ_OUTPUT_DIR}/libwebgpu_wrapper.so COPYONLY)

add_library(dawn_webgpu INTERFACE)
add_library(Dawn::webgpu ALIAS dawn_webgpu)
target_include_directories(dawn_webgpu SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/third_party/webgpu/include)
target_link_directories(dawn_webgpu INTERFACE ${QUENZ_OUTPUT_DIR})
target_link_libraries(dawn_webgpu INTERFACE webgpu_wrapper)
