// The test host's channels: output, drains, injected statuses, the key
// interceptor, the line editor, kicks, held threads and the console.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "module/host/hostif.h"
#include "platform/testhost/testhost.h"

namespace {

using pilo::test::TestHost;

// A module that writes down every call the host makes into it.
std::vector<std::string> calls;

// The sub-state is written down before it is set to 1, so a caller's first call logs 0 and later
// ones log 1. Returning 0, as for "bye", lets the caller leave the module.
int rec_input(void) {
  calls.push_back("input " + std::to_string(usrptr->substt) + " '" + std::string(input) + "'");
  usrptr->substt = 1;
  return std::string(input) != "bye";
}
void rec_status(void) { calls.push_back("status " + std::to_string(status)); }
void rec_hangup(void) { calls.push_back("hangup " + std::to_string(usrnum)); }
// c is a key's code, or -1 when the host reports a drain.
int rec_keys(int chan, int c) {
  calls.push_back("key " + std::to_string(chan) + " " + std::to_string(c));
  return c == 'L' ? 1 : 0;  // 'L' is passed on to the line editor
}

// The braces zero every field, so the routines not set here stay null. The record is a global
// because register_module is given its address.
modrec rec_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Recorder", sizeof m.descrp);
  m.input = rec_input;
  m.sttrou = rec_status;
  m.hangup = rec_hangup;
  return m;
}();

int rec_modno = 0;
void init_rec(void) {
  rec_modno = register_module(&rec_record);
  // Asks for 64 bytes per channel. EntryClearsTheChannelsArea relies on this size when it touches
  // byte 63.
  dclvda(64);
}

class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // calls is a global and would otherwise still hold the previous test's entries.
    calls.clear();
    modno = host.load(init_rec, "REC.DLL");
    host.add_account({.userid = "Alice"});
    host.add_account({.userid = "Bert"});
    host.connect(0, "Alice");
    host.connect(1, "Bert");
    host.enter(0, modno, 'R');
    host.enter(1, modno, 'R');
    // Drops the two input calls that entering made. Each test thus starts with an empty list and
    // with channels 0 and 1 in sub-state 1; channel 2 has no caller.
    calls.clear();
  }
  TestHost host{{.channels = 3, .outbsz = 100}};
  int modno = 0;
};

TEST_F(TestHostTest, EntryCallsTheInputRoutineInSubStateZeroWithTheChoice) {
  host.connect(2, "Alice");
  host.enter(2, modno, 'G');
  EXPECT_EQ(calls, std::vector<std::string>{"input 0 'G'"});
}

TEST_F(TestHostTest, AStatusWaitsUntilTheOutputQueuedBeforeItHasDrained) {
  btuxmt(0, "page");
  btuinj(0, 240);
  btuinj(1, 241);
  // deliver returns how many statuses it handed over. Status 240 stays behind because "page" has
  // not drained yet.
  EXPECT_EQ(host.deliver(), 1);  // channel 1 had nothing queued
  EXPECT_EQ(calls, std::vector<std::string>{"status 241"});
  btuxmt(0, "more");   // output queued after the status does not hold it
  host.drain(0);
  EXPECT_EQ(host.deliver(), 1);
  EXPECT_EQ(calls.back(), "status 240");
}

TEST_F(TestHostTest, StatusesArriveInInjectionOrderAndNeverInsideTheInjectingCall) {
  // Both injecting calls feed one order that runs across channels: 1 on channel 1 comes before 2
  // and 3 on channel 0.
  chiinj(1, 1);
  btuinj(0, 2);
  chiinj(0, 3);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(host.deliver(), 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"status 1", "status 2", "status 3"}));
}

TEST_F(TestHostTest, AStatusForAChannelThatHungUpIsDropped) {
  btuinj(0, 240);
  host.hangup(0);
  // The waiting 240 went with its caller, so nothing is left to hand over.
  EXPECT_EQ(host.deliver(), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"hangup 0"});
}

