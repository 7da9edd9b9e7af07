// A stand-in for orvell-api in the desktop program's tests, started like the real one
// (`--port P --host H`). FAKE_SIDECAR_DIR names a folder it reports into: "pid" (its process
// id), "ready" once it listens, "args" (its arguments and the sidecar's environment, one per
// line), "request" (the bytes of the last request it received). FAKE_SIDECAR_MODE:
//   obedient  ends with status 0 as soon as a shutdown request arrives
//   deaf      reads requests and ignores them, and ignores SIGTERM too
//   record    writes "args" and ends with status 0
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string dir() {
  const char* d = std::getenv("FAKE_SIDECAR_DIR");
  return d ? d : ".";
}

void write_file(const std::string& name, const std::string& text) {
  std::string tmp = dir() + "/" + name + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), (dir() + "/" + name).c_str());
}

std::string env_line(const char* name) {
  const char* v = std::getenv(name);
  return std::string(name) + (v ? "=" + std::string(v) : " unset") + "\n";
}

int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    std::exit(3);
  }
  return fd;
}

std::string read_request(int conn) {
  std::string data;
  char buf[512];
  ssize_t n;
  while ((n = ::read(conn, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = std::getenv("FAKE_SIDECAR_MODE") ? std::getenv("FAKE_SIDECAR_MODE") : "";
  int port = 0;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    args += std::string(argv[i]) + "\n";
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[i + 1]);
  }
  write_file("pid", std::to_string(::getpid()));
  if (mode == "record") {
    write_file("args", args + env_line("API_KEY") + env_line("ORVELL_DATA_DIR") +
                           env_line("ORVELL_LOG_DIR"));
    return 0;
  }
  if (mode == "deaf") ::signal(SIGTERM, SIG_IGN);
  int fd = listen_on(port);
  write_file("ready", "");
  while (true) {
    int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) continue;
    std::string request = read_request(conn);
    ::close(conn);
    write_file("request", request);
    if (mode == "obedient" && request.find("POST /api/shutdown ") == 0) return 0;
  }
}
