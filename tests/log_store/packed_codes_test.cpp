// The packed code lists of the field columns: every code reads back as it
// was put, by position and in order, across changes of a block's width,
// blocks of one code, truncations and evictions that move kept codes in
// front of the first block.

#include "log_store/packed_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace brindlex::log_store::detail {
namespace {

using Code = PackedCodes::Code;
// Lengths in the cases are given relative to this, so that they land on, just before or just past
// a block's edge whatever its value is.
constexpr std::size_t kBlock = PackedCodes::kBlock;

// The same list kept plainly.
struct Model {
  std::deque<Code> codes;

  // The positions in kept count from the front of the list as it was before the eviction. The
  // first walked codes go, and the kept ones among them return at the front in the order given. A
  // position past the end stops it: of ten codes with kept {2, 5, 12, 15}, only those at 2 and 5
  // remain and all else is dropped.
  void evicted(const std::vector<std::size_t>& kept, std::size_t walked) {
    std::vector<Code> front;
    for (std::size_t pos : kept) {
      if (pos >= codes.size()) {
        codes.assign(front.begin(), front.end());
        return;
      }
      front.push_back(codes[pos]);
    }
    // Erased before the kept codes are put back, or the erase would take them instead. The walk
    // may be longer than the list, hence the min.
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(std::min(walked, codes.size())));
    codes.insert(codes.begin(), front.begin(), front.end());
  }
};

// A failed ASSERT leaves only this helper, so the calling test goes on with its next step. The
// size is compared first because the loops below index both lists by the model's size.
void expect_same(const PackedCodes& list, const Model& model, const std::string& step) {
  ASSERT_EQ(list.size(), model.codes.size()) << step;
  for (std::size_t k = 0; k < model.codes.size(); ++k)
    ASSERT_EQ(list[k], model.codes[k]) << step << ", code " << k;
  // In order from a few places: the start, inside a block, a block's edge.
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 7}) {
    // A start at or past the end is skipped, so an empty list is checked by its size alone.
    if (from >= model.codes.size()) continue;
    auto r = list.reader(from);
    for (std::size_t k = from; k < model.codes.size(); ++k)
      ASSERT_EQ(r.next(), model.codes[k]) << step << ", read from " << from << ", code " << k;
    // Many at a time, in pieces across the blocks' and the words' edges.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, kBlock, 3 * kBlock}) {
      // One reader serves all pieces of a size, so each read must leave it exactly where the next
      // piece begins.
      auto many = list.reader(from);
      std::vector<Code> got(piece);
      for (std::size_t k = from; k < model.codes.size(); k += piece) {
        // The last piece may be shorter than the buffer; what lies past m is left from before and
        // is not compared.
        const std::size_t m = std::min(piece, model.codes.size() - k);
        // True claims that the m codes are all equal, which is checked first. False claims nothing
        // here, even for equal codes. Either way the buffer must hold all m codes.
        const bool one = many.read(got.data(), m);
        for (std::size_t j = 0; one && j < m; ++j)
          ASSERT_EQ(got[j], got[0]) << step << ", read as one code from " << k;
        for (std::size_t j = 0; j < m; ++j)
          ASSERT_EQ(got[j], model.codes[k + j])
              << step << ", read from " << from << " in pieces of " << piece << ", code " << k + j;
      }
    }
  }
}

struct Step {
  enum Kind { Push, Truncate, Evict } kind;
  std::vector<Code> codes;          // Push: pushed in turn
  std::size_t n = 0;                // Truncate: kept; Evict: walked
  // The default lets Push and Truncate steps leave it out.
  std::vector<std::size_t> kept{};  // Evict
};

std::vector<Code> repeat(Code c, std::size_t n) {
  return std::vector<Code>(n, c);
}

// With the default mod the code 0xFFFF never comes up; cases that want it name it. counting(2, 14,
// 14) gives 2 to 13, then 0 and 1.
std::vector<Code> counting(Code from, std::size_t n, Code mod = 0xFFFF) {
  std::vector<Code> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<Code>((from + k) % mod));
  return out;
}

