#include "zolve/service/linux/guard/nft_context.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

namespace {

std::string first_error_line(const char* buffer) {
    std::string_view text = buffer == nullptr ? std::string_view{} : std::string_view{buffer};
    text = text.substr(0, text.find('\n'));
    constexpr std::string_view kErrorPrefix = "Error: ";
    if (text.starts_with(kErrorPrefix)) {
        text.remove_prefix(kErrorPrefix.size());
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

using SocketSet = std::set<std::pair<int, ino_t>>;

// The open netfilter sockets by descriptor and inode: the inode tells a new
// socket from an old one under a reused descriptor number. Fails when the
// descriptors cannot be listed (the listing needs one of its own).
Result<SocketSet> netfilter_sockets() {
    SocketSet sockets;
    std::error_code error;
    std::filesystem::directory_iterator listing("/proc/self/fd", error);
    if (error) {
        return fail(leak_guard_failure("opendir (/proc/self/fd)", error.message(),
                                       static_cast<std::uint32_t>(error.value())));
    }
    for (const auto& entry : listing) {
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
Result<void> close_new_netfilter_sockets_on_exec(const SocketSet& before) {
    auto after = netfilter_sockets();
    if (!after) {
        return std::unexpected(after.error());
    }
    for (const auto& socket : *after) {
        if (!before.contains(socket)) {
            fcntl(socket.first, F_SETFD, fcntl(socket.first, F_GETFD) | FD_CLOEXEC);
        }
    }
    return ok();
}

// libnftables ends the whole process with exit() when it cannot open its
// netlink socket, which would leave the routes of a connection in place. So
// one is made first: a failure here (descriptors exhausted, no memory) is an
// error of ours. The socket is given back just before libnftables asks for
// one, so only a descriptor taken by another thread in between can still
// make it fail.
Result<void> check_netfilter_socket() {
    const int probe = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (probe < 0) {
        const int error = errno;
        return fail(leak_guard_failure("socket (NETLINK_NETFILTER)", std::strerror(error),
                                       static_cast<std::uint32_t>(error)));
    }
    close(probe);
    return ok();
}

// Set while nft_ctx_new runs. The socket check above leaves a moment in
// which another thread can take the last descriptor, and libnftables then
// ends the process with exit(3) and a message of its own. The context is
// made at the service's start, so such an exit is turned into the service's
// failure at start: its text on standard error and exit code 1.
std::atomic<bool> opening_context = false;

void fail_start_instead_of_exiting() {
    if (!opening_context.load()) {
        return;
    }
    const int error = errno == 0 ? EMFILE : errno;
    // As build_service and the program's entry would report it.
    const std::string text =
        "cannot start the leak guard: " +
        leak_guard_failure("nft_ctx_new", std::strerror(error), static_cast<std::uint32_t>(error));
    service::log::log_fmt("error: {}", text);
    std::fprintf(stderr, "zolve-service: %s\n", text.c_str());
    std::_Exit(1);
}

// Exit handlers run in the reverse order of their registration: registered
// just before the first context, this one runs before the handlers of all
// that was made earlier, while the service's other threads still run.
void turn_exit_into_start_failure() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(fail_start_instead_of_exiting); });
}

}  // namespace

std::string leak_guard_failure(std::string_view label, std::string_view message,
                               std::uint32_t code) {
    return fmt::format("{} failed: {} (0x{:08X})", label, message, code);
}

void NftContext::Free::operator()(nft_ctx* context) const {
    nft_ctx_free(context);
}

Result<NftContext> NftContext::open(void (*after_socket_check)()) {
    // Listing the open sockets needs a descriptor too: check after it.
    const auto before = netfilter_sockets();
    if (!before) {
        return std::unexpected(before.error());
    }
    if (auto usable = check_netfilter_socket(); !usable) {
        return std::unexpected(usable.error());
    }
    if (after_socket_check != nullptr) {
        after_socket_check();
    }
    turn_exit_into_start_failure();
    opening_context = true;
    errno = 0;
    nft_ctx* raw = nft_ctx_new(NFT_CTX_DEFAULT);
    opening_context = false;
    if (raw == nullptr) {
        const int error = errno == 0 ? ENOMEM : errno;
        return fail(leak_guard_failure("nft_ctx_new", std::strerror(error),
                                       static_cast<std::uint32_t>(error)));
    }
    NftContext context(raw);
    if (auto marked = close_new_netfilter_sockets_on_exec(*before); !marked) {
        return std::unexpected(marked.error());
    }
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
