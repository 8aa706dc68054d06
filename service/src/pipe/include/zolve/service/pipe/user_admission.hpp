#pragma once

// Who may open the service's socket at all, before the program check: root,
// a user signed in at this machine (locally or remotely) as the login manager
// reports, or, where no login manager runs, a member of the group `zolve`.
// Daemons and other system accounts have no session and are not members, so
// they are refused even when they run the desktop program.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/result.hpp"

namespace zolve::service {

// The group whose members are admitted where no login manager runs; the
// installer makes it.
inline constexpr std::string_view kUsersGroupName = "zolve";

enum class LoginState {
    no_login_manager,  // none runs here: the group rule applies
    signed_in,         // the user has a session that is active or online
    not_signed_in,
};

// The login manager's view of a user (systemd-logind on Linux).
class LoginSessions {
  public:
    virtual ~LoginSessions() = default;
    virtual LoginState state_of(uid_t uid) const = 0;
};

// logind through sd-login: it runs when systemd booted the machine and keeps
// its seat records; a user counts as signed in in the states "active" and
// "online". A bare /run/systemd/seats left in a container image does not count.
std::shared_ptr<const LoginSessions> system_login_sessions();

// The peer of a connected socket as the kernel recorded it at connect().
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

Result<PeerCredentials> peer_credentials(int fd);

struct UserRule {
    std::shared_ptr<const LoginSessions> sessions;
    // The group `zolve`; none when it does not exist (then only root and
    // signed-in users get in).
    std::optional<gid_t> users_group;
};

// The group `zolve` of this machine, if there is one.
std::optional<gid_t> find_users_group();

// Nothing when the peer's user may talk to the service; otherwise why not.
std::optional<std::string> user_refusal(const PeerCredentials& peer, const UserRule& rule);

}  // namespace zolve::service