// Takes from but not to; a step of 0 would never end.
std::vector<std::size_t> every(std::size_t from, std::size_t to, std::size_t step) {
  std::vector<std::size_t> out;
  for (std::size_t k = from; k < to; k += step) out.push_back(k);
  return out;
}

TEST(PackedCodes, CodesReadBackAcrossWidthsBlocksAndEvictions) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Positions in a later Evict count in the list the earlier steps left. Keeping every walked
  // position leaves the codes unchanged, while every(1, 2 * kBlock + 100, 2) then keeps the odd
  // positions, kBlock + 50 of them. In the growing widths, 300 needs nine bits, so the width goes
  // from 4 straight to 16.
  const std::vector<Case> cases = {
      {"one code over several blocks, then another in the middle of a block",
       {{Step::Push, repeat(7, 3 * kBlock + 5)}, {Step::Push, {3}}, {Step::Push, repeat(7, 40)}}},
      {"code 0 after a block of one other code",
       {{Step::Push, repeat(5, 100)}, {Step::Push, {0, 5, 0}}}},
      {"widths growing inside one block: 1, 2, 4, 16 bits",
       {{Step::Push, counting(0, 2)},
        {Step::Push, counting(2, 2)},
        {Step::Push, {9, 0}},
        {Step::Push, {300, 1, 0}},
        {Step::Push, {0xFFFF, 0x8001}},
        {Step::Push, counting(0, kBlock, 5)}}},
      {"codes of 4, 8 and 16 bits over several blocks",
       {{Step::Push, counting(0, 3 * kBlock, 7)},
        {Step::Push, counting(0, 2 * kBlock, 200)},
        {Step::Push, counting(100, 2 * kBlock, 1000)}}},
      {"cut inside a block, then other codes",
       {{Step::Push, counting(0, 2 * kBlock + 10, 3)},
        {Step::Truncate, {}, kBlock + 3},
        {Step::Push, repeat(9, kBlock)},
        {Step::Truncate, {}, kBlock},
        {Step::Push, {1, 2, 3}}}},
      {"evictions that drop whole blocks and part of one",
       {{Step::Push, counting(0, 4 * kBlock, 11)},
        {Step::Evict, {}, kBlock + 17},
        {Step::Evict, {}, 2 * kBlock},
        {Step::Push, repeat(4, kBlock + 1)}}},
      {"kept codes that fit before the first",
       {{Step::Push, counting(0, 3 * kBlock, 4)},
        {Step::Evict, {}, 500, {3, 200, 499}},
        {Step::Evict, {}, 10, {0, 1, 2}}}},
      {"kept codes that need new blocks in front, of another width",
       {{Step::Push, repeat(2, 3 * kBlock)},
        {Step::Evict, {}, 2 * kBlock + 100, every(0, 2 * kBlock + 100, 1)},
        {Step::Evict, {}, 2 * kBlock + 100, every(1, 2 * kBlock + 100, 2)},
        {Step::Push, counting(0, 50, 3000)}}},
      {"a list that lacks a kept entry keeps those before it",
       {{Step::Push, counting(0, 10)}, {Step::Evict, {}, 20, {2, 5, 12, 15}}, {Step::Push, {8}}}},
      {"everything evicted, then kept codes alone",
       {{Step::Push, counting(0, kBlock + 3, 9)},
        {Step::Evict, {}, kBlock + 3, {4, kBlock + 1}},
        {Step::Push, repeat(1, 5)}}},
  };
  for (const Case& c : cases) {
    PackedCodes list;
    Model model;
    int k = 0;
    for (const Step& s : c.steps) {
      const std::string step = std::string(c.name) + ", step " + std::to_string(k++);
      switch (s.kind) {
        case Step::Push:
          for (Code code : s.codes) {
            list.push_back(code);
            model.codes.push_back(code);
          }
          break;
        case Step::Truncate:
          list.truncate(s.n);
          // Without the min, resize would lengthen the model with zero codes.
          model.codes.resize(std::min(s.n, model.codes.size()));
          break;
        case Step::Evict:
          list.evicted(s.kept, s.n);
          model.evicted(s.kept, s.n);
          break;
      }
      expect_same(list, model, step);
    }
  }
}

