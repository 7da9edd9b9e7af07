/*
 * Runs a WebSocket server on a loopback port picked by the system, with one thread accepting
 * connections and one more per connection that upgrades it and answers the client's messages by
 * type. Tests script it from their own thread: the public methods write the shared fields under
 * one mutex, and the sessions read those under the same mutex but write to the network after
 * releasing it. The field lists a client accepts belong to its connection and shape the data of
 * its later subscriptions. Destruction shuts the sockets down first and then joins the threads.
 */
#include "tests/fakes/fake_dxlink.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tamsel::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using boost::system::error_code;

namespace {

// The connection under the WebSocket: plain TCP or TLS over it, chosen at run time, so that
// Beast's WebSocket operations are compiled for one stream type instead of one per transport.
class AnyStream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit AnyStream(tcp::socket socket) : plain_(std::move(socket)) {}
  // With TLS the socket moves into tls_, and plain_ is left as an unopened socket that exists
  // because a tcp::socket needs an executor.
  AnyStream(tcp::socket socket, ssl::context& tls)
      : plain_(socket.get_executor()),
        tls_(std::make_unique<ssl::stream<tcp::socket>>(std::move(socket), tls)) {}

  executor_type get_executor() { return lowest().get_executor(); }
  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : plain_; }

  void handshake() {
    if (tls_) tls_->handshake(ssl::stream_base::server);
  }
  // Ends the TCP connection at once, with neither a WebSocket close frame nor a TLS shutdown,
  // which is what a dropped connection looks like to the client.
  void close() {
    error_code ignored;
    lowest().close(ignored);
  }

  // Calls `f` with the layer the bytes go through.
  template <typename F>
  decltype(auto) on_layer(F&& f) {
    // Both arms must give the same type, so `f` has to return the same thing for a TLS stream and
    // a plain socket.
    return tls_ ? f(*tls_) : f(plain_);
  }

  // Beast's synchronous stream: both forms of read_some and write_some.
  template <typename Buffers>
  std::size_t read_some(const Buffers& b, error_code& ec) {
    return on_layer([&](auto& s) { return s.read_some(b, ec); });
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& b) {
    return on_layer([&](auto& s) { return s.read_some(b); });
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& b, error_code& ec) {
    return on_layer([&](auto& s) { return s.write_some(b, ec); });
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& b) {
    return on_layer([&](auto& s) { return s.write_some(b); });
  }

  // The end of the connection under a closing WebSocket, as Beast does it for each transport.
  void teardown(beast::role_type role, error_code& ec) {
    // The two using-declarations put both overload sets in scope, and the type of `s` then selects
    // the right one.
    on_layer([&](auto& s) {
      using beast::teardown;  // TLS
      using beast::websocket::teardown;  // TCP
      teardown(role, s, ec);
    });
  }

 private:
  tcp::socket plain_;
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
};

// Found by Beast through argument-dependent lookup.
void teardown(beast::role_type role, AnyStream& stream, error_code& ec) {
  stream.teardown(role, ec);
}

}  // namespace

