// A relay front on loopback for the browser tests: registrations by key
// (the token pairs, the key authenticates the rest), no sessions, and a ban
// list. It does not look for the proof in the game.
import { createServer } from "node:http";

export function startRelay(token) {
  const servers = new Map(); // key -> server record
  const bans = new Map(); // ip -> ban
  const seen = []; // "METHOD /path" of every request
  const send = (res, status, body) => {
    res.writeHead(status, body === undefined ? {} : { "Content-Type": "application/json" });
    res.end(body === undefined ? undefined : JSON.stringify(body));
  };
  const http = createServer((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      seen.push(req.method + " " + req.url);
      const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      let body = {};
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        return send(res, 400, { error: "bad JSON" });
      }
      if (req.method === "PUT" && req.url === "/server") {
        if (bearer !== token) return send(res, 401, { error: "bad token" });
        for (const [key, s] of servers) {
          if (key !== body.key && s.port === body.port) return send(res, 409, { error: "port taken" });
        }
        const ip = body.upstream_ip || req.socket.remoteAddress.replace(/^::ffff:/, "");
        const server = {
          port: body.port, public: "127.0.0.1:" + body.port, upstream: ip + ":" + body.upstream_port,
          name: body.name, since: Math.floor(Date.now() / 1000), alive: true,
        };
        servers.set(body.key, server);
        return send(res, 200, server);
      }
      const server = servers.get(bearer);
      if (!server) return send(res, 401, { error: "unknown key" });
      if (req.url === "/server") {
        if (req.method === "GET") return send(res, 200, server);
        servers.delete(bearer);
        return send(res, 204);
      }
      if (req.url === "/sessions") return send(res, 200, []);
      if (req.url === "/bans") return send(res, 200, [...bans.values()]);
      const ip = decodeURIComponent(req.url.replace(/^\/bans\//, ""));
      if (req.method === "PUT") {
        const ban = { ip, reason: body.reason ?? "", at: Math.floor(Date.now() / 1000), until: body.minutes ? Math.floor(Date.now() / 1000) + body.minutes * 60 : null };
        bans.set(ip, ban);
        return send(res, 200, ban);
      }
      if (req.method === "DELETE") return bans.delete(ip) ? send(res, 204) : send(res, 404, { error: "no such ban" });
      send(res, 404, { error: "not found" });
    });
  });
  return new Promise((resolve) => {
    http.listen(0, "127.0.0.1", () => {
      resolve({
        url: "http://127.0.0.1:" + http.address().port,
        servers,
        seen,
        close: () => new Promise((r) => http.close(r)),
      });
    });
  });
}
