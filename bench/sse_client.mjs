// One SSE client of savrun-bridge's events stream for bench/run_throughput.mjs:
// counts one run's "agent-output" lines, those out of order (each line's
// text starts with its number) and "events-lost" notices; `pause` ms
// between reads (0: as fast as it can).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { get } from "node:http";
import { isMainThread, parentPort, Worker, workerData } from "node:worker_threads";

// CPU milliseconds the calling thread has used (the kernel's ticks of
// 10 ms): a worker's own, where process.cpuUsage counts every thread.
export function threadCpuMs() {
  const stat = readFileSync("/proc/thread-self/stat", "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

export function sseClient(origin, token, runId, pause, lines) {
  const client = { received: 0, outOfOrder: 0, lostNotices: 0, firstAt: 0, lastAt: 0, done: false, connected: false };
  client.reading = (async () => {
    // node:http rather than fetch: a web stream's reads cost the client more
    // than the bridge spends on the lines, and the figure is the bridge's.
    const events = await new Promise((resolve, reject) =>
      get(`${origin}/events?token=${token}`, resolve).on("error", reject),
    );
    assert.equal(events.statusCode, 200);
    client.connected = true;
    client.threadCpuAtStart = threadCpuMs();
    client.onConnected?.();
    client.cancel = () => events.destroy();
    events.setEncoding("utf8");
    const pieces = events[Symbol.asyncIterator]();
    let pending = "";
    while (!client.done) {
      const { value, done } = await pieces.next().catch(() => ({ done: true }));
      if (done) break;
      pending += value;
      let end;
      let from = 0;
      while ((end = pending.indexOf("\n\n", from)) >= 0) {
        const frame = pending.slice(from, end);
        from = end + 2;
        if (frame.startsWith("event: events-lost\n")) client.lostNotices++;
        if (!frame.startsWith("event: agent-output\n")) continue;
        const payload = JSON.parse(frame.slice(frame.indexOf("data: ") + 6));
        if (payload.runId !== runId) continue;
        const text = String(payload.chunk ?? payload.text ?? "");
        if (Number(text.slice(0, 9)) !== client.received) client.outOfOrder++;
        client.received++;
        client.lastAt = performance.now();
        if (client.received === lines) {
          client.cpuAtLast = process.cpuUsage();
          client.threadCpuMs = threadCpuMs() - client.threadCpuAtStart;
        }
        if (client.received === 1) client.firstAt = client.lastAt;
      }
      pending = pending.slice(from);
      if (pause) await new Promise((resolve) => setTimeout(resolve, pause));
    }
  })();
  return client;
}

// The same client in a worker thread: its counts come back as messages.
export function sseClientInWorker(origin, token, runId, pause, lines) {
  const client = { received: 0, outOfOrder: 0, lostNotices: 0, done: false, connected: false };
  const worker = new Worker(new URL(import.meta.url), { workerData: { origin, token, runId, pause, lines } });
  // The worker's clock has an origin of its own: its times come as epoch
  // milliseconds and are read back on this thread's clock.
  worker.on("message", ({ firstEpoch, lastEpoch, ...counts }) => {
    Object.assign(client, counts);
    if (firstEpoch) client.firstAt = firstEpoch - performance.timeOrigin;
    if (lastEpoch) client.lastAt = lastEpoch - performance.timeOrigin;
  });
  client.reading = new Promise((resolve, reject) => {
    worker.on("exit", resolve);
    worker.on("error", reject);
  });
  client.cancel = () => worker.postMessage("stop");
  return client;
}

if (!isMainThread && workerData?.runId) {
  const { origin, token, runId, pause, lines } = workerData;
  const client = sseClient(origin, token, runId, pause, lines);
  const report = () =>
    parentPort.postMessage({
      received: client.received,
      outOfOrder: client.outOfOrder,
      lostNotices: client.lostNotices,
      connected: client.connected,
      firstEpoch: client.firstAt && performance.timeOrigin + client.firstAt,
      lastEpoch: client.lastAt && performance.timeOrigin + client.lastAt,
      cpuAtLast: client.cpuAtLast,
      threadCpuMs: client.threadCpuMs,
    });
  client.onConnected = report;
  const timer = setInterval(report, 50);
  parentPort.on("message", () => {
    client.done = true;
    client.cancel?.();
  });
  await client.reading.catch(() => undefined);
  clearInterval(timer);
  report();
  parentPort.close();
}
