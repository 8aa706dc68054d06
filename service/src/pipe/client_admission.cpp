/*
 * Decides whether the peer of a Unix socket may talk to the service. refusal_of takes the peer's
 * pid from SO_PEERCRED and reads /proc/<pid>/exe. is_admitted_client then compares that path piece
 * by piece with the allowed folder and requires the last piece to be the program name. An empty
 * result admits the client; a string gives the reason for refusal.
 */
#include "zolve/service/pipe/client_admission.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace zolve::service {

namespace {

// The non-empty pieces between slashes; nothing when a piece is "." or "..".
std::optional<std::vector<std::string_view>> pieces_of(std::string_view path) {
    // For "/opt//zolve/" the pieces are "opt" and "zolve". Because the loop runs while start <=
    // size, the last piece is still read, and an empty path gives no pieces.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") {
            return std::nullopt;
        }
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

}  // namespace

bool is_admitted_client(std::string_view folder, std::string_view client_path,
                        std::string_view program) {
    const auto folder_pieces = pieces_of(folder);
    const auto client_pieces = pieces_of(client_path);
    // The client must have exactly one more piece than the folder. With folder "/opt/zolve",
    // "/opt/zolve/app" can pass, but "/opt/zolve/sub/app" is refused.
    if (!folder_pieces || !client_pieces || client_pieces->size() != folder_pieces->size() + 1) {
        return false;
    }
    for (std::size_t i = 0; i < folder_pieces->size(); ++i) {
        if ((*folder_pieces)[i] != (*client_pieces)[i]) {
            return false;
        }
    }
    // An exact, case-sensitive comparison of the final name.
    return client_pieces->back() == program;
}

std::optional<std::string> refusal_of(int fd, const AdmissionRule& rule) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the credentials the peer had when it connected, including its pid.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return fmt::format("getsockopt(SO_PEERCRED) failed: {}", std::strerror(errno));
    }
    const auto exe = fmt::format("/proc/{}/exe", peer.pid);
    std::error_code error;
    // The kernel's link is the program's final path; a deleted program reads
    // "... (deleted)" and so never matches.
    const auto client_path = std::filesystem::read_symlink(exe, error);
    if (error) {
        return fmt::format("readlink({}) failed: {}", exe, error.message());
    }
    // Only the strings are compared; nothing on disk is consulted after readlink.
    if (!is_admitted_client(rule.folder.native(), client_path.native(), rule.program)) {
        return fmt::format("client {} is not allowed", client_path.native());
    }
    return std::nullopt;
}

}  // namespace zolve::service
