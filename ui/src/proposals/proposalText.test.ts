import { describe, expect, it } from "vitest";
import { proposalFileSlug, relativeAge, stripTitleHeading, withTitleHeading } from "./proposalText";

describe("proposal texts", () => {
  it.each([
    ["Revisión rápida", "revision-rapida"],
    ["", "propuesta"],
    ["¡¡!!", "propuesta"],
    ["  Plan: migrar la BD  ", "plan-migrar-la-bd"],
    ["x".repeat(70), "x".repeat(60)],
  ])("the file slug of %j is %j", (title, slug) => {
    expect(proposalFileSlug(title)).toBe(slug);
  });

  it("puts the title on top only when the document has no level-1 heading, and the view hides a heading equal to it", () => {
    expect(withTitleHeading({ title: "Plan" }, "  # Otro\n\ntexto")).toBe("  # Otro\n\ntexto");
    expect(withTitleHeading({ title: "Plan" }, "## Pasos\n1. a")).toBe("# Plan\n\n## Pasos\n1. a");
    expect(stripTitleHeading("# **Plan** `A`\r\n\r\nCuerpo", "Plan A")).toBe("Cuerpo");
    expect(stripTitleHeading("# Otro\n\nCuerpo", "Plan")).toBe("# Otro\n\nCuerpo");
  });

  it.each([
    [90, "hace 2 h"],
    [30 * 60, "ayer"],
    [36 * 60, "hace 2 d"],
    [-10, "ahora"],
    [0.4, "ahora"],
    [5, "hace 5 min"],
  ])("%d minutes ago reads %j", (minutes, text) => {
    const now = 1_700_000_000_000;
    expect(relativeAge(now - minutes * 60_000, now)).toBe(text);
  });
});
