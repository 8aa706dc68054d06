#pragma once

#include <memory>

#include "zolve/base/async/awaitable.hpp"

namespace zolve::async {

namespace detail {
struct TokenState;
}

// A cooperative stop signal shared by copies. A child token is cancelled with
// its parent (and with the parent's ancestors) but cancelling a child leaves
// the parent alone. Thread-safe.
class CancellationToken {
  public:
    // A fresh token, not cancelled.
    CancellationToken();

    // Cancels this token and all its descendants; idempotent.
    void cancel() const;
    bool is_cancelled() const;

    // A new token cancelled when this one is (at once if it already is).
    CancellationToken child() const;

    // Completes when the token is cancelled.
    Awaitable<void> cancelled() const;

  private:
    explicit CancellationToken(std::shared_ptr<detail::TokenState> state);
    std::shared_ptr<detail::TokenState> state_;
};

}  // namespace zolve::async
