// Runs a call that must not wait on a thread of its own, for at most a bound, so that a call that
// blocks fails its test within seconds instead of holding the whole suite:
//
//   std::optional<bool> done = callWithin(kCallBound, [path] { return removeSomething(path); });
//   ASSERT_TRUE(done) << "the call did not return in time";
//
// A call still running when the bound passes is left behind on its detached thread. The call must
// therefore own what it uses (capture by value): the test goes on and its objects go away.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

namespace paste::testing {

// Far above what any call of the store takes, even under the sanitizers on a busy machine.
inline constexpr std::chrono::seconds kCallBound(10);

template <typename Call>
auto callWithin(std::chrono::milliseconds bound, Call call)
    -> std::optional<std::invoke_result_t<Call&>> {
  std::packaged_task<std::invoke_result_t<Call&>()> task(std::move(call));
  std::future result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace paste::testing
