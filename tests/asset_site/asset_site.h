#pragma once
// The small site under tests/asset_site/site, built into tables by the same
// tool that embeds the front end: as it is, and as a copy whose inline
// start-up script in index.html has one more space (its hashes are those of
// the copy, not of the original).

#include <vector>

#include "platform/assets.h"

namespace brindlex::testing {

const platform::EmbeddedAssets& asset_site();
const platform::EmbeddedAssets& asset_site_tampered();

// The copy's files with the original's hashes: what a page edited after the
// build, without new hashes, looks like. Lives as long as the returned value.
struct MixedSite {
  std::vector<platform::EmbeddedAsset> assets;
  platform::EmbeddedAssets table;
};
inline MixedSite tampered_with_original_hashes() {
  MixedSite site;
  const auto& copy = asset_site_tampered();
  const auto& original = asset_site();
  site.assets.assign(copy.assets, copy.assets + copy.count);
  for (auto& a : site.assets) {
    if (const auto* o = platform::find_asset(original, a.path)) {
      a.page_hashes = o->page_hashes;
      a.page_hash_count = o->page_hash_count;
    }
  }
  site.table = {site.assets.data(), site.assets.size(), original.script_hashes,
                original.script_hash_count};
  return site;
}

}  // namespace brindlex::testing
