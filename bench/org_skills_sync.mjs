// A second org_skills_sync with nothing changed: SKILLS organization skills
// of FILES files each, already copied. Counts the REST requests the stand-in
// saw, the bridge's read calls and bytes (/proc/<pid>/io) and the wall time
// (median of CALLS runs).
//
// Run by bench/org_skills_sync.sh (it starts the backend stand-in); prints
// a small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";

const SKILLS = Number(process.env.SKILLS ?? 200);
const FILES = Number(process.env.FILES ?? 5);
const CALLS = Number(process.env.CALLS ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The savrun-bridge process below the D-Bus session the test started.
function bridgePid(sessionPid) {
  const out = execFileSync("ps", ["-eo", "pid=,ppid=,comm="]).toString();
  const rows = out.trim().split("\n").map((l) => l.trim().split(/\s+/));
  const below = new Set([String(sessionPid)]);
  for (let changed = true; changed; ) {
    changed = false;
    for (const [pid, ppid] of rows) if (below.has(ppid) && !below.has(pid)) (below.add(pid), (changed = true));
  }
  const found = rows.find(([pid, , comm]) => below.has(pid) && comm.startsWith("savrun-bridge"));
  assert.ok(found, "savrun-bridge is running");
  return found[0];
}
function io(pid) {
  const fields = Object.fromEntries(
    readFileSync(`/proc/${pid}/io`, "utf8").trim().split("\n").map((l) => l.split(": ")).map(([k, v]) => [k, Number(v)]),
  );
  return { syscr: fields.syscr, rchar: fields.rchar };
}

const backend = await startBackendAndBridge("orgskills_bench");
try {
  const status = await signUpAndConfirm(backend);
  const identity = status.identity;
  const call = async (command, args) => {
    const answer = await backend.call(command, { ...args, identity });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.value;
  };
  const org = await call("db_request", { req: { identity, method: "POST", table: "rpc/savrun_org_create", body: { org_name: "Banco" } } });
  for (let i = 0; i < SKILLS; i++) {
    const slug = `skill-${String(i).padStart(3, "0")}`;
    const files = [{ path: "SKILL.md", b64: Buffer.from(`---\nname: "${slug}"\n---\n\nPasos de ${i}.\n`).toString("base64") }];
    for (let f = 1; f < FILES; f++) files.push({ path: `docs/nota-${f}.md`, b64: Buffer.from(`nota ${f} de ${i}\n`.repeat(20)).toString("base64") });
    await call("db_request", { req: { identity, method: "POST", table: "savrun_org_skills", body: { org_id: org, slug, name: slug, files } } });
  }
  assert.equal(await call("org_skills_sync", {}), SKILLS);

  const pid = bridgePid(backend.bridge.sessionPid);
  const wall = [];
  let requests = [];
  let reads = null;
  for (let i = 0; i < CALLS; i++) {
    await backend.standInCall("DELETE", "/__test/rest");
    const before = io(pid);
    const start = performance.now();
    assert.equal(await call("org_skills_sync", {}), SKILLS);
    wall.push(performance.now() - start);
    const after = io(pid);
    reads = { syscr: after.syscr - before.syscr, rchar: after.rchar - before.rchar };
    requests = (await backend.standInCall("GET", "/__test/rest")).body.filter((r) => r.includes("savrun_org_skills"));
  }
  const figures = {
    skills: SKILLS,
    files: SKILLS * FILES,
    requests: requests.length,
    readCalls: reads.syscr,
    bytesRead: reads.rchar,
    medianMs: Number(median(wall).toFixed(1)),
    maxMs: Number(Math.max(...wall).toFixed(1)),
  };
  const load = readFileSync("/proc/loadavg", "utf8").trim().split(" ").slice(0, 3).join(" ");
  console.log(`| second org_skills_sync, ${SKILLS} skills of ${FILES} files, ${CALLS} runs (load ${load}) | |`);
  console.log(`|---|---|`);
  console.log(`| REST requests to savrun_org_skills | ${figures.requests} |`);
  console.log(`| read calls / bytes read by the bridge | ${figures.readCalls} / ${figures.bytesRead} |`);
  console.log(`| wall time, median (max) | ${figures.medianMs} ms (${figures.maxMs} ms) |`);
  console.log(JSON.stringify(figures));
} finally {
  backend.stop();
}
