// Work split into parts that several threads take in turn.
//
//   run_parts(pool.get_executor(), 16, 3, [&](std::size_t k) { parse(slice[k]); });
//
// The calling thread works too: it and up to `helpers` tasks posted to the executor take
// the parts one after another from a shared counter, and the call returns once every part
// has ended. A helper that starts after the last part was taken does nothing, so the call
// ends even when the executor never runs what is posted (a pool that is stopping): the
// caller then does every part itself. Nothing the caller holds is touched once it returns.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>

namespace brindlex::runtime {

// Runs body(k) once for every k in [0, parts), on this thread and on up to `helpers` tasks
// posted to `ex` (none when `ex` is empty). The first exception a part throws is rethrown
// here, after every part taken has ended; the parts not yet taken are then not run.
void run_parts(const boost::asio::any_io_executor& ex, std::size_t parts, std::size_t helpers,
               const std::function<void(std::size_t)>& body);

}  // namespace brindlex::runtime
