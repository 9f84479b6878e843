#include "client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "huffman.h"
#include "netchan.h"
#include "pure.h"

namespace etclient {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kProtocol = 84;
constexpr int kEntityNumberBits = 10;
constexpr int kSystemInfo = 1;  // configstring index of systeminfo

// Server-to-client and client-to-server operations.
enum : int {
  kSvcNop = 1,
  kSvcGamestate = 2,
  kSvcConfigstring = 3,
  kSvcBaseline = 4,
  kSvcServerCommand = 5,
  kSvcDownload = 6,
  kSvcSnapshot = 7,
  kSvcEof = 8,
};
enum : int { kClcMoveNoDelta = 3, kClcClientCommand = 4, kClcEof = 5 };

// The bits of each entityState field in a delta (0: a float), in the
// protocol's order; a baseline of the gamestate is read past with it.
constexpr int kEntityFieldBits[] = {
    8, 24, 8, 32, 32, 0, 0, 0, 0,  0, 0,  8,  32, 32, 0,  0,  0, 0, 0,  0,  32, 32, 0, 0,
    0, 0,  0, 0,  0,  0, 0, 0, 0,  0, 10, 10, 10, 8,  32, 32, 9, 9, 16, 8,  24, 10, 8, 8,
    8, 8,  8, 8,  8,  8, 8, 8, 16, 8, 10, 10, 10, 32, 32, 32, 8, 8, 32, 32, 32, 4,  2};
constexpr int kEntityFields = sizeof(kEntityFieldBits) / sizeof(kEntityFieldBits[0]);

// Reads past one entity delta from the null state (the number is read).
bool skipEntityDelta(MessageReader& r) {
  if (r.readBits(1) == 1) return true;  // removed
  if (r.readBits(1) == 0) return true;  // no change
  int changed = r.readByte();
  if (changed < 0 || changed > kEntityFields) return false;
  for (int i = 0; i < changed; ++i) {
    if (r.readBits(1) == 0) continue;
    if (kEntityFieldBits[i] == 0) {
      if (r.readBits(1) == 0) continue;  // 0.0
      r.readBits(r.readBits(1) == 0 ? 13 : 32);
    } else if (r.readBits(1) != 0) {
      r.readBits(kEntityFieldBits[i]);
    }
  }
  return !r.past();
}

// The value of `key` in an info string ("\\a\\1\\b\\2").
std::string infoValue(const std::string& info, const std::string& key) {
  size_t at = 0;
  while (at < info.size()) {
    if (info[at] == '\\') ++at;
    size_t k_end = info.find('\\', at);
    if (k_end == std::string::npos) return "";
    size_t v_end = info.find('\\', k_end + 1);
    if (v_end == std::string::npos) v_end = info.size();
    if (info.compare(at, k_end - at, key) == 0) return info.substr(k_end + 1, v_end - k_end - 1);
    at = v_end;
  }
  return "";
}

// The words of a command line as the engine splits it: spaces part them,
// double quotes hold spaces.
std::vector<std::string> splitCommand(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    if (i >= s.size()) break;
    std::string word;
    if (s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') word.push_back(s[i++]);
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && static_cast<unsigned char>(s[i]) > ' ') word.push_back(s[i++]);
    }
    out.push_back(word);
  }
  return out;
}

int32_t le32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// A GUID of 32 upper-case hex digits from a text (FNV-1a, repeated).
std::string guidFrom(const std::string& seed) {
  std::string out;
  uint64_t h = 1469598103934665603ull;
  for (int round = 0; out.size() < 32; ++round) {
    for (char c : seed + std::to_string(round)) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(h));
    out += buf;
  }
  return out.substr(0, 32);
}

// Whether the connection is over.
bool clientEnded(ClientState s) {
  return s == ClientState::kRefused || s == ClientState::kDropped || s == ClientState::kLeft ||
         s == ClientState::kFailed;
}

}  // namespace

