// The code-map screen's lens in Chromium on a generated map of NODES nodes
// and EDGES edges: the time from a click on the node of degree 1,000 in a
// neighbour's lens to the lens drawn around it (the `graph_node` answer, the
// render and the next frame), ROUNDS clicks, median and worst; the
// `graph_node` answers' own time beside it.
//
// Run by bench/graph_lens.sh (it starts the backend stand-in); prints a
// small table and one JSON line.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { insertRow, signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";
import { openMainScreens } from "../tests/e2e/tests/browser.js";
import { HUB, writeMap } from "./graph_fixture.mjs";

const NODES = Number(process.env.NODES ?? 100_000);
const EDGES = Number(process.env.EDGES ?? 500_000);
const ROUNDS = Number(process.env.ROUNDS ?? 20);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const backend = await startBackendAndBridge("graph_lens");
let context;
try {
  const status = await signUpAndConfirm(backend);
  const project = mkdtempSync(join(backend.home, "project-"));
  const bytes = writeMap(project, NODES, EDGES);
  await insertRow(backend, status, "savrun_projects", { name: "Mapa grande", path: project, device_id: status.device.id });
  let page;
  ({ context, page } = await openMainScreens(backend.bridge.address, status.user.id));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("button", { name: "Mapa grande", exact: true }).click({ timeout: 30000 });
  await page.getByRole("tab", { name: "Mapa de código" }).click();
  const centre = page.getByLabel("Nodo central").locator(".graph-lens-label");
  await centre.waitFor({ timeout: 120000 });

  // Clicks `label` in the lens and waits for the lens drawn around it: the
  // centre's label changes with the render, then one more frame is painted.
  const clickAndDraw = (label) =>
    page.evaluate(async (label) => {
      const lens = document.querySelector("[data-testid=graph-lens]");
      const button = [...lens.querySelectorAll("[data-lens-item=node]")].find((b) => b.textContent === label);
      if (!button) throw new Error(`no ${label} in the lens`);
      const drawn = () => document.querySelector(".graph-lens-centre .graph-lens-label")?.textContent === label;
      performance.clearResourceTimings();
      const start = performance.now();
      await new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (!drawn()) return;
          observer.disconnect();
          requestAnimationFrame(() => resolve());
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        button.click();
      });
      const total = performance.now() - start;
      const answer = performance.getEntriesByType("resource").find((e) => e.name.endsWith("/ipc/graph_node"));
      return { total, answer: answer ? answer.responseEnd - answer.startTime : null, items: document.querySelectorAll("[data-lens-item]").length };
    }, label);

  // The screen opens on the most connected node, the hub; each round goes to a neighbour and back.
  assert.equal(await centre.textContent(), HUB.label, "the first node shown is the most connected one");
  const neighbour = await page.locator("[data-lens-item=node]").first().textContent();
  const totals = [];
  const answers = [];
  let items = 0;
  for (let i = 0; i < ROUNDS; i++) {
    await clickAndDraw(neighbour);
    const round = await clickAndDraw(HUB.label);
    totals.push(round.total);
    if (round.answer !== null) answers.push(round.answer);
    items = round.items;
  }
  const figures = {
    nodes: NODES,
    edges: EDGES,
    mapMiB: Number((bytes / 1048576).toFixed(1)),
    rounds: ROUNDS,
    lensItems: items,
    clickToLensMs: Number(median(totals).toFixed(1)),
    worstMs: Number(Math.max(...totals).toFixed(1)),
    graphNodeMs: answers.length ? Number(median(answers).toFixed(1)) : null,
  };
  console.log(`| ${NODES} nodes, ${EDGES} edges, ${figures.mapMiB} MiB, ${ROUNDS} clicks | median | worst |`);
  console.log(`|---|---|---|`);
  console.log(`| click on the node of degree 1,000 to its lens drawn | ${figures.clickToLensMs} ms | ${figures.worstMs} ms |`);
  console.log(`| of which the graph_node answer | ${figures.graphNodeMs} ms | |`);
  console.log(JSON.stringify(figures));
} finally {
  await context?.close();
  backend.stop();
}
