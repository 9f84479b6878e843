#!/usr/bin/env node
// A small game master server on loopback for the demo and the browser
// tests: it answers "getservers" with a fixed list of IPv4 servers, as the
// game's master servers do ("getserversResponse", 6-byte records, "\EOT").
//
//   node scripts/demo-master.mjs <listen ip:port> <server ip:port>...
//
// It prints "master listening on <ip>:<port>" once bound (port 0 takes a
// free one) and runs until killed.
import dgram from "node:dgram";
import { fileURLToPath } from "node:url";

const PREFIX = Buffer.from([0xff, 0xff, 0xff, 0xff]);

function splitAddress(text) {
  const m = /^(\d+\.\d+\.\d+\.\d+):(\d+)$/.exec(text);
  if (!m) throw new Error("not an IPv4 address and port: " + text);
  return { ip: m[1], port: Number(m[2]) };
}

// The answer to "getservers": the records of `servers`, then the end mark.
export function serversResponse(servers) {
  const parts = [PREFIX, Buffer.from("getserversResponse")];
  for (const s of servers) {
    const { ip, port } = splitAddress(s);
    const record = Buffer.alloc(7);
    record[0] = 0x5c; // "\"
    ip.split(".").forEach((octet, i) => (record[1 + i] = Number(octet)));
    record.writeUInt16BE(port, 5);
    parts.push(record);
  }
  parts.push(Buffer.from("\\EOT\0\0\0"));
  return Buffer.concat(parts);
}

// Starts a master on `listen` ("127.0.0.1:0") listing `servers`; resolves
// to {address, close}.
export function startMaster(listen, servers) {
  const { ip, port } = splitAddress(listen);
  const socket = dgram.createSocket("udp4");
  socket.on("message", (msg, peer) => {
    if (msg.length < 4 || !msg.subarray(0, 4).equals(PREFIX)) return;
    if (!msg.subarray(4).toString("latin1").startsWith("getservers")) return;
    socket.send(serversResponse(servers), peer.port, peer.address);
  });
  return new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(port, ip, () => {
      const a = socket.address();
      resolve({ address: a.address + ":" + a.port, close: () => socket.close() });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [listen, ...servers] = process.argv.slice(2);
  if (!listen) {
    console.error("usage: demo-master.mjs <listen ip:port> <server ip:port>...");
    process.exit(2);
  }
  const master = await startMaster(listen, servers);
  console.log("master listening on " + master.address);
}
