// One SSE client of savrun-bridge's events stream for bench/run_throughput.mjs:
// counts one run's "agent-output" lines, those out of order (each line's
// text starts with its number) and "events-lost" notices; `pause` ms
// between reads (0: as fast as it can).
import assert from "node:assert/strict";
import { isMainThread, parentPort, Worker, workerData } from "node:worker_threads";

export function sseClient(origin, token, runId, pause, lines) {
  const client = { received: 0, outOfOrder: 0, lostNotices: 0, firstAt: 0, lastAt: 0, done: false, connected: false };
  client.reading = (async () => {
    const events = await fetch(`${origin}/events?token=${token}`);
    assert.equal(events.status, 200);
    client.connected = true;
    client.onConnected?.();
    const reader = events.body.getReader();
    client.cancel = () => reader.cancel();
    const decoder = new TextDecoder();
    let pending = "";
    while (!client.done) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let end;
      while ((end = pending.indexOf("\n\n")) >= 0) {
        const frame = pending.slice(0, end);
        pending = pending.slice(end + 2);
        if (frame.startsWith("event: events-lost\n")) client.lostNotices++;
        if (!frame.startsWith("event: agent-output\n")) continue;
        const payload = JSON.parse(frame.slice(frame.indexOf("data: ") + 6));
        if (payload.runId !== runId) continue;
        const text = String(payload.chunk ?? payload.text ?? "");
        if (Number(text.slice(0, 9)) !== client.received) client.outOfOrder++;
        client.received++;
        client.lastAt = performance.now();
        if (client.received === lines) client.cpuAtLast = process.cpuUsage();
        if (client.received === 1) client.firstAt = client.lastAt;
      }
      if (pause) await new Promise((resolve) => setTimeout(resolve, pause));
    }
  })();
  return client;
}

// The same client in a worker thread: its counts come back as messages.
export function sseClientInWorker(origin, token, runId, pause, lines) {
  const client = { received: 0, outOfOrder: 0, lostNotices: 0, done: false, connected: false };
  const worker = new Worker(new URL(import.meta.url), { workerData: { origin, token, runId, pause, lines } });
  worker.on("message", (counts) => Object.assign(client, counts));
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
