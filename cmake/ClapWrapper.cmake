# The CLAP-to-VST3 wrapper and the VST 3 SDK, both vendored in third_party/ unchanged. Nothing
# here downloads anything: the wrapper takes the `clap` target above as its CLAP SDK and the
# vendored SDK through VST3_SDK_ROOT. Its targets are built only when a plug-in target asks.
set(VST3_SDK_ROOT ${PROJECT_SOURCE_DIR}/third_party/vst3sdk)
add_subdirectory(third_party/clap-wrapper EXCLUDE_FROM_ALL)

# The wrapper builds its own sources with -Werror. With SDK 3.8 two warnings stay: its calls to the
# now deprecated VST3::StringConvert::convert, and one -Wextra warning in base/source/fstring.h.
target_compile_options(clap-wrapper-compile-options INTERFACE
  -Wno-error=deprecated-declarations -Wno-error=extra)

# Our VST3 always carries the CLAP code inside itself: the wrapper takes `clap_entry` by direct
# reference. Otherwise it looks the symbol up by name through dlopen of its own file, which can
# find another module's `clap_entry` first, and whose dlclose at process exit unmaps the module
# while its static destructor is still running (a crash after the host is done).
target_compile_definitions(clap-wrapper-shared-detail PRIVATE STATICALLY_LINKED_CLAP_ENTRY=1)
