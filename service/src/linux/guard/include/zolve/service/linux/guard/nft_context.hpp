#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

struct nft_ctx;

namespace zolve::platform_linux {

// "label failed: message (0x0000000C)": the leak guard's failure text, with
// the code as eight upper-case hexadecimal digits.
std::string leak_guard_failure(std::string_view label, std::string_view message,
                               std::uint32_t code);

// One libnftables context and the one netlink socket it keeps: tables made
// with `flags owner` through it live exactly as long as it does.
// Not thread-safe. The socket is made close-on-exec.
class NftContext {
  public:
    // `after_socket_check`, when given, runs between the socket check and
    // libnftables' own socket: where a descriptor taken by another thread
    // makes libnftables end the process. Tests take it there.
    static Result<NftContext> open(void (*after_socket_check)() = nullptr);

    // Runs `commands` as one batch (one transaction).
    // Failure: "nft_run_cmd_from_buffer failed: " nft's first error line
    // without its "Error: " prefix, and the code: the errno of the kernel's
    // refusal that the line names (EPERM, ENOENT, ...), or EINVAL when nft
    // refused the text itself.
    Result<void> run(std::string_view commands);

  private:
    struct Free {
        void operator()(nft_ctx* context) const;
    };
    explicit NftContext(nft_ctx* context) : context_(context) {}

    std::unique_ptr<nft_ctx, Free> context_;
};

}  // namespace zolve::platform_linux