// The public fields are the script and the log. FakeDxLink's methods and the session threads share
// them, so hold mutex_ for every access.
class FakeDxLink::Impl {
 public:
  explicit Impl(const std::optional<TlsIdentity>& identity) : acceptor_(ioc_) {
    if (identity) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
      tls_->use_certificate_chain(
          net::buffer(identity->certificate_chain_pem.data(), identity->certificate_chain_pem.size()));
      tls_->use_private_key(
          net::buffer(identity->private_key_pem.data(), identity->private_key_pem.size()),
          ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, so the real number can be read only after bind.
    // The accept thread starts last because it uses the acceptor, and its sessions read tls_
    // without a lock.
    tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~Impl() {
    {
      // Setting stopping_ and shutting the sockets down under one lock leaves no gap: a connection
      // is either already in open_fds_ and shut here, or accept_loop sees stopping_ and discards
      // it. The joins come after the lock is released, since the threads need the mutex to finish.
      // The accept thread is joined first so that sessions_ no longer grows while it is walked.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    accept_thread_.join();
    for (auto& t : sessions_) t.join();
  }

  std::string url() const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/realtime";
  }
  int port() const { return port_; }

  mutable std::mutex mutex_;
  std::vector<ordered_json> events_;
  int drops_ = 0;
  SilentFrom silent_ = SilentFrom::never;
  bool keepalive_first_ = false;
  std::vector<std::string> raw_after_data_;
  std::vector<json> received_;
  int connections_ = 0;

 private:
  void accept_loop() {
    while (true) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // Held to the end of the iteration, so counting, registering the descriptor and starting the
      // session are one step as seen by the destructor. stopping_ is tested before `ec` because a
      // shutdown may also surface as an accept error, which would otherwise just be retried.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (ec) continue;
      ++connections_;
      open_fds_.insert(socket.native_handle());
      // Finished sessions stay in the vector, still joinable, until the destructor joins them.
      sessions_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  // Forgets the descriptor before the socket closes, so a stop never shuts a reused number.
  struct Forget {
    Impl* impl;
    int fd;
    ~Forget() {
      std::lock_guard lock(impl->mutex_);
      impl->open_fds_.erase(fd);
    }
  };

  void serve(tcp::socket socket) {
    // Read before the socket is moved from, as afterwards it no longer holds the descriptor.
    const int fd = socket.native_handle();
    try {
      using Ws = websocket::stream<AnyStream>;
      Ws ws = tls_ ? Ws(std::move(socket), *tls_) : Ws(std::move(socket));
      // Declared after `ws` and so destroyed before it, which keeps the order Forget depends on
      // when the scope is left.
      Forget forget{this, fd};
      // Runs on the session's thread, so a slow TLS client does not hold up accept_loop. It must
      // precede the WebSocket upgrade, which travels inside the TLS stream.
      ws.next_layer().handshake();
      converse(ws);
    } catch (const std::exception&) {
      // The client left, the handshake failed, or the fake is stopping.
    }
  }

  // Tests and decrements under one lock, so two simultaneous connections cannot use up the same
  // drop. With drops_ at 2, two calls return true (2 to 1 to 0) and the third returns false.
  bool take_drop() {
    std::lock_guard lock(mutex_);
    if (drops_ == 0) return false;
    --drops_;
    return true;
  }

  SilentFrom silent() const {
    std::lock_guard lock(mutex_);
    return silent_;
  }

  // The data of one subscription: every scripted event of the added pairs, compact, one
  // FEED_DATA per event type (as the feed sends them) holding all records of that type.
  std::vector<json> feed_data(int channel, const json& add,
                              const std::map<std::string, std::vector<std::string>>& fields) const {
    // Pairs rather than separate type and symbol sets, so asking for Greeks of one symbol and
    // Quote of another does not bring the Quote of the first.
    std::set<std::pair<std::string, std::string>> wanted;
    if (add.is_array()) {
      for (const auto& s : add) {
        if (s.is_object()) wanted.insert({s.value("type", ""), s.value("symbol", "")});
      }
    }
    // Keeps the types in the order they first appear among the events, which the sorted map alone
    // would lose.
    std::vector<std::string> order;
    std::map<std::string, json> values;
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      const std::string type = e.value("eventType", "");
      if (!wanted.contains({type, e.value("eventSymbol", "")})) continue;
      if (!values.contains(type)) {
        order.push_back(type);
        values[type] = json::array();
      }
      std::vector<std::string> names;
      // Without an accepted list for the type, the event's own keys are used in scripted order,
      // which ordered_json preserves. eventType and eventSymbol are then among the values.
      if (auto f = fields.find(type); f != fields.end() && !f->second.empty()) {
        names = f->second;
      } else {
        for (const auto& [k, v] : e.items()) names.push_back(k);
      }
      for (const auto& name : names) {
        // Records are appended flat, with no nesting per event. With eventSymbol, delta and price
        // accepted, one Greeks event gives ["Greeks", [".KO250620P50", -0.31, 0.62]], and a second
        // would add three more values to the inner array. The contains test matters because a
        // const operator[] must not be given a missing key.
        values[type].push_back(e.contains(name) ? json(e[name]) : json(nullptr));
      }
    }
    std::vector<json> out;
    for (const auto& type : order) {
      out.push_back({{"type", "FEED_DATA"}, {"channel", channel}, {"data", {type, values[type]}}});
    }
    return out;
  }

  void converse(websocket::stream<AnyStream>& ws) {
    ws.accept();
    // Checked after the upgrade is accepted, so the client sees a successful connection that then
    // ends.
    if (take_drop()) {
      ws.next_layer().close();
      return;
    }
    ws.text(true);
    auto send = [&](const json& message) {
      const std::string text = message.dump();
      ws.write(net::buffer(text));
    };
    // Accepted field names by channel, then event type. They last as long as the connection, so a
    // client that reconnects has to send FEED_SETUP again.
    std::map<int, std::map<std::string, std::vector<std::string>>> fields;
    while (true) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      const std::string text = beast::buffers_to_string(buffer.data());
      // The false argument makes broken JSON come back as a discarded value instead of an
      // exception, which would end the session.
      json message = json::parse(text, nullptr, false);
      {
        std::lock_guard lock(mutex_);
        // Logged before any filtering or answer, so silenced and unknown messages are recorded
        // too, and a client that has its answer can rely on the request being in received().
        received_.push_back(message.is_discarded() ? json(text) : message);
      }
      if (!message.is_object()) continue;
      const std::string type = message.value("type", "");
      const int channel = message.value("channel", 0);
      // Read anew for each message, so a change made by the test applies from the next one. Past
      // setup, a value silences just the branch that tests for it.
      const SilentFrom quiet = silent();
      if (quiet == SilentFrom::setup) continue;
      if (type == "SETUP") {
        send({{"type", "SETUP"},
              {"channel", 0},
              {"keepaliveTimeout", 60},
              {"acceptKeepaliveTimeout", 60},
              {"version", "1.0-fake-dxlink"}});
        bool keepalive;
        {
          // Copied out so that the send happens without the mutex; a blocked write would otherwise
          // stall the test's calls and the destructor.
          std::lock_guard lock(mutex_);
          keepalive = keepalive_first_;
        }
        if (keepalive) send({{"type", "KEEPALIVE"}, {"channel", 0}});
        send({{"type", "AUTH_STATE"}, {"channel", 0}, {"state", "UNAUTHORIZED"}});
      } else if (type == "AUTH") {
        if (message.value("token", "") == kToken) {
          send({{"type", "AUTH_STATE"}, {"channel", 0}, {"state", "AUTHORIZED"}, {"userId", "fake"}});
        } else {
          send({{"type", "ERROR"}, {"channel", 0}, {"error", "UNAUTHORIZED"},
                {"message", "invalid token"}});
          send({{"type", "AUTH_STATE"}, {"channel", 0}, {"state", "UNAUTHORIZED"}});
        }
      } else if (type == "CHANNEL_REQUEST" && quiet != SilentFrom::channel_request) {
        send({{"type", "CHANNEL_OPENED"},
              {"channel", channel},
              {"service", message.value("service", "")},
              {"parameters", message.value("parameters", json::object())}});
      } else if (type == "FEED_SETUP") {
        json accepted = message.value("acceptEventFields", json::object());
        if (accepted.is_object()) {
          for (const auto& [event, names] : accepted.items()) {
            if (!names.is_array()) continue;
            auto& list = fields[channel][event];
            // A repeated FEED_SETUP replaces the list of each type it names and leaves the
            // channel's other types as they were.
            list.clear();
            for (const auto& n : names) {
              if (n.is_string()) list.push_back(n.get<std::string>());
            }
          }
        }
        json announced = json::object();
        // Announces everything held for the channel, including types accepted by an earlier
        // FEED_SETUP.
        for (const auto& [event, names] : fields[channel]) announced[event] = names;
        send({{"type", "FEED_CONFIG"},
              {"channel", channel},
              {"aggregationPeriod", message.value("acceptAggregationPeriod", 10)},
              {"dataFormat", "COMPACT"},
              {"eventFields", announced}});
      } else if (type == "FEED_SUBSCRIPTION" && quiet != SilentFrom::subscription &&
                 message.contains("add")) {
        for (const auto& data : feed_data(channel, message["add"], fields[channel])) send(data);
        std::vector<std::string> raw;
        {
          std::lock_guard lock(mutex_);
          raw = raw_after_data_;
        }
        // Sent once per subscription after its whole batch, even when no event matched, and
        // written directly because `send` would serialize the text as JSON.
        for (const auto& r : raw) ws.write(net::buffer(r));
      }
    }
  }

  // Supplies the executor for the sockets and is never run, as all operations here are
  // synchronous. It is declared before the acceptor that is built on it.
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::unique_ptr<ssl::context> tls_;
  int port_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> sessions_;
  std::set<int> open_fds_;
  bool stopping_ = false;
};

FakeDxLink::FakeDxLink() : impl_(std::make_unique<Impl>(std::nullopt)) {}
FakeDxLink::FakeDxLink(const TlsIdentity& identity) : impl_(std::make_unique<Impl>(identity)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
FakeDxLink::~FakeDxLink() = default;

std::string FakeDxLink::url() const { return impl_->url(); }
int FakeDxLink::port() const { return impl_->port(); }

// Reaches clients with their next FEED_SUBSCRIPTION; nothing is pushed to those already
// subscribed.
void FakeDxLink::add_event(ordered_json event) {
  std::lock_guard lock(impl_->mutex_);
  impl_->events_.push_back(std::move(event));
}

// Replaces what is left of an earlier count instead of adding to it, so 0 cancels pending drops.
void FakeDxLink::drop_connections(int count) {
  std::lock_guard lock(impl_->mutex_);
  impl_->drops_ = count;
}

void FakeDxLink::set_silent_from(SilentFrom step) {
  std::lock_guard lock(impl_->mutex_);
  impl_->silent_ = step;
}

void FakeDxLink::send_keepalive_first(bool on) {
  std::lock_guard lock(impl_->mutex_);
  impl_->keepalive_first_ = on;
}

void FakeDxLink::add_raw_after_data(std::string text) {
  std::lock_guard lock(impl_->mutex_);
  impl_->raw_after_data_.push_back(std::move(text));
}

std::vector<json> FakeDxLink::received() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->received_;
}

std::vector<json> FakeDxLink::received(const std::string& type) const {
  std::vector<json> out;
  // Works on the copy from received(), which takes the lock itself; locking here as well would
  // deadlock, since the mutex is not recursive.
  for (auto& m : received()) {
    if (m.is_object() && m.value("type", "") == type) out.push_back(m);
  }
  return out;
}

// Counts accepted TCP connections, so those dropped or failing their TLS handshake are included.
int FakeDxLink::connections() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->connections_;
}

}  // namespace tamsel::test
