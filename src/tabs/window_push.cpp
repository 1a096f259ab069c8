#include "tabs/window_push.h"

#include <utility>

namespace brindlex::tabs {

std::string WindowPush::whole_text() const {
  return log_store::tab_window_update_text(update);
}

std::optional<std::string> SentWindows::next(const WindowPush& push) {
  const auto& now = push.seqs;
  std::optional<std::string> delta;
  auto it = sent_.find(push.update.tab_id);
  std::uint64_t version = 0;
  if (it != sent_.end() && it->second.generation == push.generation &&
      it->second.query_epoch == push.query_epoch) {
    const auto& old = it->second.seqs;
    // Both lists ascend: the numbers up to the base's last must all be in
    // the base (what is missing there left), the rest arrived since.
    std::vector<std::pair<std::size_t, std::size_t>> removed;
    std::size_t i = 0;
    std::size_t k = 0;
    bool shaped = true;
    if (!old.empty()) {
      const std::uint64_t last = old.back();
      for (; k < now.size() && now[k] <= last; ++k, ++i) {
        const std::size_t from = i;
        while (i < old.size() && old[i] < now[k]) ++i;
        if (i == old.size() || old[i] != now[k]) {
          shaped = false;
          break;
        }
        if (i > from) removed.emplace_back(from, i - from);
      }
      if (shaped && i < old.size()) removed.emplace_back(i, old.size() - i);
    }
    if (shaped) {
      const auto& u = push.update;
      log_store::TabWindowUpdate part;
      part.tab_id = u.tab_id;
      part.window.logs.assign(u.window.logs.begin() + static_cast<std::ptrdiff_t>(k),
                              u.window.logs.end());
      part.window.has_more_before = u.window.has_more_before;
      part.window.has_more_after = u.window.has_more_after;
      part.window.total = u.window.total;
      part.window.first_id = u.window.first_id;
      part.window.last_id = u.window.last_id;
      part.pinned_ids = u.pinned_ids;
      part.markers = u.markers;
      part.unfiltered_total = u.unfiltered_total;
      std::string text = "{\"base\":" + std::to_string(it->second.version) + ",\"removed\":[";
      for (std::size_t r = 0; r < removed.size(); ++r) {
        if (r) text += ',';
        text += '[';
        text += std::to_string(removed[r].first);
        text += ',';
        text += std::to_string(removed[r].second);
        text += ']';
      }
      text += "],\"count\":";
      text += std::to_string(u.window.logs.size());
      text += ",\"update\":";
      text += log_store::tab_window_update_text(part);
      text += '}';
      delta = std::move(text);
      version = it->second.version + 1;
    }
  }
  Sent& s = sent_[push.update.tab_id];
  s.generation = push.generation;
  s.query_epoch = push.query_epoch;
  s.version = version;
  s.seqs = now;
  return delta;
}

}  // namespace brindlex::tabs
