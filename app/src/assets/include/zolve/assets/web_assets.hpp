#pragma once

#include "zolve/assets/embedded_table.hpp"

namespace zolve::assets {

// The front end's build output, packed into the program at build time
// (library zolve_web_assets).
const EmbeddedTable& web_assets();

}  // namespace zolve::assets
