#!/usr/bin/env bash
# Runs the plug-in's tests under ThreadSanitizer: the change ring between the main thread's edits
# and the audio thread's drain, host automation racing with the sound state's readers, and the
# test host's own audio thread; the audio-to-editor feeds read beside the audio thread, and the
# preset browser's crawl beside a playing instance; the window link's list of windows and its
# taken-on ids with instances on several threads, and a requester thread beside a window; the
# assistant's window hooks from its ask thread into the tick. (The allocation counter is left out
# of this build: the sanitizer owns the allocator.)
set -euo pipefail
tree=tsan
targets=(plugin_test feeds_test quenz_clap link_window_test)
source "$(dirname "$0")/lib/tree.sh"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/out/plugin_test" \
  --gtest_filter='Sync.*:NoParamsHost.*:PluginTest.*:ActivePlugin.*:PresetDiscovery.Crawls*:PluginAssistant.*'
"$build/out/feeds_test"
"$build/out/link_window_test" \
  --gtest_filter='WindowSide.WindowsOnManyThreads*:WindowSide.ARequesterReads*'