const char* StateName(ClientState s) {
  switch (s) {
    case ClientState::kIdle:
      return "idle";
    case ClientState::kChallenging:
      return "challenging";
    case ClientState::kConnecting:
      return "connecting";
    case ClientState::kConnected:
      return "connected";
    case ClientState::kPrimed:
      return "primed";
    case ClientState::kActive:
      return "active";
    case ClientState::kRefused:
      return "refused";
    case ClientState::kDropped:
      return "dropped";
    case ClientState::kLeft:
      return "left";
    case ClientState::kFailed:
      return "failed";
  }
  return "?";
}

Client::Client(ClientOptions options)
    : options_(std::move(options)),
      guid_(options_.guid.empty() ? guidFrom(options_.name + options_.bind_ip) : options_.guid) {
  std::random_device rd;
  qport_ = static_cast<int>(rd() % 60000) + 1000;
}

Client::~Client() {
  if (thread_.joinable()) {
    disconnect();
    waitEnded(milliseconds(2000));
    thread_.request_stop();
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

bool Client::start() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  server_.sin_family = AF_INET;
  server_.sin_port = htons(static_cast<uint16_t>(options_.server_port));
  if (fd_ < 0 || ::inet_pton(AF_INET, options_.bind_ip.c_str(), &local.sin_addr) != 1 ||
      ::inet_pton(AF_INET, options_.server_ip.c_str(), &server_.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    setState(ClientState::kFailed, std::string("socket: ") + std::strerror(errno));
    return false;
  }
  setState(ClientState::kChallenging);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  return true;
}

void Client::log(const std::string& line) const {
  if (options_.verbose) std::fprintf(stderr, "[%s] %s\n", options_.bind_ip.c_str(), line.c_str());
}

void Client::setState(ClientState s, const std::string& why) {
  {
    std::lock_guard lock(mu_);
    state_ = s;
    if (!why.empty()) reason_ = why;
  }
  log(std::string("state ") + StateName(s) + (why.empty() ? "" : ": " + why));
  cv_.notify_all();
}

ClientState Client::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

int Client::slot() const {
  std::lock_guard lock(mu_);
  return slot_;
}

std::string Client::reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

std::vector<std::string> Client::commands() const {
  std::lock_guard lock(mu_);
  return recorded_;
}

std::string Client::configString(int index) const {
  std::lock_guard lock(mu_);
  auto it = configstrings_.find(index);
  return it == configstrings_.end() ? "" : it->second;
}

bool Client::waitJoined(milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return state_ == ClientState::kActive || clientEnded(state_); });
  return state_ == ClientState::kActive;
}

bool Client::waitEnded(milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return clientEnded(state_); });
}

bool Client::waitForCommand(const std::function<bool(const std::string&)>& match,
                            milliseconds limit) {
  std::unique_lock lock(mu_);
  size_t seen = 0;
  return cv_.wait_for(lock, limit, [&] {
    for (; seen < recorded_.size(); ++seen) {
      if (match(recorded_[seen])) return true;
    }
    return false;
  });
}

void Client::command(const std::string& text) {
  std::lock_guard lock(mu_);
  reliable_.push_back(text);
}

void Client::disconnect() {
  std::lock_guard lock(mu_);
  if (clientEnded(state_)) return;
  leave_ = true;
}

void Client::sendOutOfBand(const std::string& text) {
  std::string packet = "\xff\xff\xff\xff" + text;
  ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof server_);
}

void Client::sendConnect() {
  std::string info = "\\cg_etVersion\\ET Legacy\\cl_guid\\" + guid_ + "\\name\\" + options_.name +
                     "\\rate\\25000\\snaps\\20\\cl_wwwDownload\\0";
  if (!options_.password.empty()) info += "\\password\\" + options_.password;
  info += "\\protocol\\" + std::to_string(kProtocol) + "\\qport\\" + std::to_string(qport_) +
          "\\challenge\\" + std::to_string(challenge_);
  std::vector<uint8_t> compressed = HuffCompress("\"" + info + "\"");
  std::string packet =
      "\xff\xff\xff\xff"
      "connect ";
  packet.append(compressed.begin(), compressed.end());
  ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof server_);
  log("connect " + info);
}

