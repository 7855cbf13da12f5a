#!/usr/bin/env bash
# Runs the editor window's tests under AddressSanitizer and UndefinedBehaviorSanitizer: twenty rounds
# of two editors opened, hidden and closed both ways, in-process and from the built quenz.clap,
# with the window's X connection, descriptors, surface hand-over and kept device; and the window's
# input, clipboard (parts of a large text, a silent owner), camera-off triggers, links and file
# dialog on the X server. Dawn and the
# Vulkan driver are not instrumented; their own allocations at exit are not ours to report, so leak
# checking is off. Builds only these tests, in the sanitizer build folder that the checks of its kind share, beside the main build.
# Runs long: four to five minutes on two cores.
set -euo pipefail
tree=asan
targets=(gui_test gui_module_test quenz_clap x11_view_test)
source "$(dirname "$0")/lib/tree.sh"
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
"$build/out/gui_test" --gtest_brief=1 \
  --gtest_filter='EditorLifecycle.*:EditorTest.*Reopened*:EditorTest.*Pending*:EditorTest.*Destroyed*:Hosts/*'
"$build/out/gui_module_test" --gtest_brief=1 --gtest_filter='-*OutsideHostsSequence*'
"$build/out/x11_view_test" --gtest_brief=1
echo "gui asan: clean"
