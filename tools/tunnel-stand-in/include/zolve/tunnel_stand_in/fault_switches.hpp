#pragma once

// The faults a test can ask of the stand-in, since the service passes it only
// the path of hev.yml: from the file `tunnel-stand-in.faults` beside the
// executable (one switch per line, '#' comments), and from the words after
// the path on the command line. The switches are
//   no-adapter        never create the adapter, keep running
//   adapter-down      create the adapter but never bring it up
//   carry-nothing     bring the adapter up and drop every packet
//   exit-after <ms>   exit with status 1 after that many milliseconds
// each also accepted with a leading "--".

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::tunnel_stand_in {

inline constexpr std::string_view kFaultFileName = "tunnel-stand-in.faults";

struct FaultSwitches {
    bool no_adapter = false;
    bool adapter_down = false;
    bool carry_nothing = false;
    std::optional<std::chrono::milliseconds> exit_after;

    friend bool operator==(const FaultSwitches&, const FaultSwitches&) = default;
};

// Adds the switches of a fault file's text to `switches`.
Result<void> add_fault_lines(std::string_view text, FaultSwitches& switches);

// Adds the switches of command-line words to `switches`.
Result<void> add_fault_words(std::span<const std::string_view> words, FaultSwitches& switches);

}  // namespace zolve::tunnel_stand_in
