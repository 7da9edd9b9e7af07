// Beast and Asio stay inside this file: they are heavy to compile.
#include "sidecar/http/websocket_client.h"

#include "sidecar/http/client_url.h"

// GCC 12 at -O2 sees a null dereference in Asio's scheduler that its thread-info checks
// rule out; keep the warning for our own code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#pragma GCC diagnostic pop
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

namespace tamsel::http {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::chrono::milliseconds kWriteWait{10'000};
constexpr std::chrono::milliseconds kCloseWait{2'000};
constexpr std::size_t kMaxMessageBytes = 16u << 20;

[[noreturn]] void refuse(std::string_view reason) {
  throw std::invalid_argument("WebSocket address refused: " + std::string(reason));
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// The Host header: the host as written in the URL, with the port unless it is the default.
std::string host_header(const WebSocketUrl& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const bool default_port = url.port == (url.tls ? "443" : "80");
  return default_port ? host : host + ":" + url.port;
}

}  // namespace

WebSocketUrl parse_websocket_url(std::string_view url) {
  if (url.empty()) refuse("it is empty");
  if (!std::all_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
      })) {
    refuse("it holds blanks, control characters or non-ASCII bytes");
  }
  if (url.find('#') != std::string_view::npos) refuse("it has a fragment");
  const auto scheme_end = url.find("://");
  std::string scheme(scheme_end == std::string_view::npos ? std::string_view{}
                                                          : url.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "wss" && scheme != "ws") refuse("it must start with wss://");

  WebSocketUrl out;
  out.tls = scheme == "wss";
  const std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority_end != std::string_view::npos) {
    out.target = std::string(rest.substr(authority_end));
    if (out.target.front() == '?') out.target.insert(0, "/");
  } else {
    out.target = "/";
  }
  if (authority.find('@') != std::string_view::npos) refuse("it must not carry user information");

  const auto split = split_authority(authority);
  if (!split) refuse("it has no valid host[:port]");
  const std::string_view host = split->host;
  if (!out.tls && !is_loopback_host(host)) {
    refuse("plain ws:// is allowed only for 127.0.0.1, localhost or [::1]; use wss://");
  }
  out.host = std::string(host.front() == '[' ? host.substr(1, host.size() - 2) : host);
  out.port = split->port.empty() ? (out.tls ? "443" : "80") : std::string(split->port);
  return out;
}

// ---- Sessions ---------------------------------------------------------------------------------

namespace {

// The streams run on the session's own io_context, so they name its executor type: the
// type-erased default executor multiplies every composed operation's instantiations.
using Executor = net::io_context::executor_type;
using TcpStream = beast::basic_stream<tcp, Executor>;
using TlsStream = beast::ssl_stream<TcpStream>;
using Resolver = net::ip::basic_resolver<tcp, Executor>;

// One completion type for every read and write below the WebSocket layer. Beast's composed
// operations would otherwise instantiate the TLS layer's operations once for each of their
// handler types, which made this file by far the slowest of the build to compile.
class Completion {
 public:
  template <typename Handler>
  explicit Completion(Handler&& handler)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  void operator()(error_code ec, std::size_t bytes) {
    // The handler may start the next operation, which makes a new Completion: release this
    // one's state first.
    auto impl = std::move(impl_);
    impl->call(ec, bytes);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(error_code ec, std::size_t bytes) = 0;
  };
  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler&& h) : handler(std::move(h)) {}
    explicit Impl(const Handler& h) : handler(h) {}
    void call(error_code ec, std::size_t bytes) override { handler(ec, bytes); }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

// The byte stream under the WebSocket: plain TCP or TLS over TCP, chosen at run time, so the
// WebSocket operations are instantiated for one stream type only.
class AnyStream {
 public:
  using executor_type = Executor;

  explicit AnyStream(Executor ex) : plain_(std::make_unique<TcpStream>(ex)) {}
  AnyStream(Executor ex, ssl::context& tls) : tls_(std::make_unique<TlsStream>(ex, tls)) {}

  executor_type get_executor() { return tcp().get_executor(); }
  TcpStream& tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }
  TlsStream* tls() { return tls_.get(); }

