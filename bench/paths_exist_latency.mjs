// Latency of paths_exist through savrun-bridge: 16 keep-alive clients of
// 2,000 calls each, then 16 clients with a new connection per call. Prints
// one JSON line with the percentiles in milliseconds and the bridge's most
// threads seen meanwhile.
//
//   node paths_exist_latency.mjs <bridge url with #token> <bridge pid>
import http from "node:http";
import { readdirSync } from "node:fs";

const [url, pid] = process.argv.slice(2);
const { hostname, port } = new URL(url);
const token = new URL(url).hash.replace("#token=", "");
const body = JSON.stringify({ paths: ["/", "/nonexistent"] });
let threads = 0;
const watch = setInterval(() => {
  try { threads = Math.max(threads, readdirSync(`/proc/${pid}/task`).length); } catch {}
}, 20);

function call(agent) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const req = http.request({ hostname, port, path: "/ipc/paths_exist", method: "POST", agent,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json",
                 "Content-Length": Buffer.byteLength(body) } }, (res) => {
      res.resume();
      res.on("end", () => resolve(Number(process.hrtime.bigint() - start) / 1e6));
    });
    req.on("error", reject);
    req.end(body);
  });
}

async function run(clients, calls, keepAlive) {
  const times = [];
  await Promise.all(Array.from({ length: clients }, async () => {
    const agent = keepAlive ? new http.Agent({ keepAlive: true, maxSockets: 1 }) : new http.Agent({ keepAlive: false });
    for (let i = 0; i < calls; i++) times.push(await call(agent));
    agent.destroy();
  }));
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { calls: times.length, p50: at(0.5), p99: at(0.99) };
}

const keepAlive = await run(16, 2000, true);
const fresh = await run(16, 500, false);
clearInterval(watch);
console.log(JSON.stringify({ keepAlive, fresh, threads }));
