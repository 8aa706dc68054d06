/*
 * Wraps a libnftables context that runs batches of nft commands and turns any failure into a
 * message of the form "label failed: message (0xCODE)". open creates the context and sends both
 * its output and its errors into in-memory buffers. run drains both buffers after each batch and
 * keeps the first error line as the message. The errno code is recovered by matching the end of
 * that line against the system's error descriptions, with EINVAL when none matches.
 */
#include "zolve/platform_linux/nft_context.hpp"

#include <fmt/format.h>
#include <nftables/libnftables.h>

#include <cerrno>
#include <cstring>

namespace zolve::platform_linux {

namespace {

// Turns the error buffer into a single line, for example "Error: Could not process rule: Operation
// not permitted\n..." into "Could not process rule: Operation not permitted"; a null buffer gives
// an empty string.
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
    // The first code from 1 to 255 whose description ends the message wins; "...Operation not
    // permitted" gives EPERM, which is 1 on Linux.
    for (int error = 1; error < 256; ++error) {
        const char* description = strerrordesc_np(error);
        if (description != nullptr && message.ends_with(description)) {
            return error;
        }
    }
    return 0;
}

}  // namespace

std::string leak_guard_failure(std::string_view label, std::string_view message,
                               std::uint32_t code) {
    // The code is printed as eight upper-case hex digits, so EPERM appears as 0x00000001.
    return fmt::format("{} failed: {} (0x{:08X})", label, message, code);
}

void NftContext::Free::operator()(nft_ctx* context) const {
    nft_ctx_free(context);
}

Result<NftContext> NftContext::open() {
    // errno is cleared first so a stale value is not reported; if creation fails and leaves errno
    // at 0, ENOMEM is assumed.
    errno = 0;
    nft_ctx* raw = nft_ctx_new(NFT_CTX_DEFAULT);
    if (raw == nullptr) {
        const int error = errno == 0 ? ENOMEM : errno;
        return fail(leak_guard_failure("nft_ctx_new", std::strerror(error),
                                       static_cast<std::uint32_t>(error)));
    }
    // The wrapper takes ownership before the buffer calls, so the early returns below free the raw
    // context through Free.
    NftContext context(raw);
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
    // The error buffer is read even when the batch succeeded, which empties it so the next batch's
    // message starts clean.
    std::string message = first_error_line(nft_ctx_get_error_buffer(context_.get()));
    if (status == 0) {
        return ok();
    }
    const int kernel_error = errno_of_message(message);
    // A message with no recognisable system error ending is reported as EINVAL.
    const int code = kernel_error == 0 ? EINVAL : kernel_error;
    if (message.empty()) {
        // An empty error buffer still gives a readable message, taken from the code's own system
        // description.
        message = std::strerror(code);
    }
    return fail(
        leak_guard_failure("nft_run_cmd_from_buffer", message, static_cast<std::uint32_t>(code)));
}

}  // namespace zolve::platform_linux
