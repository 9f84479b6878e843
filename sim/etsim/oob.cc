// The out-of-band UDP requests: getstatus, getinfo and rcon, with each
// engine's answer format, pacing and password answers.
#include "server.h"

namespace etsim {

namespace {

constexpr const char kPrefix[] = "\xff\xff\xff\xff";
constexpr size_t kInfoLimit = 1024;

bool IsLan(uint32_t ip) {
  return (ip >> 24) == 127 || (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) ||
         (ip >> 16) == ((192u << 8) | 168);
}

}  // namespace

void Server::Packet(const Address& from, std::string_view data) {
  // Without a map the engine does not look at the network at all.
  if (!map_running_ || exited_) return;
  if (data.size() < 4 || data.substr(0, 4) != std::string_view(kPrefix, 4)) return;
  // MSG_ReadStringLine: one line, up to 1023 bytes, "%" made harmless.
  std::string line(data.substr(4));
  line = line.substr(0, line.find_first_of(std::string_view("\n\0", 2)));
  if (line.size() > 1023) line.resize(1023);
  for (char& c : line) {
    if (c == '%') c = '.';
  }
  std::vector<std::string> argv = Tokenize(line, flavour_);
  if (argv.empty() || cvars_.Int("sim_mute") != 0) return;
  strays_due_ = cvars_.Int("sim_stray");
  const std::string cmd = ToLower(argv[0]);
  if (cmd == "getstatus") {
    AnswerStatus(from, argv);
  } else if (cmd == "getinfo") {
    AnswerInfo(from, argv);
  } else if (cmd == "rcon") {
    AnswerRcon(from, line, argv);
  }
  strays_due_ = 0;
}

// ioq3's leaky bucket: `burst` requests at once, then one per `period_ms`.
bool Server::Leak(Bucket& bucket, int burst, int period_ms) {
  int64_t now = host_.NowMs();
  int64_t interval = now - bucket.last;
  int64_t expired = interval / period_ms;
  int64_t remainder = interval % period_ms;
  if (expired > bucket.burst || interval < 0) {
    bucket.burst = 0;
    bucket.last = now;
  } else {
    bucket.burst -= static_cast<int>(expired);
    bucket.last = now - remainder;
  }
  if (bucket.burst < burst) {
    ++bucket.burst;
    return false;
  }
  return true;
}

// ET: Legacy's sv_protect bit 1: a bucket per IP address (the port does not
// count) shared by status, info and remote-console requests.
bool Server::RateLimited(const Address& from) {
  if (flavour_ != Flavour::kLegacy || !(cvars_.Int("sv_protect") & 1)) return false;
  if (buckets_.size() > 4096) buckets_.clear();
  return Leak(buckets_[from.ip], 10, 1000);
}

bool Server::QueryLimited(const Address& from) {
  if (flavour_ != Flavour::kLegacy) return false;
  int protect = cvars_.Int("sv_protect");
  if ((protect & 2) && !IsLan(from.ip)) {
    if (subnet_buckets_.size() > 4096) subnet_buckets_.clear();
    if (Leak(subnet_buckets_[from.ip >> 8], 3, 2000 / 3)) return true;
  }
  if (RateLimited(from)) return true;
  return (protect & 1) && Leak(outbound_bucket_, 10, 100);
}

bool Server::ChallengeOk(const std::vector<std::string>& argv) const {
  if (argv.size() < 2) return true;
  const std::string& challenge = argv[1];
  if (flavour_ == Flavour::kLegacy) return challenge.size() <= 128;
  if (challenge.size() > 64) return false;
  for (char c : challenge) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || c == '%' || c == ';' || c == '"' || u < 32 || u > 126) {
      return false;
    }
  }
  return true;
}

std::string Server::ServerInfo() {
  return cvars_.InfoString(kServerinfo, kInfoLimit,
                           [this](const std::string& warning) { Print(warning); });
}

void Server::AnswerStatus(const Address& from, const std::vector<std::string>& argv) {
  if (QueryLimited(from) || (flavour_ == Flavour::kLegacy && cvars_.Int("sv_hidden") != 0)) {
    return;
  }
  if (!ChallengeOk(argv)) return;
  std::string info = ServerInfo();
  std::string warning;
  InfoSet(info, "challenge", argv.size() > 1 ? argv[1] : "", kInfoLimit, &warning);
  if (flavour_ == Flavour::kLegacy) InfoSet(info, "version", kLegacyVersion, kInfoLimit, &warning);
  if (!warning.empty()) Print(warning);
  std::string players;
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  for (int i = 0; i < max_clients; ++i) {
    const Client& c = clients_[i];
    if (c.state == ClientState::kFree) continue;
    players += Sprintf("%i %i \"%s\"\n", c.score, c.ping, c.name.c_str());
  }
  Reply(from, "statusResponse\n" + info + "\n" + players);
}

