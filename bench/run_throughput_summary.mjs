// The rounds of bench/run_throughput.sh in one table: for each row the
// median, the spread (least and most) and the load of the rounds; the
// lines lost summed over all of them.
import { readFileSync } from "node:fs";

const rounds = readFileSync(process.argv[2], "utf8")
  .split("\n")
  .filter((line) => line.startsWith("{"))
  .map((line) => JSON.parse(line));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
};
const row = (name, values, digits = 2) =>
  console.log(
    `| ${name} | median ${median(values).toFixed(digits)}, spread ${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)} |`,
  );
const sum = (values) => values.reduce((a, b) => a + b, 0);
const loads = rounds.flatMap((r) => Object.values(r.loadAfter).map(Number));

console.log(`| ${rounds.length} rounds, load ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} | |`);
console.log("|---|---|");
row("native client / Node from the pipe", rounds.map((r) => r.ratio));
row("Node client / Node from the pipe", rounds.map((r) => r.nodeClient.ratio));
row("native client, lines/s", rounds.map((r) => r.linesPerSecond), 0);
row("Node client, lines/s", rounds.map((r) => r.nodeClient.linesPerSecond), 0);
row("Node from the pipe, lines/s", rounds.map((r) => r.nodeFloorLinesPerSecond), 0);
row("native client busy", rounds.map((r) => r.clientBusy));
row("Node client's worker busy", rounds.map((r) => r.nodeClient.clientBusy ?? 0));
row("bridge's busiest thread", rounds.map((r) => r.bridgeThreads[0]?.share ?? 0));
console.log(
  `| lines lost: native fast / native 1 frame/s / Node fast / Node slow | ${sum(rounds.map((r) => r.lost))} / ${sum(rounds.map((r) => r.slowLost))} / ` +
    `${sum(rounds.map((r) => r.nodeClient.lost))} / ${sum(rounds.map((r) => r.nodeClient.slowLost))}, out of order ${sum(rounds.map((r) => r.outOfOrder + r.slowOutOfOrder))}, events-lost notices ${sum(rounds.map((r) => r.lostNotices))} |`,
);