TEST_F(TestHostTest, ADrainCallsTheInterceptorThenReportsStatusFive) {
  btuchi(0, rec_keys);
  host.drain(0);
  EXPECT_TRUE(calls.empty()) << "neither -1 calls nor status 5 until asked for";
  // The two reports are switched on separately: btuche for the interceptor's -1 call, btuoes for
  // status 5. Both then come from the drain itself, with no deliver.
  btuche(0, 1);
  btuoes(0, 1);
  host.drain(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"key 0 -1", "status 5"}));
}

TEST_F(TestHostTest, TheInterceptorTakesEveryKeyAndCanPassOneOn) {
  btuchi(0, rec_keys);
  host.type(0, "4L\r");
  // The codes are those of 4, L and CR. The interceptor took the CR as well, so no line was ended
  // and the L waits in the editor until the CR typed after the interceptor is removed.
  EXPECT_EQ(calls, (std::vector<std::string>{"key 0 52", "key 0 76", "key 0 13"}));
  btuchi(0, nullptr);
  host.type(0, "\r");
  EXPECT_EQ(calls.back(), "input 1 'L'");  // the passed-on L was kept in the line
}

TEST_F(TestHostTest, TheLineEditorEchoesEditsAndLimitsTheLine) {
  btumil(0, 5);
  host.take_output(0);
  // With a limit of 5, f and g are refused and the line is abcde. Two backspaces leave abc, and xy
  // makes it abcxy.
  host.type(0, "abcdefg\b\bxy\r");
  EXPECT_EQ(calls, std::vector<std::string>{"input 1 'abcxy'"});
  EXPECT_EQ(host.screen(0).row_text(1), "abcxy");
  EXPECT_EQ(host.module_of(0), modno);
  host.line(0, "bye");  // the input routine lets the caller go
  EXPECT_EQ(host.module_of(0), MOD_NONE);
}

// btuown counts what the host writes of its own accord -- its line
// editor's echo, its notices -- and nothing a module sends.
TEST_F(TestHostTest, TheCountOfTheHostsOwnBytesLeavesOutWhatModulesSend) {
  // Later counts are compared with this one, since the host may have written to the channel
  // already.
  const uint32_t start = btuown(0);
  btuxmt(0, "module text");
  chious(0, "engine text");
  chiout(0, 'x');
  EXPECT_EQ(btuown(0), start);
  host.type(0, "ab\b");  // echo a, b, then "\b \b"
  EXPECT_EQ(btuown(0), start + 5);
  host.say(0, "You have 1 minute left.");
  // The notice is 23 characters long, and nothing is added to it in the count.
  EXPECT_EQ(btuown(0), start + 5 + 23);
  EXPECT_EQ(btuown(1), 0u) << "another channel's count";
  EXPECT_EQ(btuown(3), 0u) << "no such channel";
  EXPECT_EQ(btuown(-1), 0u);
}

TEST_F(TestHostTest, TheOutputBufferReportsFreeRoomAndNeverDropsText) {
  EXPECT_EQ(btuoba(0), 99);  // outbsz - 1 when empty
  std::string big(250, 'x');
  btuxmt(0, big.c_str());
  // The 250 bytes are far more than the 99 free, yet all are kept. The free room stops at 0 and
  // does not go negative.
  EXPECT_EQ(btuoba(0), 0);
  EXPECT_EQ(host.pending(0), 250);
  EXPECT_EQ(host.take_output(0), big);
  host.drain(0);
  EXPECT_EQ(btuoba(0), 99);
  chiout(0, 0xDB);
  EXPECT_EQ(host.take_output(0), "\xDB");
}

TEST_F(TestHostTest, ClosingTheOutputDiscardsWhatIsQueuedAndReleasesStatuses) {
  btuxmt(0, "long page");
  btuinj(0, 240);
  btuclo(0);
  EXPECT_EQ(host.pending(0), 0);
  // Status 240 was held only by the queued page. With that thrown away, it can be delivered
  // without a drain.
  EXPECT_EQ(host.deliver(), 1);
}

TEST_F(TestHostTest, EntryClearsTheChannelsArea) {
  auto *area = static_cast<unsigned char *>(host.area(0));
  // The first and last of the 64 bytes are marked, so clearing only part of the area would show.
  area[0] = 0x55;
  area[63] = 0xAA;
  host.enter(0, modno, 'R');
  EXPECT_EQ(area[0], 0);
  EXPECT_EQ(area[63], 0);
  EXPECT_EQ(vdaoff(0), host.area(0));
  EXPECT_EQ(usroff(1), host.chan(1));
}

