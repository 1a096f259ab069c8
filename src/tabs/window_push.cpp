/*
 * Turns one push into event text, either the whole window or only what changed since the push
 * before. Both forms read the held entries by insertion number and write them through the same
 * helpers. The whole form starts at `first`, the delta at the last `appended` entries. Each
 * stream's SentWindows picks the form by comparing push ids and puts its own base number before
 * the shared tail.
 */
#include "tabs/window_push.h"

#include <utility>

namespace brindlex::tabs {

// With 4 to 9 stored and 4, 5, 9 held, the hint finds 4 and 5, then meets 6, so 9 is searched for.
std::size_t WindowPush::store_position(std::uint64_t seq, std::size_t hint) const {
  // Held entries are often next to each other in the store: the hint is
  // tried before searching.
  if (hint < store->size() && store->seq(hint) == seq) return hint;
  return store->lower(seq);
}

const log_store::StoredLog& WindowPush::held_entry(std::size_t i) const {
  return store->at(store->lower((*held)[i]));
}

namespace {

// Appends the texts of the entries numbered held[from, to), comma-separated.
void append_held(std::string& out, const WindowPush& push, std::size_t from, std::size_t to) {
  bool first = true;
  push.for_each_held(from, to, [&](const log_store::StoredLog& e) {
    if (!first) out += ',';
    first = false;
    e.text.append_to(out);
  });
}

std::size_t held_bytes(const WindowPush& push, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  // One comma is counted per entry, so texts of 10 and 20 bytes give 32 where append_held writes
  // 31.
  push.for_each_held(from, to, [&](const log_store::StoredLog& e) { n += e.text.size() + 1; });
  return n;
}

}  // namespace

std::string WindowPush::whole_text() const {
  if (!held) return log_store::tab_window_update_text(update);
  const std::size_t to = held->size();
  return log_store::tab_window_update_text(
      update, held_bytes(*this, first, to),
      [&](std::string& out) { append_held(out, *this, first, to); });
}

const std::string& WindowPush::delta_tail() const {
  if (delta_tail_) return *delta_tail_;
  std::string text = ",\"removed\":[";
  for (std::size_t r = 0; r < removed.size(); ++r) {
    if (r) text += ',';
    text += '[';
    text += std::to_string(removed[r].first);
    text += ',';
    text += std::to_string(removed[r].second);
    text += ']';
  }
  text += "],\"count\":";
  text += std::to_string(size());
  text += ",\"update\":";
  if (held) {
    const std::size_t to = held->size();
    // `appended` must not exceed the held count, or this unsigned subtraction wraps. With 10 held
    // and 3 appended, entries 7 to 9 are written.
    const std::size_t from = to - appended;
    text += log_store::tab_window_update_text(
        update, held_bytes(*this, from, to),
        [&](std::string& out) { append_held(out, *this, from, to); });
  } else {
    text += log_store::tab_window_update_text(update);
  }
  text += '}';
  // Later changes to the push's fields no longer reach this text.
  delta_tail_ = std::move(text);
  return *delta_tail_;
}

std::optional<std::string> SentWindows::next(const WindowPush& push) {
  std::optional<std::string> delta;
  std::uint64_t version = 0;
  auto it = sent_.find(push.update.tab_id);
  if (it != sent_.end() && push.delta_from != 0 && it->second.push_id == push.delta_from) {
    // After a whole window the stored version is 0: the next delta names base 0 and stores 1.
    version = it->second.version + 1;
    const std::string& tail = push.delta_tail();
    std::string text = "{\"base\":" + std::to_string(it->second.version);
    text.reserve(text.size() + tail.size());
    text += tail;
    delta = std::move(text);
  }
  // Recorded even when no delta is returned, so the caller must then send the whole window, and
  // call this once per push.
  Sent& s = sent_[push.update.tab_id];
  s.push_id = push.id;
  s.version = version;
  return delta;
}

}  // namespace brindlex::tabs
