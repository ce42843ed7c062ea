// skills_list, which the orchestrator calls before every request, against
// the plainest program doing the same work (bench/skills_walk.c: every file
// listed with lstat, every SKILL.md read): SKILLS personal and SKILLS
// project skills of FILES small files each (SKILL.md among them), CALLS
// rounds of one call each, the two in turn (which goes first alternates),
// medians compared.
//
// Run by bench/skills_list.sh (it starts the backend stand-in); prints a
// small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";

const SKILLS = Number(process.env.SKILLS ?? 500);
const FILES = Number(process.env.FILES ?? 10);
const CALLS = Number(process.env.CALLS ?? 20);

function makeSkills(root, prefix) {
  for (let i = 0; i < SKILLS; i++) {
    const folder = join(root, `${prefix}-${String(i).padStart(3, "0")}`);
    mkdirSync(join(folder, "scripts"), { recursive: true });
    writeFileSync(
      join(folder, "SKILL.md"),
      `---\nname: "${prefix} ${i}"\ndescription: "Cuándo usar ${i}"\nagents: [claude, codex]\n---\n\nPasos de ${i}.\n`,
    );
    for (let f = 1; f < FILES; f++) writeFileSync(join(folder, f % 2 ? `nota-${f}.md` : join("scripts", `p${f}.sh`)), `echo ${f}\n`);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const backend = await startBackendAndBridge("skills_bench");
try {
  const status = await signUpAndConfirm(backend);
  const identity = status.identity;
  assert.ok(identity, "signed in");

  const personal = join(backend.home, ".config", "Savrun", "skills-cuentas", identity.userId);
  const project = mkdtempSync(join(backend.home, "project-"));
  const team = join(project, ".savrun", "skills");
  makeSkills(personal, "personal");
  makeSkills(team, "proyecto");

  const listed = await backend.call("skills_list", { dir: project, identity });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.equal(listed.value.length, 2 * SKILLS);
  assert.ok(listed.value.every((skill) => skill.files.length === FILES));

  const walker = join(mkdtempSync(join(backend.home, "walk-")), "skills_walk");
  execFileSync("cc", ["-O2", "-o", walker, join(dirname(fileURLToPath(import.meta.url)), "skills_walk.c")]);
  const loadNow = () => execFileSync("cat", ["/proc/loadavg"]).toString().trim().split(" ")[0];

  const bridgeMs = [];
  const walkMs = [];
  const loads = [];
  let walked = 0;
  const callBridge = async () => {
    const start = performance.now();
    const answer = await backend.call("skills_list", { dir: project, identity });
    bridgeMs.push(performance.now() - start);
    assert.equal(answer.ok, true);
  };
  const callWalk = () => {
    const start = performance.now();
    walked = Number(execFileSync(walker, [personal, team]).toString().trim().split(" ")[0]);
    walkMs.push(performance.now() - start);
  };
  for (let i = 0; i < CALLS; i++) {
    if (i % 2 === 0) {
      await callBridge();
      callWalk();
    } else {
      callWalk();
      await callBridge();
    }
    loads.push(Number(loadNow()));
  }
  assert.equal(walked, 2 * SKILLS * FILES);

  const figures = {
    skills: 2 * SKILLS,
    files: walked,
    calls: CALLS,
    skillsListMedianMs: Number(median(bridgeMs).toFixed(2)),
    walkMedianMs: Number(median(walkMs).toFixed(2)),
    load: median(loads),
  };
  figures.ratio = Number((figures.skillsListMedianMs / figures.walkMedianMs).toFixed(2));
  const load = `median ${figures.load}, now ${execFileSync("cat", ["/proc/loadavg"]).toString().trim().split(" ").slice(0, 3).join(" ")}`;
  console.log(`| ${figures.skills} skills, ${figures.files} files, ${CALLS} calls each (load ${load}) | median |`);
  console.log(`|---|---|`);
  console.log(`| skills_list through savrun-bridge | ${figures.skillsListMedianMs} ms |`);
  console.log(`| C walk (lstat of every file, every SKILL.md read) | ${figures.walkMedianMs} ms |`);
  console.log(`| ratio | ${figures.ratio} |`);
  console.log(JSON.stringify(figures));
} finally {
  backend.stop();
}
