#pragma once
// The displays' tests read recorded canvases with the shared readers of tests/support/shapes.h.

#include "tests/support/shapes.h"

namespace displays_test {

using namespace quenz::test;

}  // namespace displays_test
