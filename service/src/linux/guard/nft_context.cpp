#include "zolve/service/linux/guard/nft_context.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace zolve::platform_linux {

namespace {

std::string first_error_line(const char* buffer) {
    std::string_view text = buffer == nullptr ? std::string_view{} : std::string_view{buffer};
    text = text.substr(0, text.find('\n'));
    constexpr std::string_view prefix = "Error: ";
    if (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// libnftables reports a refusal of the kernel only as text ("Could not process
// rule: Operation not permitted"), and leaves errno unreliable (EAGAIN from its
// own reads), so the code is the errno whose system message ends the line.
int errno_of_message(std::string_view message) {
    for (int error = 1; error < 256; ++error) {
        const char* description = strerrordesc_np(error);
        if (description != nullptr && message.ends_with(description)) {
            return error;
        }
    }
    return 0;
}

bool is_netfilter_socket(int fd) {
    int domain = 0;
    int protocol = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) {
        return false;
    }
    length = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
           protocol == NETLINK_NETFILTER;
}

// The open netfilter sockets by descriptor and inode: the inode tells a new
// socket from an old one under a reused descriptor number.
std::set<std::pair<int, ino_t>> netfilter_sockets() {
    std::set<std::pair<int, ino_t>> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat status {};
        if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && is_netfilter_socket(fd)) {
            sockets.emplace(fd, status.st_ino);
        }
    }
    return sockets;
}

// libnftables opens its socket in nft_ctx_new without close-on-exec and does
// not hand it out. A child that inherited it would keep the owned table alive
// after the service has gone, so mark the netfilter sockets that appeared.
// Marking another thread's new netfilter socket as well does no harm.
void close_new_netfilter_sockets_on_exec(const std::set<std::pair<int, ino_t>>& before) {
    for (const auto& socket : netfilter_sockets()) {
        if (!before.contains(socket)) {
            fcntl(socket.first, F_SETFD, fcntl(socket.first, F_GETFD) | FD_CLOEXEC);
        }
    }
}

}  // namespace

std::string leak_guard_failure(std::string_view label, std::string_view message,
                               std::uint32_t code) {
    return fmt::format("{} failed: {} (0x{:08X})", label, message, code);
}

void NftContext::Free::operator()(nft_ctx* context) const {
    nft_ctx_free(context);
}

Result<NftContext> NftContext::open() {
    const auto before = netfilter_sockets();
    errno = 0;
    nft_ctx* raw = nft_ctx_new(NFT_CTX_DEFAULT);
    if (raw == nullptr) {
        const int error = errno == 0 ? ENOMEM : errno;
        return fail(leak_guard_failure("nft_ctx_new", std::strerror(error),
                                       static_cast<std::uint32_t>(error)));
    }
    NftContext context(raw);
    close_new_netfilter_sockets_on_exec(before);
    if (nft_ctx_buffer_output(raw) != 0) {
        return fail(leak_guard_failure("nft_ctx_buffer_output", std::strerror(ENOMEM), ENOMEM));
    }
    if (nft_ctx_buffer_error(raw) != 0) {
        return fail(leak_guard_failure("nft_ctx_buffer_error", std::strerror(ENOMEM), ENOMEM));
    }
    return context;
}

Result<void> NftContext::run(std::string_view commands) {
    const std::string text(commands);
    const int status = nft_run_cmd_from_buffer(context_.get(), text.c_str());
    // Reading a buffer also empties it for the next batch.
    nft_ctx_get_output_buffer(context_.get());
    std::string message = first_error_line(nft_ctx_get_error_buffer(context_.get()));
    if (status == 0) {
        return ok();
    }
    const int kernel_error = errno_of_message(message);
    const int code = kernel_error == 0 ? EINVAL : kernel_error;
    if (message.empty()) {
        message = std::strerror(code);
    }
    return fail(
        leak_guard_failure("nft_run_cmd_from_buffer", message, static_cast<std::uint32_t>(code)));
}

}  // namespace zolve::platform_linux
