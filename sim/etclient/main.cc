// etclient: joins an ET: Legacy server as a headless player and prints what
// it receives, until it is dropped or the time is up.
//
//   etclient --server 127.0.0.1:27960 --from 127.0.0.2 --name '^1red'
//            --base /srv/et [--password secret] [--say text] [--seconds 10]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "client.h"

int main(int argc, char** argv) {
  etclient::ClientOptions options;
  options.verbose = true;
  std::string say;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--server") {
      options.server_ip = value.substr(0, value.find(':'));
      options.server_port = std::stoi(value.substr(value.find(':') + 1));
    } else if (flag == "--from") {
      options.bind_ip = value;
    } else if (flag == "--name") {
      options.name = value;
    } else if (flag == "--base") {
      options.base = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--say") {
      say = value;
    } else if (flag == "--seconds") {
      seconds = std::stoi(value);
    } else {
      std::fprintf(stderr, "etclient: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  etclient::Client client(options);
  if (!client.start()) {
    std::fprintf(stderr, "etclient: %s\n", client.reason().c_str());
    return 1;
  }
  if (!client.waitJoined(std::chrono::seconds(15))) {
    std::fprintf(stderr, "etclient: not joined: %s (%s)\n", etclient::StateName(client.state()),
                 client.reason().c_str());
    return 1;
  }
  std::printf("joined in slot %d\n", client.slot());
  if (!say.empty()) client.command("say " + say);
  client.waitEnded(std::chrono::seconds(seconds));
  std::printf("state %s %s\n", etclient::StateName(client.state()), client.reason().c_str());
  return 0;
}
