// The way in of a call: what a caller's bytes become at the probe, at the
// host's prompts and in the module, and the bounds on what may wait.
#include "platform/server/call/call_input.h"

#include <gtest/gtest.h>

#include "platform/net/telnet_codec.h"

#include <string>
#include <vector>

namespace pilo::server {
namespace {

using Route = CallInput::Route;

const CallInput::TimePoint kT0 = CallInput::TimePoint{} + std::chrono::hours(1000);

// A call that records what reaches it and may change its route when a
// line ends (as the session's stages do).
struct Call : CallInput::Sink {
  Route now = Route::kPrompt;
  std::vector<Route> after_lines;  // the route after each finished line, in turn
  std::string echoed;
  std::vector<std::string> lines;
  std::string keys;

  Route route() override { return now; }
  void echo(std::string_view b) override { echoed += b; }
  void line(std::string t) override {
    lines.push_back(t);
    if (lines.size() <= after_lines.size()) now = after_lines[lines.size() - 1];
  }
  void key(unsigned char c) override { keys.push_back(static_cast<char>(c)); }
};

TEST(CallInput, TheLineEditorEchoesEditsAndKeepsToTheLength) {
  Call call;
  CallInput in(call);
  in.prompt(true, 5);
  in.feed("ab\x7F" "c\r", kT0);
  ASSERT_EQ(call.lines.size(), 1u);
  EXPECT_EQ(call.lines[0], "ac");
  EXPECT_EQ(call.echoed, "ab\b \bc\r\n");
  EXPECT_FALSE(in.limit_hit());

  // Typed past the length: the line is what fits, and the call is told.
  call.echoed.clear();
  in.prompt(true, 5);
  in.feed("abcdefgh\r", kT0);
  EXPECT_EQ(call.lines[1], "abcde");
  EXPECT_EQ(call.echoed, "abcde\r\n");
  EXPECT_TRUE(in.limit_hit());

  // A password prompt echoes nothing of it; controls and arrows put nothing in.
  call.echoed.clear();
  in.prompt(false, 64);
  in.feed("se\x01\x1b[Dcret\r", kT0);
  EXPECT_EQ(call.lines[2], "secret");
  EXPECT_EQ(call.echoed, "\r\n");
  EXPECT_FALSE(in.limit_hit());
}

TEST(CallInput, EachByteGoesWhereTheRouteSaysAfterTheOneBefore) {
  Call call;
  call.after_lines = {Route::kModuleGame};
  CallInput in(call);
  in.prompt(true, 29);
  // The line ends, the game starts: the rest of the same read are game
  // keys, an arrow among them one digit.
  in.feed("alice\r4\x1b[C ", kT0);
  EXPECT_EQ(call.lines, (std::vector<std::string>{"alice"}));
  EXPECT_EQ(call.keys, "46 ");
  // As sent when the caller's key map is off.
  call.now = Route::kModuleRaw;
  call.keys.clear();
  in.feed("\x1b[C", kT0);
  EXPECT_EQ(call.keys, "\x1b[C");
}

TEST(CallInput, WhatWaitsIsBoundedAndFlowsOnWhenTheCallGoesOn) {
  Call call;
  CallInput in(call);
  in.prompt(true, 29);
  call.now = Route::kHold;  // a password check under way
  in.feed("bob\r", kT0);
  std::string flood(CallInput::kInputLimit * 4, 'x');
  in.feed(flood, kT0);
  EXPECT_EQ(in.waiting(), CallInput::kInputLimit);
  EXPECT_TRUE(call.lines.empty());
  call.now = Route::kPrompt;
  in.resume(kT0);
  ASSERT_EQ(call.lines.size(), 1u);
  EXPECT_EQ(call.lines[0], "bob");
  EXPECT_EQ(in.waiting(), 0u);
  // A call that ends takes nothing more, and nothing waits.
  call.now = Route::kDrop;
  in.feed("more\r", kT0);
  EXPECT_EQ(in.waiting(), 0u);
  EXPECT_EQ(call.lines.size(), 1u);
}

TEST(CallInput, TheProbeKeepsItsAnswersAndAtMostTheLimitOfTypedAhead) {
  Call call;
  CallInput in(call);
  in.begin_probe();
  in.prompt(true, 29);
  // Keys typed during the probe, its answer among them, then megabytes.
  in.feed("ali", kT0);
  in.feed("\x1b[24;80R", kT0);
  in.feed("ce\r", kT0);
  std::string burst(3 << 20, 'z');
  in.feed(burst, kT0);
  ASSERT_EQ(in.probe().cursor_reports().size(), 1u);
  EXPECT_EQ(in.probe().cursor_reports()[0].row, 24);
  EXPECT_TRUE(call.lines.empty());  // nothing is taken before the probe ends
  in.end_probe(kT0);
  EXPECT_FALSE(in.probing());
  ASSERT_GE(call.lines.size(), 1u);
  EXPECT_EQ(call.lines[0], "alice");
  // The rest of the burst, cut to the limit, is one overlong line begun.
  EXPECT_EQ(in.waiting(), 0u);
  in.feed("\r", kT0);
  ASSERT_EQ(call.lines.size(), 2u);
  EXPECT_EQ(call.lines[1], std::string(29, 'z'));
  EXPECT_TRUE(in.limit_hit());
}

TEST(CallInput, ALoneEscapeIsSettledByItsTimer) {
  Call call;
  call.now = Route::kModuleGame;
  CallInput in(call);
  in.feed("\x1b", kT0);
  EXPECT_TRUE(call.keys.empty());
  ASSERT_TRUE(in.key_deadline().has_value());
  in.key_timeout(*in.key_deadline());
  EXPECT_EQ(call.keys, "\x1b");
  EXPECT_FALSE(in.key_deadline().has_value());
}

// A login as a telnet client sends it, with each client's line end, the
// telnet bytes cut into reads at every place (and one byte a read), the
// password's line end maybe coming while its check holds the input, as a
// busy line brings it: two lines every time, never an Enter more for the
// terminal prompt that follows.
TEST(CallInput, ALineEndCutAnywhereIsOneEnter) {
  const std::pair<const char *, std::string> ends[] = {
      {"CR LF", "\r\n"}, {"CR NUL", std::string("\r\0", 2)}, {"LF", "\n"}, {"CR", "\r"}};
  for (const auto &[name, end] : ends) {
    const std::string wire = "bot7" + end + "loadbot-pw" + end;
    std::vector<std::vector<std::string>> splits;
    for (size_t cut = 0; cut <= wire.size(); ++cut)
      splits.push_back({wire.substr(0, cut), wire.substr(cut)});
    std::vector<std::string> bytes;
    for (char c : wire) bytes.emplace_back(1, c);
    splits.push_back(bytes);
    for (const auto &reads : splits) {
      SCOPED_TRACE(testing::Message() << name << ", first read " << reads[0].size() << " bytes of "
                                      << reads.size());
      net::TelnetCodec codec;
      Call call;
      call.after_lines = {Route::kPrompt, Route::kHold};  // the user-id; the password's check
      CallInput in(call);
      in.prompt(true, 29);
      for (const std::string &r : reads) in.feed(codec.feed(r).data, kT0);
      call.now = Route::kPrompt;  // the terminal prompt
      in.prompt(true, 8);
      in.resume(kT0);
      EXPECT_EQ(call.lines, (std::vector<std::string>{"bot7", "loadbot-pw"}));
      EXPECT_EQ(in.waiting(), 0u);
    }
  }
}

}  // namespace
}  // namespace pilo::server