void Server::AnswerInfo(const Address& from, const std::vector<std::string>& argv) {
  if (QueryLimited(from) || (flavour_ == Flavour::kLegacy && cvars_.Int("sv_hidden") != 0)) {
    return;
  }
  if (!ChallengeOk(argv)) return;
  const bool stock = flavour_ == Flavour::kStock;
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  const int private_clients = cvars_.Int("sv_privateClients");
  int count = 0;
  int humans = 0;
  for (int i = 0; i < max_clients; ++i) {
    if (clients_[i].state == ClientState::kFree) continue;
    if (!clients_[i].bot) ++humans;
    // The stock engine leaves the private slots out of its count.
    if (!stock || i >= private_clients) ++count;
  }
  bool lives =
      cvars_.Int("g_maxlives") || cvars_.Int("g_alliedmaxlives") || cvars_.Int("g_axismaxlives");
  std::string info;
  std::string warning;
  auto set = [&](const char* key, const std::string& value) {
    InfoSet(info, key, value, kInfoLimit, &warning);
  };
  set("challenge", argv.size() > 1 ? argv[1] : "");
  if (!stock) set("version", kLegacyVersion);
  set("protocol", "84");
  set("hostname", cvars_.Value("sv_hostname"));
  set("serverload", "-1");
  set("mapname", cvars_.Value("mapname"));
  set("clients", std::to_string(count));
  if (!stock) set("humans", std::to_string(humans));
  set("sv_maxclients", std::to_string(max_clients - private_clients));
  if (!stock) set("sv_privateclients", std::to_string(private_clients));
  set("gametype", cvars_.Value("g_gametype"));
  set("pure", cvars_.Value("sv_pure"));
  if (cvars_.Int("sv_minPing")) set("minPing", cvars_.Value("sv_minPing"));
  if (cvars_.Int("sv_maxPing")) set("maxPing", cvars_.Value("sv_maxPing"));
  set("game", cvars_.Value("fs_game"));
  if (stock) set("sv_allowAnonymous", cvars_.Value("sv_allowAnonymous"));
  set("friendlyFire", cvars_.Value("g_friendlyFire"));
  set("maxlives", lives ? "1" : "0");
  set("needpass", cvars_.Value("g_needpass"));
  set("gamename", "et");
  set("g_antilag", cvars_.Value("g_antilag"));
  set("weaprestrict", cvars_.Value("g_heavyWeaponRestriction"));
  set("balancedteams", cvars_.Value("g_balancedteams"));
  if (!stock) set("oss", cvars_.Value("g_oss"));
  if (!warning.empty()) Print(warning);
  Reply(from, "infoResponse\n" + info);
}

void Server::AnswerRcon(const Address& from, const std::string& line,
                        const std::vector<std::string>& argv) {
  const bool stock = flavour_ == Flavour::kStock;
  if (stock) {
    // One accepted request per 500 ms for the whole server; the rest are
    // dropped without a word.
    int64_t now = host_.NowMs();
    if (last_rcon_ms_ && now < *last_rcon_ms_ + 500) return;
    last_rcon_ms_ = now;
  } else if (RateLimited(from)) {
    return;
  }
  const std::string password = cvars_.Value("rconpassword");
  const bool valid = !password.empty() && argv.size() > 1 && argv[1] == password;
  if (!valid && !stock && (cvars_.Int("sv_protect") & 1) && Leak(bad_rcon_bucket_, 10, 1000)) {
    return;
  }
  // The command is the raw text after the password, quoting kept.
  size_t at = 4;
  while (at < line.size() && line[at] == ' ') ++at;
  while (at < line.size() && line[at] != ' ') ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::string command = line.substr(std::min(at, line.size()));
  const std::string first_word = argv.size() > 2 ? argv[2] : "";
  if (stock) {
    Printf("%s from %s:\n%s\n", valid ? "Rcon" : "Bad rcon", from.ToString().c_str(),
           first_word.c_str());
  } else if (valid) {
    Printf("Rcon from %s: %s\n", from.ToString().c_str(), command.c_str());
  }
  console_.BeginRedirect(
      [this, from](std::string_view text) { Reply(from, "print\n" + std::string(text)); });
  if (password.empty()) {
    Print(stock ? "No rconpassword set on the server.\n" : "No rconpassword set on the server\n");
  } else if (!valid) {
    Print(stock ? "Bad rconpassword.\n" : "Bad rconpassword\n");
  } else {
    // Run at once, not through the command buffer: a ";" does not split it.
    std::vector<std::string> words = Tokenize(command, flavour_);
    if (!words.empty() && (EqualsIgnoreCase(words[0], "sim_addplayer") ||
                           EqualsIgnoreCase(words[0], "sim_playersay"))) {
      // A player comes in (or speaks) through the network, not inside the
      // command: the lines go to the console, at the next frame.
      if (!cbuf_.Add(command + "\n")) Print("Cbuf_AddText: overflow\n");
    } else if (!words.empty()) {
      RunCommand(words);
    }
    ApplySimKnobs();
  }
  if (exited_) return;
  console_.EndRedirect();
  for (const std::string& echo : echoes_) Print(echo);
  echoes_.clear();
}

// Every answer datagram leaves here: muted, delayed and preceded by stray
// datagrams as the sim_* knobs ask.
void Server::Reply(const Address& to, const std::string& payload) {
  if (exited_) return;
  const int64_t due = host_.NowMs() + std::max(0, cvars_.Int("sim_delay_ms"));
  const std::string header = payload.substr(0, payload.find('\n') + 1);
  for (int i = 0; i < strays_due_; ++i) {
    PendingSend stray{due, to, "", false};
    switch (i % 3) {
      case 0:  // a datagram without the out-of-band prefix
        stray.bytes = Sprintf("stray %d %s", i, header.c_str());
        break;
      case 1:  // right prefix, but from another port
        stray.bytes = kPrefix + header + Sprintf("stray %d from another port\n", i);
        stray.stray = true;
        break;
      default:  // right prefix and port, another kind of answer
        stray.bytes = std::string(kPrefix) + "disconnect\n" + Sprintf("stray %d\n", i);
        break;
    }
    pending_.push_back(std::move(stray));
  }
  strays_due_ = 0;
  pending_.push_back(PendingSend{due, to, kPrefix + payload, false});
  RunTimers();
}

}  // namespace etsim
