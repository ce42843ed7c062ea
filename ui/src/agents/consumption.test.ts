import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  capStatus,
  cappedAgents,
  DISMISSED_NOTICES_KEY,
  dismissNotice,
  mayReceiveWork,
  mergeRuns,
  monthStart,
  noticeKey,
  noticeToShow,
  parseLimit,
  readDismissedNotices,
  spendingNotices,
  sumRuns,
  type MonthRun,
} from "./consumption";

/** Local times, as the month's boundaries are local. */
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h, 0, 0);
const run = (agent: string, when: Date, input?: number | null, output?: number | null, cached?: number | null): MonthRun => ({
  agent,
  created_at: when.toISOString(),
  input_tokens: input,
  output_tokens: output,
  cached_tokens: cached,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(at(2026, 3, 25));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the month's start", () => {
  it("a key saved on the 20th counts from that moment; one saved in an earlier month counts from the 1st", () => {
    const now = new Date();
    expect(monthStart(undefined, now)).toEqual(at(2026, 3, 1, 0));
    expect(monthStart(at(2026, 3, 20, 9).toISOString(), now)).toEqual(at(2026, 3, 20, 9));
    expect(monthStart(at(2026, 2, 20).toISOString(), now)).toEqual(at(2026, 3, 1, 0));
    expect(monthStart("no es una fecha", now)).toEqual(at(2026, 3, 1, 0));
  });
});

describe("sumRuns", () => {
  it("counts runs without tokens but leaves them out of the sums; cached tokens are not in the total", () => {
    const runs = [
      run("claude", at(2026, 3, 2), 1000, 200, 5000),
      run("claude", at(2026, 3, 3), null, null),
      run("claude", at(2026, 3, 4), undefined, 50),
      run("codex", at(2026, 3, 4), 999, 999),
      run("claude", at(2026, 2, 28), 77, 77),
    ];
    expect(sumRuns(runs, "claude", at(2026, 3, 1, 0))).toEqual({
      runs: 3,
      reported: 2,
      input: 1000,
      cached: 5000,
      output: 250,
      total: 1250,
    });
  });
});

describe("capStatus", () => {
  it.each([
    [10, undefined, "sin"],
    [10, 0, "sin"],
    [10, -5, "sin"],
    [799, 1000, "ok"],
    [800, 1000, "aviso"],
    [999, 1000, "aviso"],
    [1000, 1000, "alcanzado"],
    [1500, 1000, "alcanzado"],
  ])("%i of %s → %s", (total, limit, status) => {
    expect(capStatus(total, limit)).toBe(status);
  });
});

describe("parseLimit", () => {
  it.each([
    ["5 000 000", 5_000_000],
    ["5_000_000", 5_000_000],
    ["5.000.000", 5_000_000],
    ["5,000,000", 5_000_000],
    [" 1000 ", 1_000],
    ["1000000000000", 1_000_000_000_000],
    ["999", null],
    ["1000000000001", null],
    ["cinco millones", null],
    ["", null],
    ["-5000", null],
    ["12.5k", null],
  ])("%j → %s", (text, value) => {
    expect(parseLimit(text)).toBe(value);
  });
});

describe("the cap over the month", () => {
  const limit = 10_000;
  const settings = (over: object = {}) => ({ claude: { apiLimit: limit, ...over }, codex: {} });

  it("at 80 % a warning notice; at 100 % the agent is capped and receives no new work", () => {
    const now = new Date();
    const eighty = [run("claude", at(2026, 3, 5), 6000, 2000)];
    expect(spendingNotices(eighty, settings(), { claude: true }, now)).toEqual([
      { id: "claude", estado: "aviso", usado: 8000, tope: limit, porcentaje: 80 },
    ]);
    expect(cappedAgents(eighty, settings(), { claude: true }, now)).toEqual([]);

    const full = mergeRuns(eighty, [run("claude", at(2026, 3, 6), 1500, 500)]);
    expect(cappedAgents(full, settings(), { claude: true }, now)).toEqual(["claude"]);
    expect(mayReceiveWork("claude", cappedAgents(full, settings(), { claude: true }, now))).toBe(false);
    expect(mayReceiveWork("codex", cappedAgents(full, settings(), { claude: true }, now))).toBe(true);
    expect(spendingNotices(full, settings(), { claude: true }, now)[0]).toMatchObject({ estado: "alcanzado", porcentaje: 100 });
  });

  it("raising the cap, the next month, or no own key lifts it", () => {
    const full = [run("claude", at(2026, 3, 5), 9000, 3000)];
    expect(cappedAgents(full, settings(), { claude: true }, new Date())).toEqual(["claude"]);
    expect(cappedAgents(full, settings({ apiLimit: 20_000 }), { claude: true }, new Date())).toEqual([]);
    expect(cappedAgents(full, settings(), { claude: true }, at(2026, 4, 1, 0))).toEqual([]);
    expect(cappedAgents(full, settings(), { claude: false }, new Date())).toEqual([]);
    expect(spendingNotices(full, settings(), {}, new Date())).toEqual([]);
  });

  it("a key saved after the runs starts the count again", () => {
    const full = [run("claude", at(2026, 3, 5), 9000, 3000)];
    expect(cappedAgents(full, settings({ apiSince: at(2026, 3, 20).toISOString() }), { claude: true }, new Date())).toEqual([]);
  });

  it("mergeRuns adds only started runs that are not known by agent and time", () => {
    const known = [run("claude", at(2026, 3, 5), 1, 1)];
    const started = [run("claude", at(2026, 3, 5), 1, 1), run("codex", at(2026, 3, 5)), run("claude", at(2026, 3, 6))];
    expect(mergeRuns(known, started)).toEqual([known[0], started[1], started[2]]);
  });
});

describe("dismissed notices", () => {
  const notice = { id: "claude", estado: "aviso" as const, usado: 8000, tope: 10_000, porcentaje: 80 };

  it("a notice dismissed this month comes back next month", () => {
    const march = new Date();
    dismissNotice(window.localStorage, notice, march);
    const dismissed = readDismissedNotices(window.localStorage);
    expect(dismissed).toEqual(["claude:aviso:2026-3"]);
    expect(noticeToShow([notice], dismissed, march)).toBeNull();
    expect(noticeToShow([notice], dismissed, at(2026, 4, 2))).toEqual(notice);
    // Reaching the cap is a new notice.
    expect(noticeToShow([{ ...notice, estado: "alcanzado" }], dismissed, march)).toMatchObject({ estado: "alcanzado" });
  });

  it("only the newest 31 dismissals are kept", () => {
    for (let month = 0; month < 40; month++) dismissNotice(window.localStorage, notice, new Date(2020, month, 15));
    const dismissed = readDismissedNotices(window.localStorage);
    expect(dismissed).toHaveLength(31);
    expect(dismissed[30]).toBe(noticeKey(notice, new Date(2020, 39, 15)));
    expect(dismissed[0]).toBe(noticeKey(notice, new Date(2020, 9, 15)));
  });

  it("a damaged or non-array list reads as empty, and only texts count", () => {
    window.localStorage.setItem(DISMISSED_NOTICES_KEY, "{no");
    expect(readDismissedNotices(window.localStorage)).toEqual([]);
    window.localStorage.setItem(DISMISSED_NOTICES_KEY, JSON.stringify({ a: 1 }));
    expect(readDismissedNotices(window.localStorage)).toEqual([]);
    window.localStorage.setItem(DISMISSED_NOTICES_KEY, JSON.stringify(["claude:aviso:2026-3", 4, null]));
    expect(readDismissedNotices(window.localStorage)).toEqual(["claude:aviso:2026-3"]);
  });
});
