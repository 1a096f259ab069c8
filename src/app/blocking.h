#pragma once
// A command body on the blocking pool, answered like any other row.
//
// g++ 12 miscompiles temporaries (lambdas, `?:` results) that live across the
// suspension of a co_await expression: the heap gets corrupted. Rows therefore
// build the task in a named local first and await that local:
//
//   auto task = on_pool(c.rt, [&] { return cmd::get_tab_logs(server, tab_id); });
//   co_return co_await std::move(task);

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <utility>

#include "records/json.h"
#include "records/result.h"
#include "runtime/runtime.h"

namespace brindlex::app {

// Runs `f` (returning something a Result<Json> is made from) on `rt`'s
// blocking pool. `f` is moved into the task; what it refers to must outlive
// the await.
template <class F>
boost::asio::awaitable<Result<records::Json>> on_pool(runtime::Runtime& rt, F f) {
  // The pool's results must be default-constructible.
  auto body = [f = std::move(f)]() mutable { return std::optional<Result<records::Json>>(f()); };
  auto pending = rt.run_blocking(std::move(body));
  auto result = co_await std::move(pending);
  co_return std::move(*result);
}

}  // namespace brindlex::app