void Client::run(std::stop_token stop) {
  auto started = Clock::now();
  auto last_send = Clock::time_point{};
  bool leaving_sent = false;
  int leave_packets = 0;
  while (!stop.stop_requested()) {
    ClientState s = state();
    if (clientEnded(s)) return;
    auto now = Clock::now();
    bool leave = false;
    {
      std::lock_guard lock(mu_);
      leave = leave_;
    }
    if (leave && (s == ClientState::kChallenging || s == ClientState::kConnecting)) {
      setState(ClientState::kLeft);
      return;
    }
    if (s == ClientState::kChallenging || s == ClientState::kConnecting) {
      if (now - started > std::chrono::seconds(15)) {
        setState(ClientState::kFailed, "no answer from the server");
        return;
      }
      if (now - last_send >= milliseconds(1000)) {
        last_send = now;
        if (s == ClientState::kChallenging) {
          sendOutOfBand("getchallenge");
        } else {
          sendConnect();
        }
      }
    } else if (now - last_send >= milliseconds(40)) {
      if (leave && !leaving_sent) {
        command("disconnect");
        leaving_sent = true;
      }
      last_send = now;
      sendPacket();
      if (leaving_sent && ++leave_packets >= 3) {
        setState(ClientState::kLeft, "disconnected");
        return;
      }
      if (now - last_heard_ > std::chrono::seconds(20)) {
        setState(ClientState::kDropped, "timed out");
        return;
      }
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) == 1) {
      uint8_t buf[kMaxMessageSize];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) handlePacket(buf, static_cast<size_t>(n));
    }
  }
}

