#include "common/callback_scope.h"

#include <algorithm>

namespace {

// The innermost scope of this thread; each scope links to the one it is nested in.
thread_local CCallbackScope *t_innermost = nullptr;

}  // namespace

CCallbackScope::CCallbackScope(const void *handle) : handle_(handle), outer_(t_innermost) {
    t_innermost = this;
}

CCallbackScope::~CCallbackScope() { t_innermost = outer_; }

bool CCallbackScope::IsInside(const void *handle) {
    for (const CCallbackScope *scope = t_innermost; scope != nullptr; scope = scope->outer_)
        if (scope->handle_ == handle) return true;
    return false;
}

std::vector<const void *> CCallbackScope::Running() {
    std::vector<const void *> running;
    for (const CCallbackScope *scope = t_innermost; scope != nullptr; scope = scope->outer_)
        if (std::find(running.begin(), running.end(), scope->handle_) == running.end())
            running.push_back(scope->handle_);
    return running;
}