  template <typename MutableBuffers, typename Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    // A read may fill less than it is offered: the first buffer with room is enough.
    net::mutable_buffer into;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      into = *it;
      if (into.size() > 0) break;
    }
    Completion done(std::forward<Handler>(handler));
    if (tls_) {
      tls_->async_read_some(into, std::move(done));
    } else {
      plain_->async_read_some(into, std::move(done));
    }
  }

  template <typename ConstBuffers, typename Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    // A write may take less than it is offered: the first few buffers go out now.
    std::array<net::const_buffer, 8> out{};
    std::size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && n < out.size(); ++it) {
      out[n++] = *it;
    }
    Completion done(std::forward<Handler>(handler));
    if (tls_) {
      tls_->async_write_some(out, std::move(done));
    } else {
      plain_->async_write_some(out, std::move(done));
    }
  }

  // The end of the connection under a closing WebSocket, as Beast does it for each stream.
  void async_teardown(beast::role_type role, Completion done) {
    auto finish = [done = std::move(done)](error_code ec) mutable { done(ec, 0); };
    using beast::websocket::async_teardown;
    if (tls_) {
      async_teardown(role, *tls_, std::move(finish));
    } else {
      async_teardown(role, *plain_, std::move(finish));
    }
  }

 private:
  std::unique_ptr<TcpStream> plain_;
  std::unique_ptr<TlsStream> tls_;
};

// Found by Beast through argument-dependent lookup.
template <typename Handler>
void async_teardown(beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.async_teardown(role, Completion([h = std::forward<Handler>(handler)](
                                             error_code ec, std::size_t) mutable { h(ec); }));
}

void beast_close_socket(AnyStream& stream) {
  error_code ignored;
  stream.tcp().socket().close(ignored);
}

using Socket = websocket::stream<AnyStream>;

