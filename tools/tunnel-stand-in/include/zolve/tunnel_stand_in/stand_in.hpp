#pragma once

// The program: `hev-socks5-tunnel <hev.yml> [fault switch ...]`.
//
// Exit status: 0 after SIGTERM or SIGINT, 1 when hev.yml, the fault switches
// or the adapter fail and when exit-after ends it, 2 for a missing path. The
// adapter closes with the program on every way out, a kill included.

namespace zolve::tunnel_stand_in {

[[noreturn]] void run_stand_in(int argc, char** argv);

}  // namespace zolve::tunnel_stand_in
