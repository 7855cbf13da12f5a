#!/usr/bin/env bash
# Runs the text tests under clang's UndefinedBehaviorSanitizer: glyph boxes, raster rows and cells,
# atlas page rows and cluster offsets are integers made from font coordinates and caller-given
# sizes. Shares the canvas check's build folder (same flags), so tarn_ui is built once.
set -euo pipefail
tree=asan
targets=(text_test)
source "$(dirname "$0")/lib/tree.sh"
# The build has AddressSanitizer too; this check looks for undefined behaviour, not leaks.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
# The test program interposes hb_shape and counts allocations; both work under the sanitizer.
"$build/out/text_test" --gtest_brief=1
echo "text ubsan (clang): clean"
