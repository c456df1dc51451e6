#pragma once

#include "Platform/Concurrency/MainExecutor.hpp"

#include <functional>
#include <stop_token>

namespace nadrel {

/// Runs `fn` on the main thread and waits until it has returned; runs it at
/// once when the caller is the main thread. An exception of `fn` is thrown
/// here. When `stop` is requested first the wait ends without the result
/// (`fn` still runs later, on copies it owns) and false is returned; true
/// once `fn` has run.
bool callOnMainAndWait(MainExecutor& main, std::function<void()> fn, std::stop_token stop);

}  // namespace nadrel
