#pragma once
// Cleanup that runs when a scope ends, however it ends (a return, TRY, an
// exception), instead of a hand-written struct with a destructor.

#include <utility>

namespace common {

// Calls its function once, when it goes out of scope.
template <class F> class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F f_;
};

// `auto cleanup = onScopeExit([&] { ... });`
template <class F> [[nodiscard]] ScopeExit<F> onScopeExit(F f) { return ScopeExit<F>(std::move(f)); }

} // namespace common
