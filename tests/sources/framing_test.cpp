#include "sources/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support.h"

namespace brindlex::sources {
namespace {

using testing::texts;

// A sink for the framed lines and what reached it.
struct Channel {
  Channel() {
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
};

struct Framed : Channel {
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

namespace brindlex::sources {
namespace {

using namespace std::string_literals;

// An octet-counted frame (RFC 6587) of `msg`.
std::string frame(const std::string& msg) { return std::to_string(msg.size()) + " " + msg; }

struct Stream : Channel {
  StreamFraming framing;
};

// The bytes TCP syslog senders write, as captured from them, become one entry
// per message as soon as the message is complete: no idle wait, no count
// left in front of it, nothing joined.
TEST(StreamFraming, WhatSendersWriteIsOneEntryPerMessage) {
  const std::string l5424a =
      R"(<13>1 2026-12-17T16:12:20.641333+00:00 vm root - - [timeQuality tzKnown="1" isSynced="0"] a)";
  const std::string l5424b =
      R"(<13>1 2026-12-17T16:12:20.641502+00:00 vm root - - [timeQuality tzKnown="1" isSynced="0"] b)";
  const std::string winston = "<134>1 2026-12-17T16:12:19.601Z build01 api 4242 - - GET /health 200";
  struct Case {
    const char* sender;
    std::string bytes;
    std::vector<std::string> entries;
    std::string held;  // a partial line left (sent by the idle flush)
    StreamFraming::Mode mode;
  };
  using M = StreamFraming::Mode;
  const Case cases[] = {
      {"Python SysLogHandler over TCP (a NUL after each message)",
       "<12>msg one\0<12>msg two\0"s,
       {"<12>msg one", "<12>msg two"},
       "",
       M::lines},
      {"Python SysLogHandler with append_nul off (nothing after a message)",
       "<12>msg one<12>msg two<12>msg three<12>msg four<12>msg five<11>boom\n"
       "Traceback (most recent call last):\n"
       "  File \"<stdin>\", line 7, in <module>\nZeroDivisionError: division by zero",
       {"<12>msg one", "<12>msg two", "<12>msg three", "<12>msg four", "<12>msg five",
        "<11>boom", "Traceback (most recent call last):",
        "  File \"<stdin>\", line 7, in <module>"},
       "ZeroDivisionError: division by zero",
       M::priorities},
      {"logger -T, a priority of its own facility in the text (util-linux logger's bytes)",
       l5424a + " vector<10> resized\n" + l5424b + " temp <9>, limit <8>\n",
       {l5424a + " vector<10> resized", l5424b + " temp <9>, limit <8>"},
       "",
       M::lines},
      {"logger -T --rfc3164, the same",
       "<13>Dec 18 04:06:25 vm app: temp <9>, limit <8>\n<13>Dec 18 04:06:26 vm app: <10> drained\n",
       {"<13>Dec 18 04:06:25 vm app: temp <9>, limit <8>", "<13>Dec 18 04:06:26 vm app: <10> drained"},
       "",
       M::lines},
      {"Python SysLogHandler (NUL ends), priorities in the text",
       "<12>a <8> <9> <10> b\0<12>c <13>\0"s,
       {"<12>a <8> <9> <10> b", "<12>c <13>"},
       "",
       M::lines},
      {"logger -T --octet-count, one message",
       R"(99 <13>1 2026-12-17T16:12:19.601060+00:00 vm root - - [timeQuality tzKnown="1" isSynced="0"] hello one)",
       {R"(<13>1 2026-12-17T16:12:19.601060+00:00 vm root - - [timeQuality tzKnown="1" isSynced="0"] hello one)"},
       "",
       M::frames},
      {"logger -T --octet-count, two lines read from its input",
       "91 " + l5424a + "91 " + l5424b,
       {l5424a, l5424b},
       "",
       M::frames},
      {"rsyslog omfwd, TCP_Framing=\"octet-counted\"",
       "37 <13>Dec 17 16:18:35 vm root: hello rs38 <13>Dec 17 16:18:35 vm app: second one",
       {"<13>Dec 17 16:18:35 vm root: hello rs", "<13>Dec 17 16:18:35 vm app: second one"},
       "",
       M::frames},
      {"rsyslog omfwd, its default framing",
       "<13>Dec 17 16:18:41 vm root: hello rs\n<13>Dec 17 16:18:41 vm app: multi\n",
       {"<13>Dec 17 16:18:41 vm root: hello rs", "<13>Dec 17 16:18:41 vm app: multi"},
       "",
       M::lines},
      {"winston-syslog without eol", frame(winston) + frame(winston), {winston, winston}, "",
       M::frames},
      {"logger -T (a line feed after each message)", l5424a + "\n" + l5424b + "\n", {l5424a, l5424b},
       "", M::lines},
      {"logger -T with a priority of another facility in its text",
       "<13>Dec 17 16:18:41 vm app: got <5> items\n<13>Dec 17 vm app: next\n",
       {"<13>Dec 17 16:18:41 vm app: got <5> items", "<13>Dec 17 vm app: next"},
       "",
       M::lines},
      {"a frame holding line feeds is split at them", frame("<1>a\nbc\r\n") + frame("<1>d"),
       {"<1>a", "bc", "<1>d"}, "", M::frames},
      {"a line feed after each frame", frame("<1>ab") + "\n" + frame("<1>cd") + "\n",
       {"<1>ab", "<1>cd"}, "", M::frames},
      {"bytes between frames that are no count are a line",
       frame("<1>ab") + "stray text\n" + frame("<1>cd"),
       {"<1>ab", "stray text", "<1>cd"},
       "",
       M::frames},
      {"a frame cut short waits for its end", frame("<1>ab") + "9 <1>par", {"<1>ab"}, "<1>par",
       M::frames},
      {"plain lines that start with a number", "200 OK served\n12 <b> bold\n",
       {"200 OK served", "12 <b> bold"}, "", M::lines},
      {"plain lines that start with a tag", "<html>\n<13>x\n", {"<html>", "<13>x"}, "", M::lines},
      {"NUL and line feed both end lines", "a\0b\nc\0\0d"s, {"a", "b", "c"}, "d", M::lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    // Whole, then one byte per read: the same entries.
    for (bool bytewise : {false, true}) {
      Stream s;
      if (bytewise) {
        for (char ch : c.bytes) s.framing.take(std::string_view(&ch, 1), *s.sink);
      } else {
        s.framing.take(c.bytes, *s.sink);
      }
      EXPECT_EQ(s.drain(), c.entries) << (bytewise ? "byte by byte" : "whole");
      EXPECT_EQ(s.framing.held(), c.held.size()) << (bytewise ? "byte by byte" : "whole");
      EXPECT_EQ(s.framing.mode(), c.mode);
      s.framing.flush(*s.sink);
      EXPECT_EQ(s.drain(), c.held.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.held});
    }
  }
}

// A sender that ends no message and goes quiet before its fourth: the idle
// flush cuts what it held at the priorities; later messages are cut at once.
TEST(StreamFraming, MessagesWithoutAnEndAreCutWhenTheSenderGoesQuiet) {
  Stream s;
  s.framing.take("<12>msg one<12>msg two", *s.sink);
  EXPECT_EQ(s.drain(), std::vector<std::string>{});
  s.framing.flush(*s.sink);
  EXPECT_EQ(s.drain(), (std::vector<std::string>{"<12>msg one", "<12>msg two"}));
  EXPECT_EQ(s.framing.mode(), StreamFraming::Mode::priorities);
  s.framing.take("<12>three<12>four", *s.sink);
  EXPECT_EQ(s.drain(), std::vector<std::string>{"<12>three"});
}

// A frame longer than the line limit is sent in parts, and the frame after
// it is still read by its count.
TEST(StreamFraming, AFrameLongerThanTheLineLimitIsSentInParts) {
  Stream s;
  const std::string big = "<1>" + std::string(kMaxLineBytes + 7, 'x');
  s.framing.take(frame(big) + frame("<1>next"), *s.sink);
  auto got = s.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), kMaxLineBytes);
  EXPECT_EQ(got[1], std::string(10, 'x'));
  EXPECT_EQ(got[2], "<1>next");
  EXPECT_EQ(s.sink->stats->oversized.load(), 1u);
}

// What the held-line bound sends at once: the held bytes up to a character
// cut short, which waits for the rest of its line; a frame so released goes
// on to its count's end.
TEST(StreamFraming, ReleaseSendsWhatIsHeldAndKeepsAFrameGoing) {
  Stream s;
  s.framing.take("20 <1>caf\xc3", *s.sink);
  EXPECT_EQ(s.framing.release(*s.sink), 6u);
  EXPECT_EQ(s.drain(), std::vector<std::string>{"<1>caf"});
  EXPECT_EQ(s.framing.held(), 1u);
  s.framing.take("\xa9 and more..." + frame("<1>x"), *s.sink);
  EXPECT_EQ(s.drain(), (std::vector<std::string>{"\xc3\xa9 and more...", "<1>x"}));
  EXPECT_EQ(s.framing.held(), 0u);
}

}  // namespace
}  // namespace brindlex::sources
