// A headless ET: Legacy client for tests: it joins a real server (protocol
// 84) from its own loopback address and stays an active player, as a
// spectator who never moves, until it leaves or is dropped, and records
// what the server tells it.
//
//   etclient::Client c({.server_port = port, .bind_ip = "127.0.0.2",
//                       .name = "^1red", .base = "/srv/et"});
//   c.start();
//   c.waitJoined(std::chrono::seconds(10));
//   c.command("say hello");
//   c.waitForCommand([](const std::string& s) { return s.starts_with("chat "); }, 5s);
//
// The join, as the engine's own client does it:
//  1. `getchallenge` out of band; the server answers `challengeResponse N`.
//  2. `connect "<userinfo>"` with everything after "connect " compressed
//     by the adaptive Huffman coder (HuffCompress); the userinfo carries
//     protocol 84, the challenge, a qport, a 32-hex cl_guid, name, rate and
//     password. A refusal comes back as `print\n[err_dialog]<text>\n`.
//  3. `connectResponse`: from here on netchan packets, each a 4-byte
//     sequence (high bit: a fragment, with 2-byte start and length; the
//     last fragment is shorter than 1300 bytes), the client's 2-byte qport,
//     and a Huffman bit stream (MessageWriter) xored from its byte 12
//     (client) or 4 (server) with a key of the challenge, the sequence or
//     the acknowledgements and the text of the last acknowledged reliable
//     command of the other side.
//  4. The first client packets carry no usercmd and a server id of 0; the
//     server answers with the gamestate: the configstrings (systeminfo's
//     sv_serverid is the id every later packet must carry), the entity
//     baselines, our slot and the checksum feed of the pure check.
//  5. `cp ...` (see pure.h) as a reliable command, then a usercmd in every
//     packet (25 a second): the first usercmd after a good `cp` puts the
//     player in the game (ClientBegin). A `cs 1 ...` after a map restart
//     carries the new server id; a new gamestate starts again at 5.
// Server commands (`print`, `chat`, `cp`, `cpm`, `cs`, `disconnect
// "<reason>"`) are recorded in order; `disconnect` ends the connection, as
// does an out-of-band `disconnect` (the server no longer knows us).
//
// Worth knowing, as ET: Legacy 2.85 showed it to this client:
//  - The xor keys read the other side's acknowledgement out of the message
//    before it is decoded: only the first 4 (server) or 12 (client) bytes
//    are left plain, so the coded longs must fit in them, which they do
//    for the small numbers in use.
//  - The server sends snapshots to a client that has its gamestate but has
//    not entered yet, so a snapshot is no sign of being in the game; a
//    `cp` the server acknowledged, then a usercmd, is (a bad `cp` drops the
//    client with "Unpure client detected. Invalid .PK3 files referenced!").
//  - The pure check counts only the non-empty files of a pak; the legacy
//    mod's server pak holds empty cgame/ui modules, and the pak holding
//    them gives both the cgame and ui numbers.
//  - The GUID must be 32 characters of 0-9 and A-F (upper case only), the
//    userinfo must carry a rate, and the protocol must be 84.
//  - A map restart keeps the client; the new server id comes in a `cs 1`
//    command, and packets with the old id are ignored until then.
//  - Refusals come out of band as `print\n[err_dialog]<text>\n`; a
//    reconnect within 3 s of the last from the same address and qport
//    gets no answer at all, so connect is sent again every second.
//  - The console's `Client N connecting` numbers the address's challenge
//    entry, not the slot that `ClientConnect: N` gives.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netchan.h"

