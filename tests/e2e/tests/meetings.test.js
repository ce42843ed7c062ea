// A meeting through savrun-bridge, signed in on the backend stand-in, with a
// scripted voice engine in place of the real one: the models' state, the
// start, the engine's lines relayed as "juntas-evento", and the stop of a
// meeting that has ended.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { plantVoiceModels } from "./voiceModels.js";

let backend;
let status;

before(async () => {
  if (skip) return;
  const engine = join(dirname(process.env.SAVRUN_BRIDGE_BIN), "tests", "fake_voice_engine");
  backend = await startBackendAndBridge("meetings", { bridgeArgs: ["--voice-engine", engine] });
  status = await signUpAndConfirm(backend);
});

after(() => backend?.stop());

// Collects the server-sent events of one name until `done` says enough.
async function eventsUntil(name, done, ms = 15000) {
  const { origin, token } = backend.bridge;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  const seen = [];
  try {
    const response = await fetch(`${origin}/events?token=${encodeURIComponent(token)}`, { signal: controller.signal });
    const decoder = new TextDecoder();
    let buffered = "";
    for await (const chunk of response.body) {
      buffered += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffered.indexOf("\n\n")) >= 0) {
        const frame = buffered.slice(0, end);
        buffered = buffered.slice(end + 2);
        const event = /^event: (.*)$/m.exec(frame)?.[1];
        const data = /^data: (.*)$/m.exec(frame)?.[1];
        if (event === name) seen.push(JSON.parse(data));
        if (done(seen)) return seen;
      }
    }
  } catch (error) {
    if (error.name !== "AbortError") throw error;
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
  return seen;
}

test("a meeting's engine lines reach the page and a finished meeting no longer stops", { skip }, async () => {
  plantVoiceModels(backend.home);
  const identity = status.identity;
  const state = await backend.call("juntas_modelos_estado", { identity });
  assert.deepEqual(state, {
    ok: true,
    value: { listos: true, archivosFaltantes: 0, bytesFaltantes: 0, bytesTotales: 703815382, descargando: false },
  });

  writeFileSync(
    join(backend.home, "fake_voice_engine.txt"),
    'order\nsleep 500\nout {"evento":"estado","texto":"Grabando"}\nout {"evento":"fin","duracion":1.5,"carpeta":"c"}\n',
  );
  const relayed = eventsUntil("juntas-evento", (seen) => seen.some((e) => e.evento?.evento === "fin"));
  const started = await backend.call("juntas_iniciar", { identity, modo: "grabar" });
  assert.equal(started.ok, true, JSON.stringify(started));
  assert.match(started.value.id, /^[0-9]{1,12}-[0-9a-f]{8}$/);
  const events = await relayed;
  assert.deepEqual(
    events.map((e) => [e.sesion, e.evento]),
    [
      [started.value.id, { evento: "estado", texto: "Grabando" }],
      [started.value.id, { evento: "fin", duracion: 1.5, carpeta: "c" }],
    ],
  );
  assert.deepEqual(events[0].identity, identity);

  let stopped;
  for (let i = 0; i < 50; i++) {
    stopped = await backend.call("juntas_detener", { identity, sesion: started.value.id });
    if (!stopped.ok) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(stopped, { ok: false, error: "Esa junta ya no está en curso" });
});

// The parent of a process, from /proc/<pid>/stat (after the name in brackets).
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

test("the bridge never maps the speech runtime, a meeting run included", { skip }, () => {
  const program = realpathSync(process.env.SAVRUN_BRIDGE_BIN);
  const session = backend.bridge.sessionPid;
  const programs = readdirSync("/proc")
    .filter((name) => /^[0-9]+$/.test(name))
    .filter((pid) => {
      try {
        if (realpathSync(`/proc/${pid}/exe`) !== program) return false;
      } catch {
        return false;
      }
      for (let up = Number(pid); up > 1; up = parentOf(up)) if (up === session) return true;
      return false;
    });
  // The same executable also runs beside the bridge in the process layer's
  // helper roles (the watcher of its trees' groups, a tree's supervisor),
  // which map the runtime no more than the bridge does.
  const helperRoles = ["--tree-watcher", "--supervisor-arbol"];
  const helperRole = (pid) => {
    try {
      return helperRoles.includes(readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[1]);
    } catch {
      return false;
    }
  };
  const bridges = programs.filter((pid) => !helperRole(pid));
  assert.equal(bridges.length, 1, `bridges under the session: ${bridges}`);
  for (const pid of programs) {
    const maps = readFileSync(`/proc/${pid}/maps`, "utf8");
    assert.doesNotMatch(maps, /libonnxruntime|libsherpa-onnx/, `process ${pid}`);
  }
});
