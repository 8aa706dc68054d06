#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/result.hpp"

namespace zolve::platform_linux {

// The system user the engine runs as: it needs no root, and the leak guard
// exempts its sockets by this user. `install` creates it.
inline constexpr std::string_view kEngineUserName = "zolve-engine";

struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;  // the user's primary group

    friend bool operator==(const UserIds&, const UserIds&) = default;
};

// Looked up again at each use, so that a user created after the service
// started is found. Tests inject fixed ids.
using UserLookup = std::function<Result<UserIds>()>;

// The user `name` from the user database: "no system user \"name\"" when it
// has none, "getpwnam_r failed: <message>" when the database cannot be read.
inline Result<UserIds> look_up_user(std::string_view name) {
    const std::string wanted(name);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwnam_r(wanted.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr) {
        return UserIds{found->pw_uid, found->pw_gid};
    }
    // ENOENT, ESRCH and the like also mean "no such user" for getpwnam_r.
    if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
        return fail("no system user \"{}\"", wanted);
    }
    char message[256];
    return fail("getpwnam_r failed: {}", ::strerror_r(error, message, sizeof message));
}

inline UserLookup engine_user_lookup() {
    return [] {
        return look_up_user(kEngineUserName);
    };
}

}  // namespace zolve::platform_linux
