#pragma once

// The machine's facts on Linux: /etc/machine-id, the firmware's maker and
// product from /sys/class/dmi/id, and the kernel release from uname(2).

#include <filesystem>

#include "zolve/identity/identity_sources.hpp"

namespace zolve::desktop_linux {

class LinuxIdentitySources final : public identity::IdentitySources {
  public:
    // `root` stands for "/" (tests give a folder of their own).
    explicit LinuxIdentitySources(std::filesystem::path root = "/") : root_(std::move(root)) {}

    std::optional<std::string> machine_id() override;
    std::optional<std::string> system_maker() override;
    std::optional<std::string> system_product() override;
    std::optional<std::string> kernel_release() override;

  private:
    std::optional<std::string> read(const char* relative) const;
    std::filesystem::path root_;
};

}  // namespace zolve::desktop_linux
