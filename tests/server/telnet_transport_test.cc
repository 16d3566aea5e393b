// The telnet transport on a real loopback connection: what a client sees
// on the wire and what the call on top is told.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/telnet_transport.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using pilo::net::TelnetTransport;

const std::string kIac = "\xFF";
const std::string kWill = "\xFB", kDo = "\xFD", kSb = "\xFA", kSe = "\xF0";
const std::string kNaws = "\x1F", kTtype = "\x18";

// Records what the transport tells the call.
struct Call : pilo::net::TransportHandler {
  std::vector<std::string> events;
  std::string read;
  void on_read(std::string_view bytes) override { read += bytes; }
  void on_terminal_report() override { events.push_back("report"); }
  void on_flushed() override { events.push_back("flushed"); }
  void on_broken(const std::string &why) override { events.push_back("broken: " + why); }
  void on_closed(const std::string &) override { events.push_back("closed"); }
  bool saw(const std::string &e) const {
    for (const auto &x : events)
      if (x == e) return true;
    return false;
  }
};

class TelnetTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.connect(acceptor.local_endpoint());
    transport_ = std::make_shared<TelnetTransport>(acceptor.accept(), pilo::net::ConnectionOptions{});
    call_ = std::make_shared<Call>();
    transport_->start(call_);
  }
  // Runs the loop until done() or the time has passed.
  template <typename F>
  bool run_until(F done, std::chrono::milliseconds most = std::chrono::seconds(2)) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  std::string client_reads(size_t n) {
    std::string got(n, '\0');
    asio::read(client_, asio::buffer(got));
    return got;
  }

  asio::io_context io_;
  tcp::socket client_{io_};
  std::shared_ptr<TelnetTransport> transport_;
  std::shared_ptr<Call> call_;
};

TEST_F(TelnetTransportTest, NegotiatesReportsTheTerminalAndCarriesTheCallersBytes) {
  // The opening: echo, suppress-go-ahead, binary, window size, terminal type.
  const std::string opening = kIac + kWill + "\x01" + kIac + kWill + "\x03" + kIac + kDo + "\x03" +
                              kIac + kWill + std::string(1, '\0') + kIac + kDo + std::string(1, '\0') + kIac + kDo + kNaws +
                              kIac + kDo + kTtype;
  ASSERT_TRUE(run_until([&] { return client_.available() >= opening.size(); }));
  EXPECT_EQ(client_reads(opening.size()), opening);
  EXPECT_FALSE(transport_->terminal().settled);

  // The client tells its size and its terminal type (named twice: its
  // list is through), then types a line.
  const std::string naws = kIac + kWill + kNaws + kIac + kSb + kNaws + std::string("\x00\x84\x00\x2B", 4) +
                           kIac + kSe;
  const std::string is_xterm = kIac + kSb + kTtype + std::string(1, '\0') + "XTERM" + kIac + kSe;
  asio::write(client_, asio::buffer(naws + kIac + kWill + kTtype + is_xterm + is_xterm + "hi\r\n"));
  ASSERT_TRUE(run_until([&] { return call_->read == "hi\r"; })) << call_->read;
  EXPECT_TRUE(call_->saw("report"));
  EXPECT_EQ(transport_->terminal().cols, 132);
  EXPECT_EQ(transport_->terminal().rows, 43);
  EXPECT_EQ(transport_->terminal().types, std::vector<std::string>{"XTERM"});
  EXPECT_TRUE(transport_->terminal().settled);

  // The host's bytes go out with 0xFF doubled, and their leaving is told.
  // (the host asked for the terminal type again after each answer)
  run_until([] { return false; }, std::chrono::milliseconds(100));
  const std::string asked = client_reads(client_.available());
  EXPECT_NE(asked.find(kIac + kSb + kTtype + "\x01" + kIac + kSe), std::string::npos);
  call_->events.clear();
  transport_->send("a\xFF" "b");
  ASSERT_TRUE(run_until([&] { return call_->saw("flushed"); }));
  EXPECT_EQ(client_reads(4), "a\xFF\xFF" "b");
}

TEST_F(TelnetTransportTest, ASubnegotiationPastItsLimitBreaksTheCallAndNothingAfterIsTyped) {
  std::string endless = kIac + kSb + kTtype + std::string(8000, 'x') + "typed";
  asio::write(client_, asio::buffer(endless));
  ASSERT_TRUE(run_until([&] { return call_->saw("closed"); }));
  // Told why, before the close.
  const std::vector<std::string> last(call_->events.end() - 2, call_->events.end());
  EXPECT_EQ(last, (std::vector<std::string>{"broken: a telnet subnegotiation past its limit", "closed"}));
  EXPECT_EQ(call_->read.find("typed"), std::string::npos);
  EXPECT_EQ(transport_->native_handle(), -1);
}

}  // namespace
