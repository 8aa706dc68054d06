#pragma once

#include "zolve/assets/embedded_table.hpp"

namespace zolve::assets {

// The small sample build of tools/fixtures/dist-sample, packed the same way as
// the real front end (library zolve_fixture_assets, for tests).
const EmbeddedTable& fixture_assets();

}  // namespace zolve::assets
