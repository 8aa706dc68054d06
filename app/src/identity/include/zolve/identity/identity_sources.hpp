#pragma once

// The machine's own facts that the identity is made from, as the system
// gives them (raw bytes, nothing trimmed or decoded): the platform layer
// reads them, compute_identity interprets them.

#include <optional>
#include <string>

namespace zolve::identity {

class IdentitySources {
  public:
    virtual ~IdentitySources() = default;

    // The machine's stable id; nothing when the system has none.
    virtual std::optional<std::string> machine_id() = 0;
    // The maker and the product name of the machine as its firmware reports
    // them; nothing when unreadable.
    virtual std::optional<std::string> system_maker() = 0;
    virtual std::optional<std::string> system_product() = 0;
    // The kernel's release text; nothing when the call fails.
    virtual std::optional<std::string> kernel_release() = 0;
};

}  // namespace zolve::identity
