#include "sources/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support.h"

namespace brindlex::sources {
namespace {

using testing::texts;

struct Framed {
  Framed() {
    auto [tx, r] = runtime::UnboundedChannel<lines::LogEntry>::create();
    sink.emplace(std::move(tx));
    rx.emplace(std::move(r));
  }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto v = rx->try_recv()) out.emplace_back(v->line_text());
    return out;
  }
  std::optional<LineSink> sink;
  std::optional<EntryReceiver> rx;
  LineBuffer buf;
};

TEST(Framing, CompleteLinesTable) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> want;
    std::string left;
    std::uint64_t invalid = 0;
  } cases[] = {
      {{"a\r\nb\n"}, {"a", "b"}, ""},
      {{"  indented line \t\n"}, {"  indented line"}, ""},
      {{"\n  \t\r\n\r\n\n"}, {}, ""},
      {{"abc"}, {}, "abc"},
      {{"one\ntwo"}, {"one"}, "two"},
      // Invalid UTF-8 is kept: each ill-formed sequence becomes U+FFFD.
      {{"good\n\xff bad\nalso good\n"}, {"good", "\xef\xbf\xbd bad", "also good"}, "", 1},
      {{"caf\xe9 au lait\n"}, {"caf\xef\xbf\xbd au lait"}, "", 1},  // a Latin-1 line
      {{"caf\xc3", "\xa9 ok\n"}, {"caf\xc3\xa9 ok"}, ""},
      {{"x\xc2\xa0\xe3\x80\x80\n"}, {"x"}, ""},  // no-break space and ideographic space trimmed
      {{"par", "tial\nrest"}, {"partial"}, "rest"},
  };
  for (const auto& c : cases) {
    Framed f;
    for (const auto& r : c.reads) {
      f.buf.append(r);
      send_complete_lines(f.buf, *f.sink);
    }
    EXPECT_EQ(f.drain(), c.want) << c.reads[0];
    EXPECT_EQ(std::string(f.buf.view()), c.left) << c.reads[0];
    EXPECT_EQ(f.sink->stats->invalid_utf8.load(), c.invalid) << c.reads[0];
  }
}

TEST(Framing, FlushSendsRemainderAsOneLine) {
  Framed f;
  f.buf.append("abc  ");
  flush_line_buffer(f.buf, *f.sink);
  EXPECT_EQ(f.drain(), std::vector<std::string>{"abc"});
  EXPECT_TRUE(f.buf.empty());

  f.buf.append("caf\xc3");  // ends inside a character: kept, the cut character as U+FFFD
  flush_line_buffer(f.buf, *f.sink);
  EXPECT_EQ(f.drain(), std::vector<std::string>{"caf\xef\xbf\xbd"});
  EXPECT_TRUE(f.buf.empty());
  EXPECT_EQ(f.sink->stats->invalid_utf8.load(), 1u);
}

TEST(Framing, OverlongLineIsReleasedAtTheCapAndFramingGoesOn) {
  Framed f;
  // A two-byte character straddles the cap: the cut keeps it whole.
  std::string head(kMaxLineBytes - 1, 'a');
  head += "\xc3\xa9";
  f.buf.append(head);
  f.buf.append("tail\nnext\n");
  send_complete_lines(f.buf, *f.sink);
  auto got = f.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::string(kMaxLineBytes - 1, 'a'));
  EXPECT_EQ(got[1], "\xc3\xa9tail");
  EXPECT_EQ(got[2], "next");
  EXPECT_EQ(f.sink->stats->oversized.load(), 1u);
  EXPECT_TRUE(f.buf.empty());
}

TEST(Framing, BufferStaysBelowTheCapWhenFedInSmallReads) {
  Framed f;
  std::string chunk(8192, 'z');
  for (int i = 0; i < 600; ++i) {  // 4.9 MB without a line feed
    f.buf.append(chunk);
    send_complete_lines(f.buf, *f.sink);
    ASSERT_LT(f.buf.size(), kMaxLineBytes);
  }
  EXPECT_EQ(f.drain().size(), 2u);
}

TEST(Framing, ClosedQueueStillEmptiesTheBuffer) {
  Framed f;
  f.rx.reset();
  f.buf.append("a\nb\nc");
  send_complete_lines(f.buf, *f.sink);
  EXPECT_EQ(std::string(f.buf.view()), "c");
  EXPECT_EQ(f.sink->stats->send_failed.load(), 2u);
}

// Lines framed out of reads go to the queue in batches. Whatever the reads
// look like, the queue receives what sending each line alone gives: the
// lines of the stream split at line feeds, each through send_line (which
// validates, trims and drops), in order, with the same counters.
TEST(Framing, RandomReadsQueueWhatLineByLineSendingQueues) {
  const std::vector<std::string> pieces = {
      "plain",   "  lead",        "trail \t", "\r",       "",           "caf\xc3\xa9",
      "\xff",     "{\"a\":1}",      "x\xc2\xa0",  "\xe2\x82", "\xac euro", "tab\there"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string stream;
    const int lines = 1 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < lines; ++i) {
      for (unsigned k = rng() % 3; k-- > 0;) stream += pieces[rng() % pieces.size()];
      stream += '\n';
    }
    if (rng() % 2) stream += pieces[rng() % pieces.size()];  // a partial last line

    // The reference: each line of the stream sent alone.
    Framed want;
    std::size_t pos = 0;
    for (std::size_t lf; (lf = stream.find('\n', pos)) != std::string::npos; pos = lf + 1)
      want.sink->send_line(std::string_view(stream).substr(pos, lf - pos));

    // The stream in reads of random sizes.
    Framed got;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + rng() % 20000);
      got.buf.append(std::string_view(stream).substr(at, n));
      send_complete_lines(got.buf, *got.sink);
      at += n;
    }
    EXPECT_EQ(got.drain(), want.drain());
    EXPECT_EQ(std::string(got.buf.view()), stream.substr(pos));
    EXPECT_EQ(got.sink->stats->sent.load(), want.sink->stats->sent.load());
    EXPECT_EQ(got.sink->stats->invalid_utf8.load(), want.sink->stats->invalid_utf8.load());
  }
}

TEST(Framing, TextLinesOfABody) {
  Framed f;
  EXPECT_TRUE(send_text_lines("a\n\nb", *f.sink));
  EXPECT_TRUE(send_text_lines("c\r\n", *f.sink));
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace brindlex::sources
