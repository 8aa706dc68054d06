#pragma once

#include <string>
#include <string_view>

namespace zolve::shell {

// Sends an event to every page that listens to it; the payload is JSON text.
// Callable from any thread; a page that is gone is skipped.
class PageEvents {
  public:
    virtual ~PageEvents() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace zolve::shell