void Client::handlePacket(const uint8_t* data, size_t size) {
  if (size < 4) return;
  if (le32At(data) == -1) {
    handleOutOfBand(std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
    return;
  }
  ClientState s = state();
  if (s != ClientState::kConnected && s != ClientState::kPrimed && s != ClientState::kActive) {
    return;
  }
  std::optional<NetchanMessage> message = netchan_in_.accept(data, size);
  if (message) handleMessage(std::move(message->data), message->sequence);
}

void Client::handleOutOfBand(const std::string& text) {
  ClientState s = state();
  log("oob " + text.substr(0, 200));
  if (text.rfind("challengeResponse", 0) == 0 && s == ClientState::kChallenging) {
    std::vector<std::string> words = splitCommand(text);
    if (words.size() < 2) return;
    challenge_ = static_cast<int32_t>(std::stol(words[1]));
    setState(ClientState::kConnecting);
    sendConnect();
  } else if (text.rfind("connectResponse", 0) == 0 && s == ClientState::kConnecting) {
    outgoing_sequence_ = 1;
    netchan_in_.reset();
    last_heard_ = Clock::now();
    setState(ClientState::kConnected);
  } else if (text.rfind("print", 0) == 0) {
    std::string message = text.size() > 6 ? text.substr(6) : "";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The refusal's dialog tag: "[err_dialog]Invalid password".
    if (message.rfind("[err_", 0) == 0 && message.find(']') != std::string::npos) {
      message = message.substr(message.find(']') + 1);
    }
    {
      std::lock_guard lock(mu_);
      recorded_.push_back("oob print " + message);
    }
    cv_.notify_all();
    if (s == ClientState::kChallenging || s == ClientState::kConnecting) {
      setState(ClientState::kRefused, message);
    }
  } else if (text.rfind("disconnect", 0) == 0 && !clientEnded(s) &&
             s != ClientState::kChallenging && s != ClientState::kConnecting) {
    setState(ClientState::kDropped, "disconnected by the server");
  }
}

void Client::handleMessage(std::vector<uint8_t> message, int32_t sequence) {
  last_heard_ = Clock::now();
  // The server's acknowledgement of our reliable commands comes first; its
  // text keys the xor of the rest.
  MessageReader ack_reader(message.data(), message.size());
  int32_t reliable_ack = ack_reader.readLong();
  std::string acked_text;
  {
    std::lock_guard lock(mu_);
    if (reliable_ack > 0 && static_cast<size_t>(reliable_ack) <= reliable_.size()) {
      acked_text = reliable_[static_cast<size_t>(reliable_ack) - 1];
    }
  }
  XorMessage(message, 4, static_cast<uint8_t>(challenge_ ^ sequence), acked_text);

  MessageReader r(message.data(), message.size());
  reliable_ack = r.readLong();
  if (reliable_ack > acked_by_server_) acked_by_server_ = reliable_ack;
  for (;;) {
    int op = r.readByte();
    if (op < 0 || op == kSvcEof) break;
    if (op == kSvcNop) continue;
    if (op == kSvcServerCommand) {
      int32_t seq = r.readLong();
      std::string text = r.readString();
      if (r.past()) break;
      serverCommand(seq, text);
    } else if (op == kSvcGamestate) {
      parseGamestate(r);
    } else if (op == kSvcSnapshot) {
      // Only its time is read: the rest is the world, not needed here.
      snapshot_time_ = r.readLong();
      snapshot_at_ = Clock::now();
      if (state() == ClientState::kPrimed && pure_sequence_ > 0 &&
          acked_by_server_ >= pure_sequence_ && last_cmd_time_ > 0) {
        setState(ClientState::kActive);
      }
      break;
    } else {
      log("unexpected server operation " + std::to_string(op));
      break;
    }
  }
}

void Client::parseGamestate(MessageReader& r) {
  server_command_sequence_ = r.readLong();
  std::map<int, std::string> strings;
  for (;;) {
    int op = r.readByte();
    if (op < 0) return;
    if (op == kSvcEof) break;
    if (op == kSvcConfigstring) {
      int index = r.readShort();
      strings[index] = r.readString(16384);
    } else if (op == kSvcBaseline) {
      r.readBits(kEntityNumberBits);
      if (!skipEntityDelta(r)) return;
    } else {
      log("bad gamestate operation " + std::to_string(op));
      return;
    }
  }
  int32_t client_num = r.readLong();
  checksum_feed_ = r.readLong();
  if (r.past()) return;
  server_id_ = std::atoi(infoValue(strings[kSystemInfo], "sv_serverid").c_str());
  log("gamestate slot " + std::to_string(client_num) + " serverid " + std::to_string(server_id_) +
      " feed " + std::to_string(checksum_feed_));
  {
    std::lock_guard lock(mu_);
    slot_ = client_num;
    configstrings_ = strings;
  }
  // The pure check: the pak holding the cgame module, and every pak.
  std::vector<int32_t> paks;
  int32_t cgame = 0;
  namespace fs = std::filesystem;
  for (const std::string& dir : {options_.base + "/" + options_.mod, options_.base + "/etmain"}) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() != ".pk3") continue;
      std::optional<Pk3Listing> pak = ReadPk3(e.path().string());
      if (!pak) continue;
      int32_t sum = PureChecksum(*pak, checksum_feed_);
      paks.push_back(sum);
      for (const Pk3Listing::Entry& entry : pak->entries) {
        if (entry.name.rfind("cgame.mp.", 0) == 0) cgame = sum;
      }
    }
  }
  if (!options_.pure) {
    cgame ^= 0x5a5a5a5a;
    for (int32_t& p : paks) p ^= 0x5a5a5a5a;
  }
  std::string cp =
      "cp " + std::to_string(server_id_) + " " + PureCommandArgs(cgame, paks, checksum_feed_);
  {
    std::lock_guard lock(mu_);
    reliable_.push_back(cp);
    pure_sequence_ = static_cast<int32_t>(reliable_.size());
  }
  log(cp);
  setState(ClientState::kPrimed);
}

