// Shared helpers for the runtime tests.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindlex::runtime::testing {

// Runs every ready handler of a single-threaded context, so a test can step tasks
// deterministically: after drain() every task is parked or finished.
inline void drain(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Suspends once, letting other handlers run (an asynchronous operation that cannot itself be
// cancelled).
inline boost::asio::awaitable<void> yield_once() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace brindlex::runtime::testing
