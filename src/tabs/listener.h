#pragma once
// The tab listener task: the only consumer of a tab's channel. Each received
// line is piped to the tab's log file, grouped by the multiline rule, parsed
// by the tab's pipeline (or read as JSON or plain text, and offered to the
// auto-detect sampler), stamped with "_received_at" (and "_source" when the
// tab listens to two or more sources) and stored. Window pushes are throttled:
// at most one per 16 ms while lines arrive (100 ms while the tab has a query)
// unless 256 entries are pending; pending entries are pushed once the channel
// runs empty and 16 ms have passed since the last push. The field aggregation
// is refreshed after a stored entry once the shared interval has passed.
//
// The task waits for data (it never polls); its only timed wake-ups are the
// pending push and, while the accumulator holds lines, the multiline expiry
// check every 50 ms. It ends when every sending end of the channel is gone.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "tabs/tab_context.h"

namespace brindlex::tabs {

inline constexpr std::size_t kPushPendingLimit = 256;
inline constexpr auto kPushInterval = std::chrono::milliseconds(16);
inline constexpr auto kQueryPushInterval = std::chrono::milliseconds(100);
inline constexpr auto kMultilineCheckInterval = std::chrono::milliseconds(50);

// The bytes of lines all tab listeners have taken off their channels and
// not yet stored (being parsed).
std::atomic<std::size_t>& parsing_bytes();

boost::asio::awaitable<void> tab_log_listener_task(std::shared_ptr<detail::TabParts> parts,
                                                   TabReceiver receiver,
                                                   std::shared_ptr<AggregationInterval> interval);

}  // namespace brindlex::tabs
