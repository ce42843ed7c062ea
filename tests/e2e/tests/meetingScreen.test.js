// The Juntas screen in Chromium against savrun-bridge, with the scripted
// voice engine: a recording dropped on the list opens "Subir una
// grabación", "Transcribir" shows the processing stages, and the engine's
// events end in a meeting row in PostgreSQL and the release of its audio.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, selectRows, signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { plantVoiceModels } from "./voiceModels.js";

const FRASE = {
  evento: "frase",
  id: 0,
  canal: "ellos",
  inicio: 0.5,
  fin: 2.5,
  partes: [{ persona: null, inicio: 0.5, fin: 2.5, texto: "Revisemos la reunión de hoy" }],
};

let backend;
let status;
let context;
let page;
let problems = [];
const calls = [];
let recording;

before(async () => {
  if (skip) return;
  const engine = join(dirname(process.env.SAVRUN_BRIDGE_BIN), "tests", "fake_voice_engine");
  backend = await startBackendAndBridge("juntas", { bridgeArgs: ["--voice-engine", engine, "--drops"] });
  status = await signUpAndConfirm(backend);
  plantVoiceModels(backend.home);
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "juntas-"));
  recording = join(folder, "Junta de ventas.m4a");
  writeFileSync(recording, "audio");
  writeFileSync(
    join(backend.home, "fake_voice_engine.txt"),
    [
      "order",
      "sleep 700",
      `out ${JSON.stringify({ evento: "estado", texto: "Transcribiendo…" })}`,
      `out ${JSON.stringify({ evento: "progreso", fase: "transcribir", valor: 0.5 })}`,
      `out ${JSON.stringify(FRASE)}`,
      "sleep 1500",
      `out ${JSON.stringify({ evento: "texto_listo", duracion: 3 })}`,
      "sleep 500",
      `out ${JSON.stringify({ evento: "fin", duracion: 3, carpeta: "c" })}`,
      "",
    ].join("\n"),
  );
  await insertRow(backend, status, "savrun_projects", { name: "Proyecto de juntas", path: folder, device_id: status.device.id });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
  await page.getByRole("button", { name: "Proyecto de juntas", exact: true }).click({ timeout: 30000 });
  await page.getByRole("tab", { name: "Juntas" }).click();
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a dropped recording is transcribed, saved as a row and its audio freed", { skip }, async () => {
  await page.getByText("Modelos de voz listos").waitFor({ timeout: 20000 });
  await page.getByText("Todavía no hay juntas en este proyecto").waitFor();

  const { origin, token } = backend.bridge;
  const dropped = await fetch(`${origin}/drop`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ paths: [recording] }),
  });
  assert.equal(dropped.status, 200);

  const dialog = page.getByRole("dialog", { name: "Subir una grabación" });
  await dialog.waitFor({ timeout: 10000 });
  assert.equal(await dialog.getByRole("textbox").inputValue(), "Junta de ventas");
  await dialog.getByRole("button", { name: "Transcribir" }).click();

  await page.getByText("Preparando tu junta").waitFor({ timeout: 10000 });
  await page.getByText("Terminando la transcripción").waitFor();
  await page.getByText("Revisemos la reunión de hoy").waitFor({ timeout: 10000 });

  // The end: the meeting is saved, its view shown, and its audio released.
  await page.getByText("Guardada en el proyecto").waitFor({ timeout: 20000 });
  const rows = await selectRows(backend, status, "savrun_juntas", "select=title,mode,source,duration_s,metrics,local_dir");
  assert.equal(rows.length, 1);
  assert.deepEqual(
    { ...rows[0], metrics: { ...rows[0].metrics, chat_key: typeof rows[0].metrics.chat_key } },
    {
      title: "Junta de ventas",
      mode: "archivo",
      source: "Junta de ventas.m4a",
      duration_s: 3,
      metrics: { chat_key: "string", avisos: [], motor: "parakeet-tdt-0.6b-v3 + pyannote-community-1" },
      local_dir: null,
    },
  );
  for (let i = 0; i < 50 && !calls.includes("juntas_audio_borrar"); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(calls.includes("juntas_audio_borrar"), calls.join(", "));
  assert.deepEqual(problems, []);
});
