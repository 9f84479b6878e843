// Small socket and process helpers the benchmarks share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace zarvo::bench {

// A TCP connection to 127.0.0.1:`port`, from 127.0.0.1 + `from` when
// `from` is above 0 (to spread many connections over source addresses,
// under the server's limit per address); -1 when it cannot be made. The
// caller closes it.
inline int connectTo(int port, uint32_t from = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from > 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a keep-alive connection: sends it (with `headers`, each
// ending in "\r\n", and `body`), reads the head and the body its
// Content-Length announces (into `answer` when given; none for 204 and 304). The answer's status,
// 0 when the connection failed or closed, or the answer had no length.
inline int keepAliveRequest(int fd, std::string_view method, std::string_view path,
                            std::string_view headers = "", std::string_view body = "",
                            std::string* answer = nullptr) {
  std::string request;
  request.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: x\r\n");
  request.append(headers);
  if (!body.empty()) request.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
  request.append("\r\n").append(body);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return 0;
  std::string got;
  char buf[4096];
  while (true) {
    size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      if (!got.starts_with("HTTP/1.1 ")) return 0;
      int status = std::stoi(got.substr(9, 3));
      if (status == 204 || status == 304) return status;  // no body
      size_t at = got.find("Content-Length: ");
      if (at == std::string::npos || at > head_end) return 0;
      size_t length = std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) {
        if (answer != nullptr) *answer = got.substr(head_end + 4, length);
        return status;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, static_cast<size_t>(n));
  }
}

// A field in KiB of one of a process's /proc files of "Name: value kB"
// lines ("status" with "VmRSS", "smaps_rollup" with "Private_Dirty"); -1
// when absent.
inline long procKiB(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace zarvo::bench