void Client::serverCommand(int32_t sequence, const std::string& text) {
  if (sequence <= server_command_sequence_) return;  // seen already
  server_command_sequence_ = sequence;
  server_commands_[sequence] = text;
  // Only the recent ones key the xor.
  while (server_commands_.size() > 256) server_commands_.erase(server_commands_.begin());
  log("command " + std::to_string(sequence) + ": " + text);
  std::vector<std::string> words = splitCommand(text);
  if (!words.empty() && (words[0] == "cs" || words[0].rfind("bcs", 0) == 0) && words.size() >= 3) {
    int index = std::atoi(words[1].c_str());
    std::string value;
    bool complete = true;
    if (words[0] == "cs") {
      value = words[2];
    } else if (words[0] == "bcs0") {
      big_configstring_[index] = words[2];
      complete = false;
    } else if (words[0] == "bcs1") {
      big_configstring_[index] += words[2];
      complete = false;
    } else {
      value = big_configstring_[index] + words[2];
      big_configstring_.erase(index);
    }
    if (complete) {
      {
        std::lock_guard lock(mu_);
        configstrings_[index] = value;
      }
      if (index == kSystemInfo) {
        std::string id = infoValue(value, "sv_serverid");
        if (!id.empty()) server_id_ = std::atoi(id.c_str());
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    recorded_.push_back(text);
  }
  cv_.notify_all();
  if (!words.empty() && words[0] == "disconnect") {
    bool leaving = false;
    {
      std::lock_guard lock(mu_);
      leaving = leave_;
    }
    setState(leaving ? ClientState::kLeft : ClientState::kDropped,
             words.size() > 1 ? words[1] : "disconnected");
  }
}

void Client::sendPacket() {
  ClientState s = state();
  MessageWriter w;
  w.writeLong(server_id_);
  w.writeLong(netchan_in_.incoming());
  w.writeLong(server_command_sequence_);
  std::vector<std::string> pending;
  {
    std::lock_guard lock(mu_);
    for (size_t i = static_cast<size_t>(std::max(acked_by_server_, 0)); i < reliable_.size(); ++i) {
      pending.push_back(reliable_[i]);
    }
  }
  int32_t seq = acked_by_server_;
  for (const std::string& c : pending) {
    w.writeByte(kClcClientCommand);
    w.writeLong(++seq);
    w.writeString(c);
  }
  if (s == ClientState::kPrimed || s == ClientState::kActive) {
    // One usercmd that changes nothing but the time, which must go up.
    int32_t now = snapshot_time_;
    if (snapshot_time_ != 0) {
      now += static_cast<int32_t>(
          std::chrono::duration_cast<milliseconds>(Clock::now() - snapshot_at_).count());
    }
    int32_t time = std::max(now, last_cmd_time_ + 1);
    last_cmd_time_ = time;
    w.writeByte(kClcMoveNoDelta);
    w.writeByte(1);
    if (time < 256) {
      w.writeBits(1, 1);
      w.writeBits(static_cast<uint32_t>(time), 8);
    } else {
      w.writeBits(0, 1);
      w.writeBits(static_cast<uint32_t>(time), 32);
    }
    w.writeBits(0, 1);  // nothing else changed
  }
  w.writeByte(kClcEof);
  std::vector<uint8_t> data = w.bytes();
  auto it = server_commands_.find(server_command_sequence_);
  XorMessage(data, 12, static_cast<uint8_t>(challenge_ ^ server_id_ ^ netchan_in_.incoming()),
             it == server_commands_.end() ? "" : it->second);
  std::vector<uint8_t> packet(6);
  auto out_seq = static_cast<uint32_t>(outgoing_sequence_++);
  for (size_t i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(out_seq >> (8 * i));
  packet[4] = static_cast<uint8_t>(qport_ & 0xff);
  packet[5] = static_cast<uint8_t>((qport_ >> 8) & 0xff);
  packet.insert(packet.end(), data.begin(), data.end());
  ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof server_);
}

}  // namespace etclient
