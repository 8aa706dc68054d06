#pragma once

#include "zolve/shell/url_guard.hpp"

namespace zolve::shell {

// Opens a URI with the desktop's default application for its scheme (GIO's
// default-handler launch; no shell runs). The handler starts with the user's
// umask (user_umask); the process keeps its own throughout.
class GioOpener final : public ExternalOpener {
  public:
    Result<void> open(const std::string& uri) override;
};

}  // namespace zolve::shell