TEST(PackedCodes, RandomChangesReadBackAsAPlainList) {
  // The fixed seed and plain remainders, instead of a library distribution, make a failing round
  // and op come up again on each run.
  std::mt19937 rng(47);
  for (int round = 0; round < 20; ++round) {
    PackedCodes list;
    Model model;
    // Few codes most of the time, now and then one of many bits.
    const Code top = static_cast<Code>(round % 4 == 0 ? 0xFFFF : (2u << (round % 10)));
    for (int op = 0; op < 60; ++op) {
      const std::string step = "round " + std::to_string(round) + ", op " + std::to_string(op);
      // Of ten values, six push, one truncates and three evict, so lists tend to grow between
      // cuts.
      const unsigned what = rng() % 10;
      if (what < 6) {
        const std::size_t n = rng() % (2 * kBlock);
        const bool runs = rng() % 2;
        // The sum is unsigned int, so a top of 0xFFFF gives 65536 and not a remainder by zero.
        // Round 1 has top 4 and draws codes 0 to 4.
        Code code = static_cast<Code>(rng() % (top + 1u));
        for (std::size_t k = 0; k < n; ++k) {
          // In runs the code is redrawn about once in 200 entries, which gives long stretches of
          // one code; otherwise each entry is drawn anew.
          if (!runs || rng() % 200 == 0) code = static_cast<Code>(rng() % (top + 1u));
          list.push_back(code);
          model.codes.push_back(code);
        }
      } else if (what < 7) {
        const std::size_t n = model.codes.empty() ? 0 : rng() % (model.codes.size() + 1);
        list.truncate(n);
        model.codes.resize(n);
      } else {
        // Can pass the end by up to kBlock / 2, so some kept positions may not exist in the list.
        // They are gathered in ascending order.
        const std::size_t walked = rng() % (model.codes.size() + kBlock / 2 + 1);
        std::vector<std::size_t> kept;
        for (std::size_t pos = 0; pos < walked; ++pos)
          if (rng() % 64 == 0) kept.push_back(pos);
        list.evicted(kept, walked);
        model.evicted(kept, walked);
      }
      expect_same(list, model, step);
    }
  }
}

// A block of one code keeps nothing per entry; others as many bits as
// their largest code needs, rounded up to a power of two.
TEST(PackedCodes, ABlockTakesTheBitsItsCodesNeed) {
  struct Case {
    const char* name;
    std::vector<Code> codes;
    // Code bits plus an allowance of 64 bytes for each of the 64 blocks: codes below 16 take four
    // bits, so n / 2 bytes.
    std::size_t most;  // bytes
    bool one;          // read as one code
  };
  const std::size_t n = 64 * kBlock;
  std::vector<Code> mostly_one = repeat(3, n);
  // The 2 still fits the two bits that 3 needs, so only this block should grow, by kBlock / 4
  // bytes.
  mostly_one[5 * kBlock + 3] = 2;
  const std::vector<Case> cases = {
      {"one code", repeat(3, n), 64 * 64, true},
      {"one code but one entry", mostly_one, 64 * 64 + kBlock / 4 + 64, false},
      {"codes below 4", counting(0, n, 4), n / 4 + 64 * 64, false},
      {"codes below 16", counting(2, n, 14), n / 2 + 64 * 64, false},
      {"codes below 256", counting(0, n, 200), n + 64 * 64, false},
  };
  for (const Case& c : cases) {
    PackedCodes list;
    for (Code code : c.codes) list.push_back(code);
    EXPECT_LE(list.bytes(), c.most) << c.name;
    EXPECT_EQ(list[n - 1], c.codes[n - 1]) << c.name;
    std::vector<Code> got(n);
    // Here the answer itself is tested: a single read over all 64 blocks must report one code when
    // there is one, and must not when a lone entry differs.
    EXPECT_EQ(list.reader(0).read(got.data(), n), c.one) << c.name;
  }
}

}  // namespace
}  // namespace brindlex::log_store::detail
