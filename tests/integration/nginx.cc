/*
 * Writes a one-server nginx configuration into the caller's folder, runs nginx on it as a child
 * process and probes its port over TCP until it answers or the process ends. The port is picked
 * before the configuration is written, since the text contains it.
 */
#include "nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zarvo::testing {

namespace {

std::string nginxBinary() {
  // Set but empty counts as unset. The value is used as a path: a bare "nginx" is looked for in
  // the working directory, not in PATH.
  const char* v = std::getenv("ZARVO_NGINX");
  return v == nullptr || *v == '\0' ? "/usr/sbin/nginx" : v;
}

bool takesConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed handshake is enough; no request is sent, so the upstream need not be running.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool Nginx::installed() { return std::filesystem::exists(nginxBinary()); }

// One process (no master, no daemon), so that stopping it leaves nothing
// behind; the location block is the README's.
Nginx::Nginx(const std::string& dir, const std::string& upstream)
    : port_(freeLoopbackPort(SOCK_STREAM)) {
  // Also creates `dir` itself, which the stream below would not do.
  std::filesystem::create_directories(dir + "/tmp");
  std::string conf = dir + "/nginx.conf";
  // The stream is a temporary, so the file is flushed and closed before nginx starts.
  std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\n"
                      << "error_log stderr warn;\nworker_rlimit_nofile 8192;\n"
                      << "events { worker_connections 4096; }\n"
                      << "http {\n  access_log off;\n"
                      << "  client_body_temp_path " << dir << "/tmp;\n"
                      << "  proxy_temp_path " << dir << "/tmp;\n"
                      << "  fastcgi_temp_path " << dir << "/tmp;\n"
                      << "  uwsgi_temp_path " << dir << "/tmp;\n"
                      << "  scgi_temp_path " << dir << "/tmp;\n"
                      << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                      << "    location / {\n"
                      << "      proxy_pass http://" << upstream << ";\n"
                      << "      proxy_set_header Host $host;\n"
                      << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                      << "      proxy_set_header X-Real-IP $remote_addr;\n"
                      << "      proxy_read_timeout 60s;\n"
                      << "    }\n  }\n}\n";
  // `-e stderr` sends errors from before the configuration is read to output() too.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{nginxBinary(), "-e", "stderr", "-p", dir, "-c", conf});
  // A configuration nginx refuses ends it at once: no need to wait then.
  eventually([this] { return takesConnections(port_) || process_->wait({}).has_value(); });
  // Probed again because the wait also ends when nginx exits.
  ready_ = takesConnections(port_);
}

Nginx::~Nginx() = default;

}  // namespace zarvo::testing
