// replay_relay_test.cc -- another host's recording fetched over a real
// loopback socket: the frames of a 200, the status of a refusal, and
// nothing for a body past the bound or a host that does not answer.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "platform/server/web/replay_relay.h"

namespace pilo::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// One answer from a holding host of our own on a free port: it reads the
// request and sends answer; asked() gives the request it read.
class OneAnswer {
 public:
  explicit OneAnswer(std::string answer)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, answer = std::move(answer)] {
      tcp::socket s(io_);
      acceptor_.accept(s);
      asio::streambuf in;
      boost::system::error_code ec;
      asio::read_until(s, in, "\r\n\r\n", ec);
      asked_.assign(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
      asio::write(s, asio::buffer(answer), ec);
    });
  }
  ~OneAnswer() {
    if (thread_.joinable()) thread_.join();
  }
  std::string web() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Once the fetch is done: the host has answered and ends.
  const std::string &asked() {
    if (thread_.joinable()) thread_.join();
    return asked_;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string asked_;
  std::thread thread_;
};

Fetched fetch(const std::string &web, uint64_t limit) {
  asio::io_context io;
  Fetched got;
  got.status = -1;
  fetch_replay(io.get_executor(), web, "abcdefghijklmnopqrst", limit,
               [&](Fetched f) { got = std::move(f); });
  io.run();
  return got;
}

TEST(ReplayFetch, TheFramesOfA200AndNothingPastTheBound) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
  const struct {
    std::string answer;
    uint64_t limit;
    int status;
    std::string frames;
  } cases[] = {
      {ok, 10, 200, "0123456789"},  // within the bound
      {ok, 9, 0, ""},               // one byte past it
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 10, 404, ""},  // the host refuses
      {"", 10, 0, ""},              // closed without a word
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer + " limit " + std::to_string(c.limit));
    OneAnswer host(c.answer);
    const Fetched got = fetch(host.web(), c.limit);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.frames, c.frames);
    EXPECT_EQ(host.asked().rfind("GET /replay/abcdefghijklmnopqrst.ttyrec HTTP/1.1\r\n", 0), 0u)
        << host.asked();
  }
}

TEST(ReplayFetch, AHostThatIsNotThereIsNoAnswer) {
  uint16_t port = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }  // closed: nobody listens there now
  EXPECT_EQ(fetch("127.0.0.1:" + std::to_string(port), 10).status, 0);
  EXPECT_EQ(fetch("no-port-given", 10).status, 0);
}

}  // namespace
}  // namespace pilo::server
