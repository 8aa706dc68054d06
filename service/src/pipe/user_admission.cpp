/*
 * Decides whether a local Unix-socket peer may use the service. peer_credentials reads the peer's
 * pid, uid, gid and groups from the socket. user_refusal then admits root, admits users the login
 * manager reports signed in, and refuses those it reports signed out. Only when no login manager
 * runs does it fall back to membership of the users group, found by find_users_group. An empty
 * optional means admitted; a string is the refusal reason.
 */
#include "zolve/service/pipe/user_admission.hpp"

#include <fmt/format.h>
#include <grp.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zolve::service {

namespace {

class LogindSessions final : public LoginSessions {
  public:
    LoginState state_of(uid_t uid) const override {
        // logind counts as present only when the system booted with systemd and its seats folder
        // exists.
        if (sd_booted() <= 0 || ::access("/run/systemd/seats/", F_OK) != 0) {
            return LoginState::no_login_manager;
        }
        char* state = nullptr;
        if (sd_uid_get_state(uid, &state) < 0 || state == nullptr) {
            return LoginState::not_signed_in;
        }
        const std::string_view name(state);
        // Any state name other than these two counts as not signed in.
        const bool live = name == "active" || name == "online";
        std::free(state);
        return live ? LoginState::signed_in : LoginState::not_signed_in;
    }
};

}  // namespace

std::shared_ptr<const LoginSessions> system_login_sessions() {
    return std::make_shared<LogindSessions>();
}

Result<PeerCredentials> peer_credentials(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return fail("getsockopt(SO_PEERCRED) failed: {}", std::strerror(errno));
    }
    PeerCredentials out{peer.pid, peer.uid, peer.gid, {}};
    // The kernel answers ERANGE with the size it needs when the room is short.
    std::vector<gid_t> groups(16);
    for (;;) {
        auto length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // The kernel writes back the bytes it used, so 12 bytes with a 4-byte gid_t leave 3
            // groups.
            groups.resize(length / sizeof(gid_t));
            break;
        }
        // An error other than ERANGE, or an ERANGE that asks for no more room, ends the loop.
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) {
            return fail("getsockopt(SO_PEERGROUPS) failed: {}", std::strerror(errno));
        }
        groups.resize(length / sizeof(gid_t));
    }
    out.groups = std::move(groups);
    return out;
}

std::optional<gid_t> find_users_group() {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    // The buffer doubles (4096, 8192, …) while it is too small; any other error or a missing group
    // leaves found null.
    while (::getgrnam_r(std::string(kUsersGroupName).c_str(), &entry, buffer.data(), buffer.size(),
                        &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

std::optional<std::string> user_refusal(const PeerCredentials& peer, const UserRule& rule) {
    if (peer.uid == 0) {
        return std::nullopt;
    }
    // A rule without a sessions source goes straight to the group check.
    switch (rule.sessions ? rule.sessions->state_of(peer.uid) : LoginState::no_login_manager) {
        case LoginState::signed_in:
            return std::nullopt;
        case LoginState::not_signed_in:
            return fmt::format("user {} has no session at this machine", peer.uid);
        case LoginState::no_login_manager:
            break;
    }
    if (rule.users_group) {
        const gid_t group = *rule.users_group;
        if (peer.gid == group ||
            std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end()) {
            return std::nullopt;
        }
    }
    // Also reached when no users group is set in the rule.
    return fmt::format("user {} is not in the group {}", peer.uid, kUsersGroupName);
}

}  // namespace zolve::service