// One connection. Every operation is started asynchronously and the private event loop is
// run until it completes or its deadline passes; on a time-out the socket is closed, which
// ends the operation, and the connection counts as broken.
class Session {
 public:
  Session(const WebSocketUrl& url, const WebSocketOptions& options) : url_(url) {
    if (url_.tls) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      configure_tls(*tls_, options);
      ws_ = std::make_unique<Socket>(ioc_.get_executor(), *tls_);
    } else {
      ws_ = std::make_unique<Socket>(ioc_.get_executor());
    }
    open(options);
  }
  ~Session() { close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void send(std::string_view text) {
    if (broken_ || closed_) throw WebSocketError(where() + ": the connection is closed", false);
    ws_->text(true);
    error_code ec;
    bool done = false;
    ws_->async_write(net::buffer(text.data(), text.size()), [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(Clock::now() + kWriteWait, done)) {
      throw WebSocketError(where() + ": sending timed out", true);
    }
    if (ec) fail("sending failed", ec);
  }

  std::optional<std::string> receive(std::chrono::milliseconds wait) {
    if (broken_ || closed_) throw WebSocketError(where() + ": the connection is closed", false);
    beast::flat_buffer buffer;
    error_code ec;
    bool done = false;
    ws_->async_read(buffer, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(Clock::now() + wait, done)) return std::nullopt;
    if (ec == websocket::error::closed) {
      broken_ = true;
      throw WebSocketError(where() + ": the server closed the connection", false);
    }
    if (ec) fail("receiving failed", ec);
    return beast::buffers_to_string(buffer.data());
  }

  void close() noexcept {
    if (closed_) return;
    closed_ = true;
    try {
      if (!broken_ && ws_->is_open()) {
        bool done = false;
        ws_->async_close(websocket::close_code::normal, [&](error_code) { done = true; });
        run_until(Clock::now() + kCloseWait, done);
      }
      close_socket();
    } catch (...) {
    }
  }

 private:
  static void configure_tls(ssl::context& ctx, const WebSocketOptions& options) {
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(ssl::verify_peer);
    if (options.ca_file) {
      ctx.load_verify_file(options.ca_file->string());
    } else {
      ctx.set_default_verify_paths();
    }
  }

  std::string where() const { return "WebSocket " + host_header(url_); }

  [[noreturn]] void fail(const std::string& what, const error_code& ec) {
    broken_ = true;
    throw WebSocketError(where() + ": " + what + ": " + ec.message(), false);
  }

  void close_socket() {
    error_code ignored;
    ws_->next_layer().tcp().socket().close(ignored);
  }

  // Runs the loop until `done` or the deadline; false on a time-out (the socket is closed
  // and the loop drained, so no handler outlives the call).
  bool run_until(Clock::time_point until, const bool& done,
                 const std::function<void()>& cancel = {}) {
    ioc_.restart();
    while (!done && Clock::now() < until) {
      if (ioc_.run_one_until(until) == 0) break;
    }
    if (done) return true;
    broken_ = true;
    if (cancel) cancel();
    close_socket();
    ioc_.restart();
    ioc_.run();
    return false;
  }

  void open(const WebSocketOptions& options) {
    const auto until = Clock::now() + options.open_timeout;
    auto timed_out = [&](const char* step) {
      return WebSocketError(where() + ": " + step + " timed out", true);
    };

    Resolver resolver(ioc_.get_executor());
    Resolver::results_type endpoints;
    error_code ec;
    bool done = false;
    resolver.async_resolve(url_.host, url_.port,
                           [&](error_code e, Resolver::results_type found) {
                             ec = e;
                             endpoints = std::move(found);
                             done = true;
                           });
    if (!run_until(until, done, [&] { resolver.cancel(); })) throw timed_out("resolving");
    if (ec) fail("resolving failed", ec);

    done = false;
    ws_->next_layer().tcp().async_connect(endpoints, [&](error_code e, tcp::endpoint) {
      ec = e;
      done = true;
    });
    if (!run_until(until, done)) throw timed_out("connecting");
    if (ec) fail("connecting failed", ec);

    if (TlsStream* stream = ws_->next_layer().tls()) tls_handshake(*stream, until);

    ws_->set_option(websocket::stream_base::decorator(
        [agent = options.user_agent](websocket::request_type& req) {
          req.set(beast::http::field::user_agent, agent);
        }));
    ws_->read_message_max(kMaxMessageBytes);
    done = false;
    ws_->async_handshake(host_header(url_), url_.target, [&](error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(until, done)) throw timed_out("the WebSocket upgrade");
    if (ec) fail("the WebSocket upgrade failed", ec);
  }

  // Sends SNI for a host name and checks the certificate against the host: Beast checks the
  // chain only, so the name check is set on the OpenSSL handle itself.
  void tls_handshake(TlsStream& stream, Clock::time_point until) {
    SSL* handle = stream.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int set = 0;
    if (is_ip_literal(url_.host)) {
      set = X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
    } else {
      // SSL_set_tlsext_host_name, without the macro's C cast.
      set = SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(url_.host.c_str())) == 1
                ? X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), 0)
                : 0;
    }
    if (set != 1) throw WebSocketError(where() + ": cannot set the host name check", false);

    error_code ec;
    bool done = false;
    stream.async_handshake(ssl::stream_base::client, [&](error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(until, done)) throw WebSocketError(where() + ": TLS handshake timed out", true);
    if (ec) {
      const long verify = SSL_get_verify_result(handle);
      std::string reason = ec.message();
      if (verify != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
      broken_ = true;
      throw WebSocketError(where() + ": TLS handshake failed: " + reason, false);
    }
  }

  WebSocketUrl url_;
  net::io_context ioc_{1};
  std::unique_ptr<ssl::context> tls_;
  std::unique_ptr<Socket> ws_;
  bool broken_ = false;
  bool closed_ = false;
};

}  // namespace

class WebSocketClient::Impl {
 public:
  Impl(const WebSocketUrl& url, const WebSocketOptions& options) : session(url, options) {}
  Session session;
};

WebSocketClient::WebSocketClient(std::string_view url, const WebSocketOptions& options)
    : impl_(std::make_unique<Impl>(parse_websocket_url(url), options)) {}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::send(std::string_view text) { impl_->session.send(text); }

std::optional<std::string> WebSocketClient::receive(std::chrono::milliseconds wait) {
  return impl_->session.receive(wait);
}

void WebSocketClient::close() noexcept { impl_->session.close(); }

}  // namespace tamsel::http
