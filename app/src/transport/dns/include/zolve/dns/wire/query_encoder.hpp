#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zolve/base/result.hpp"
#include "zolve/dns/record_type.hpp"

namespace zolve::dns::wire {

// A standard recursive query (RD set) for one name of class IN. The name is
// fully qualified: it ends with "." (added when missing). Fails for an empty
// label or one over 63 bytes, or a name over 255 bytes on the wire.
Result<std::vector<std::uint8_t>> encode_query(std::uint16_t id, std::string_view name,
                                               RecordType type);

}  // namespace zolve::dns::wire
