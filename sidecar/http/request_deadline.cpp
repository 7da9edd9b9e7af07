/*
 * A background thread scans the process's descriptors, cuts connections that have waited too long
 * for a complete request, and then sleeps until the next scan or until stop() wakes it. The
 * server's worker threads meet it only in the connections_ map: request_read suspends a
 * connection's clock and answer_sent restarts it. Marks and scans find the same entry because both
 * build its key from the client's numeric address and port. Everything in the map is guarded by
 * mutex_, while system calls on sockets run without it, so a scan holds up a worker only for the
 * bookkeeping.
 */
#include "sidecar/http/request_deadline.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace tamsel::http {

namespace {

struct Endpoint {
  std::string addr;
  int port = -1;
};

// The address in the numeric form the HTTP library gives a request's remote_addr.
std::optional<Endpoint> endpoint_of(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                    service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return Endpoint{host, std::atoi(service)};
}

// Also serves as the filter for sockets: getsockname fails on files and pipes, and the family
// check drops Unix-domain sockets, which have no port to compare.
std::optional<Endpoint> local_end(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return std::nullopt;
  return endpoint_of(address, length);
}

// Gives nullopt for a socket without a peer, such as one whose connection has already gone.
std::optional<Endpoint> remote_end(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return endpoint_of(address, length);
}

bool is_listener(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

std::string key_of(const std::string& addr, int port) { return addr + " " + std::to_string(port); }

// The descriptors open in this process.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) return fds;
  // The directory stream has a descriptor too, listed among the others but closed before the
  // caller could use it.
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // "12" is taken as 12; "." and ".." contain no digits, so end stays at the start of the name
    // and they are skipped.
    if (end != entry->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  return fds;
}

// Shuts the connection down through a descriptor of our own, checked to be that very
// connection: the server may close and reuse the number at any moment.
void shut_down(int fd, const std::string& key, int port) {
  // shutdown acts on the connection behind both numbers, so the server's own descriptor sees the
  // end too, yet stays open for the server to close.
  const int copy = ::dup(fd);
  if (copy < 0) return;
  const auto local = local_end(copy);
  const auto remote = remote_end(copy);
  if (local && local->port == port && remote && key_of(remote->addr, remote->port) == key) {
    ::shutdown(copy, SHUT_RDWR);
  }
  ::close(copy);
}

}  // namespace

RequestDeadline::RequestDeadline(std::chrono::milliseconds deadline,
                                 std::chrono::milliseconds scan_interval)
    : deadline_(deadline), scan_interval_(scan_interval) {}

RequestDeadline::~RequestDeadline() { stop(); }

void RequestDeadline::start(int port) {
  std::lock_guard lock(mutex_);
  // A second start while the thread exists does nothing, and so does a port that could not be
  // determined (-1).
  if (thread_.joinable() || port <= 0) return;
  stopping_ = false;
  thread_ = std::thread([this, port] { run(port); });
}

void RequestDeadline::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined after the lock is released: the thread needs mutex_ to see stopping_ and leave its
  // loop.
  if (thread_.joinable()) thread_.join();
}

void RequestDeadline::request_read(const std::string& client_addr, int client_port) {
  std::lock_guard lock(mutex_);
  auto [at, fresh] = connections_.try_emplace(key_of(client_addr, client_port));
  // A connection may deliver its request before any scan has found it. Without a start time its
  // new entry would hold the clock's epoch and could look stale to the next scan.
  if (fresh) at->second.since = std::chrono::steady_clock::now();
  at->second.in_handler = true;
}

void RequestDeadline::answer_sent(const std::string& client_addr, int client_port) {
  std::lock_guard lock(mutex_);
  Connection& connection = connections_[key_of(client_addr, client_port)];
  connection.in_handler = false;
  connection.since = std::chrono::steady_clock::now();
}

void RequestDeadline::run(int port) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // scan takes mutex_ itself, and the mutex is not recursive.
    lock.unlock();
    scan(port, std::chrono::steady_clock::now());
    lock.lock();
    wake_.wait_for(lock, scan_interval_, [this] { return stopping_; });
  }
}

void RequestDeadline::scan(int port, std::chrono::steady_clock::time_point now) {
  // The sockets are looked at without the lock; only the bookkeeping takes it.
  std::vector<std::pair<std::string, int>> found;
  for (const int fd : open_descriptors()) {
    const auto local = local_end(fd);
    // The listening socket has the server's port as well, but it is no client connection.
    if (!local || local->port != port || is_listener(fd)) continue;
    if (const auto remote = remote_end(fd)) found.emplace_back(key_of(remote->addr, remote->port), fd);
  }
  std::vector<std::pair<std::string, int>> overdue;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, connection] : connections_) connection.seen = false;
    for (const auto& [key, fd] : found) {
      auto [at, fresh] = connections_.try_emplace(key);
      Connection& connection = at->second;
      if (fresh) connection.since = now;
      connection.seen = true;
      // Waiting counts only outside a handler. With a deadline of 10 s and scans 100 ms apart, a
      // silent connection is cut at the first scan that finds more than 10 s gone. A mark made
      // after `now` was taken gives a negative difference, which is never overdue.
      if (!connection.in_handler && !connection.cut && now - connection.since > deadline_) {
        // Keeps later scans from choosing the connection again while its descriptor is still open.
        connection.cut = true;
        overdue.emplace_back(key, fd);
      }
    }
    // Connections gone since the last scan; an entry made by a mark just now stays until a
    // scan has had the chance to see its socket.
    for (auto at = connections_.begin(); at != connections_.end();) {
      // With the default interval of 100 ms, an entry without a socket goes once its start time is
      // more than 200 ms old.
      const bool stale = !at->second.seen && now - at->second.since > scan_interval_ * 2;
      at = stale ? connections_.erase(at) : std::next(at);
    }
  }
  for (const auto& [key, fd] : overdue) shut_down(fd, key, port);
}

}  // namespace tamsel::http