namespace etclient {

struct ClientOptions {
  std::string server_ip = "127.0.0.1";
  int server_port = 27960;
  std::string bind_ip = "127.0.0.1";  // the client's own source address
  std::string name = "player";
  std::string guid;      // 32 hex digits (upper case); made from the name when empty
  std::string password;  // sent as the userinfo's password
  // The game's base folder and mod, whose pk3 files answer the pure check.
  std::string base;
  std::string mod = "legacy";
  // False: answer the pure check with numbers of no pak, as a client with
  // other files would.
  bool pure = true;
  // Lines about the protocol on standard error.
  bool verbose = false;
};

enum class ClientState {
  kIdle,
  kChallenging,  // getchallenge sent
  kConnecting,   // connect sent
  kConnected,    // netchan up, waiting for the gamestate
  kPrimed,       // gamestate read, pure answer sent
  kActive,       // the server took our usercmds after the pure check
  kRefused,      // the connect was refused (reason())
  kDropped,      // dropped by the server (reason())
  kLeft,         // disconnected on its own
  kFailed,       // no answer or a local error (reason())
};

const char* StateName(ClientState s);

class Client {
 public:
  explicit Client(ClientOptions options);
  // Leaves (a disconnect to the server) when still on, and stops.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Binds the socket to the options' address and starts joining in a
  // thread of its own; false (reason()) when the socket cannot be made.
  bool start();

  // Waits until the client is active (true) or has ended (false).
  bool waitJoined(std::chrono::milliseconds limit);
  // Waits until the connection ends: refused, dropped, left or failed.
  bool waitEnded(std::chrono::milliseconds limit);
  // Waits until a recorded server command satisfies `match` (those
  // already recorded count).
  bool waitForCommand(const std::function<bool(const std::string&)>& match,
                      std::chrono::milliseconds limit);

  // Queues a reliable client command ("say hello").
  void command(const std::string& text);
  // Leaves: a `disconnect` command, then the client stops.
  void disconnect();

  ClientState state() const;
  bool connected() const { return state() == ClientState::kActive; }
  int slot() const;
  // Why the connection ended: the refusal or drop text ("Invalid password",
  // "player kicked").
  std::string reason() const;
  std::vector<std::string> commands() const;
  // The GUID the client sends.
  const std::string& guid() const { return guid_; }
  // The configstring at `index`, as last set.
  std::string configString(int index) const;

 private:
  void run(std::stop_token stop);
  void handlePacket(const uint8_t* data, size_t size);
  void handleOutOfBand(const std::string& text);
  void handleMessage(std::vector<uint8_t> message, int32_t sequence);
  void parseGamestate(class MessageReader& r);
  void serverCommand(int32_t sequence, const std::string& text);
  void sendOutOfBand(const std::string& text);
  void sendConnect();
  void sendPacket();
  void setState(ClientState s, const std::string& why = "");
  void log(const std::string& line) const;

  const ClientOptions options_;
  const std::string guid_;
  int fd_ = -1;
  sockaddr_in server_{};
  int qport_ = 0;
  std::jthread thread_;

  // The connection's numbers, only touched by the thread (and before it).
  int32_t challenge_ = 0;
  int32_t outgoing_sequence_ = 1;
  NetchanReceiver netchan_in_;
  int32_t server_id_ = 0;
  int32_t checksum_feed_ = 0;
  int32_t server_command_sequence_ = 0;  // last server command received
  std::map<int32_t, std::string> server_commands_;
  int32_t acked_by_server_ = 0;  // our reliable commands the server has
  std::map<int, std::string> big_configstring_;
  int32_t snapshot_time_ = 0;
  std::chrono::steady_clock::time_point snapshot_at_{};
  int32_t last_cmd_time_ = 0;
  int32_t pure_sequence_ = 0;  // our `cp` command's number
  std::chrono::steady_clock::time_point last_heard_{};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  ClientState state_ = ClientState::kIdle;    // guarded by mu_
  std::string reason_;                        // guarded by mu_
  int slot_ = -1;                             // guarded by mu_
  std::vector<std::string> recorded_;         // guarded by mu_
  std::map<int, std::string> configstrings_;  // guarded by mu_
  std::vector<std::string> reliable_;         // guarded by mu_; [i] is command i + 1
  bool leave_ = false;                        // guarded by mu_
};

}  // namespace etclient