TEST_F(TestHostTest, TheHostsOwnStatusesHaveTheirDefaultEffect) {
  btuxmt(0, "queued");
  // dfsthn takes no arguments and works from usrnum and status, so both must be set before the
  // call.
  usrnum = 0;
  status = STS_BREAK;
  dfsthn();
  EXPECT_EQ(host.pending(0), 0);
  status = STS_CARRIER;
  dfsthn();
  // Gives a hang-up that is only waiting the chance to be carried out before its effects are
  // checked.
  host.deliver();
  EXPECT_EQ(calls, std::vector<std::string>{"hangup 0"});
  EXPECT_EQ(host.chan(0)->flags & CHF_ONLINE, 0u);
}

int kicked = 0;
void count_kick(void) { ++kicked; }

TEST_F(TestHostTest, AKickRunsOnceWhenItsTimeHasCome) {
  kicked = 0;
  rtkick(1, count_kick);
  // No time passes here, so a kick set for 1 must not run. It runs when the next call moves time
  // on by 1, and the further 5 show that it does not repeat.
  host.advance(0);
  EXPECT_EQ(kicked, 0);
  host.advance(1);
  EXPECT_EQ(kicked, 1);
  host.advance(5);
  EXPECT_EQ(kicked, 1);
  EXPECT_EQ(host.kicks_waiting(), 0);
}

// Atomic because the module's thread adds to it while the test's thread reads it.
std::atomic<int> thread_ran{0};
uint32_t thread_body(void *) {
  ++thread_ran;
  return 0;
}

TEST_F(TestHostTest, AModulesThreadIsHeldUntilReleased) {
  thread_ran = 0;
  uint32_t id = 0;
  HANDLE t = CreateThread(nullptr, 0, thread_body, nullptr, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  // The handle and the id are already valid although the body has not started.
  EXPECT_EQ(host.threads_held(), 1);
  EXPECT_EQ(thread_ran, 0);
  host.release_threads();
  // Waiting makes sure the body has finished before the count is read.
  EXPECT_EQ(WaitForThread(t), 0u);
  EXPECT_EQ(thread_ran, 1);

  HANDLE never = CreateThread(nullptr, 0, thread_body, nullptr, 0, &id);
  EXPECT_EQ(WaitForThread(never), 0u);  // held and never run: ends at once
  // Releasing after the wait does not bring the ended thread back, so the count stays at 1.
  host.release_threads();
  EXPECT_EQ(thread_ran, 1);
}

TEST_F(TestHostTest, LibraryHandlesAuditsAndFatalStopsAreObserved) {
  // The module was loaded as REC.DLL, so library names match whatever their letter case.
  EXPECT_NE(GetModuleHandleA("rec.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("OTHER.DLL"), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  shocst("Pilo: TITLE", "detail");
  // An ASSERT, because the next line indexes the first audit.
  ASSERT_EQ(host.audits().size(), 1u);
  EXPECT_EQ(host.audits()[0].title, "Pilo: TITLE");
  // Under the test host catastro returns, and the formatted text is kept for fatal() to give back.
  catastro("Pilo: thread error code=[%lu]", 5ul);
  EXPECT_EQ(host.fatal(), "Pilo: thread error code=[5]");
}

TEST_F(TestHostTest, KeysAreGrantedByTheAccountOrTheMasterFlag) {
  host.add_account({.userid = "Cleo", .keys = {"PLAY"}});
  host.connect(2, "Cleo");
  usrnum = 2;
  EXPECT_EQ(haskey("play"), 1);
  EXPECT_EQ(haskey("SYSOP"), 0);
  // An empty key means that none is needed, so any caller passes.
  EXPECT_EQ(haskey(""), 1);
  // Set on the channel's record, the flag counts from the next haskey call and grants a key the
  // account does not list.
  host.chan(2)->flags |= CHF_MASTER;
  EXPECT_EQ(haskey("SYSOP"), 1);
}

}  // namespace
