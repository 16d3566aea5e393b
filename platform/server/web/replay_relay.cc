// replay_relay.cc -- another host's recording, fetched over HTTP.
#include "platform/server/web/replay_relay.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

namespace pilo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Every step starts one asynchronous operation whose handler holds a shared_ptr to this object, so
// it lives while an operation is pending and goes with the last handler. The steps run strictly in
// turn (resolve, connect, request, header, body), and each failure goes straight to end(0).
class Fetch : public std::enable_shared_from_this<Fetch> {
 public:
  Fetch(asio::any_io_executor loop, std::string web, std::string id, uint64_t limit,
        std::function<void(Fetched)> done)
      : stream_(loop),
        resolver_(loop),
        web_(std::move(web)),
        id_(std::move(id)),
        limit_(limit),
        done_(std::move(done)) {}

  void begin() {
    // The last colon parts address from port, as an IPv6 address has colons of its own:
    // "[::1]:8080" gives "[::1]" and "8080". The brackets then come off, since the resolver takes
    // the bare address.
    const size_t colon = web_.rfind(':');
    if (colon == std::string::npos) return end(0);
    std::string host = web_.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // Set once and not renewed by later steps, so connecting, writing and both reads share this
    // one deadline.
    stream_.expires_after(kReplayFetchTime);
    resolver_.async_resolve(host, web_.substr(colon + 1),
                            [self = shared_from_this()](const beast::error_code &ec,
                                                        tcp::resolver::results_type found) {
                              if (ec) return self->end(0);
                              self->connect(found);
                            });
  }

 private:
  void connect(const tcp::resolver::results_type &found) {
    stream_.async_connect(found, [self = shared_from_this()](const beast::error_code &ec,
                                                            const tcp::endpoint &) {
      if (ec) return self->end(0);
      self->ask();
    });
  }

  void ask() {
    // The holding host's page answers to the name asked for: its own address.
    req_ = {http::verb::get, "/replay/" + id_ + ".ttyrec", 11};
    req_.set(http::field::host, web_);
    req_.set(http::field::connection, "close");
    http::async_write(stream_, req_, [self = shared_from_this()](const beast::error_code &ec, size_t) {
      if (ec) return self->end(0);
      self->read();
    });
  }

  void read() {
    // The header first: a body its length says is past the bound is not
    // read at all; one without a length is bounded as it comes.
    parser_.emplace();
    // Past this bound the parser fails the read with an error, which the handlers turn into
    // end(0).
    parser_->body_limit(limit_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const beast::error_code &ec, size_t) {
                              if (ec) return self->end(0);
                              const auto length = self->parser_->content_length();
                              if (length && *length > self->limit_) return self->end(0);
                              self->read_body();
                            });
  }

  void read_body() {
    // Must go on with the same buffer_ and parser_ as the header read, which may already have
    // taken in the start of the body.
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const beast::error_code &ec, size_t) {
                       if (ec || self->parser_->get().body().size() > self->limit_)
                         return self->end(0);
                       // Statuses other than 200 come through here too: a 404 is reported as 404,
                       // with its body left out.
                       self->end(static_cast<int>(self->parser_->get().result_int()));
                     });
  }

  // Status 0 means no usable answer. parser_ is empty until read(), but is touched only for a 200,
  // which only read_body() passes.
  void end(int status) {
    Fetched f;
    f.status = status;
    if (status == 200) f.frames = std::move(parser_->get().body());
    beast::error_code ec;
    stream_.socket().close(ec);
    // done_ is emptied before the call, so a second end() could not call it again.
    if (done_) std::exchange(done_, nullptr)(std::move(f));
  }

  beast::tcp_stream stream_;
  tcp::resolver resolver_;
  std::string web_, id_;
  uint64_t limit_;
  std::function<void(Fetched)> done_;
  http::request<http::empty_body> req_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
};

}  // namespace

void fetch_replay(asio::any_io_executor loop, const std::string &web, const std::string &id,
                  uint64_t limit, std::function<void(Fetched)> done) {
  auto f = std::make_shared<Fetch>(loop, web, id, limit, std::move(done));
  // Posted, so done is not called from within fetch_replay() itself. begin() needs the shared_ptr
  // made above for shared_from_this().
  asio::post(loop, [f] { f->begin(); });
}

}  // namespace pilo::server
