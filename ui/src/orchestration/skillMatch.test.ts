import { describe, expect, it } from "vitest";
import { findSimilarSkill, isDuplicateDraft, skillSlug } from "./skillMatch";

const words = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${String.fromCharCode(97 + i)}word`);

describe("skill matching", () => {
  // The native skill_slug table: the id a saved skill gets.
  it.each([
    ["Revisión de código!", "revision-de-codigo"],
    ["  Français  ", "fran-ais"],
    ["¡¡!!", ""],
    ["ÉXITO Ñandú", "exito-nandu"],
    ["Ça va", "a-va"],
    ["My Skill", "my-skill"],
    ["\u212Aelvin", "kelvin"],
    [`${"a".repeat(79)} b`, "a".repeat(79)],
    [`${"a".repeat(79)}!!!!b`, "a".repeat(79)],
    ["z".repeat(200), "z".repeat(80)],
  ])("skillSlug(%j) is %j", (name, slug) => {
    expect(skillSlug(name)).toBe(slug);
    expect(skillSlug(slug)).toBe(slug);
  });

  it("finds a personal skill by slug whatever the descriptions, else by a score of at least 0.5", () => {
    const skills = [
      { id: "team:x", name: "Revisar despliegue", scope: "team" },
      { id: "me:a", name: "Otra cosa", description: "nada", scope: "me" },
      { id: "me:b", name: "Revisar despliegue producción", description: "", scope: "me" },
      { id: "me:c", name: "¡REVISAR  despliegué!", description: "otra", scope: "me" },
    ];
    expect(findSimilarSkill({ name: "Revisar despliegue", description: "zzz" }, skills)?.id).toBe("me:c");
    // Two of three words shared: 2 / 4 = 0.5 counts.
    const near = [{ id: "me:d", name: "alfa beta gamma", description: "", scope: "me" }];
    expect(findSimilarSkill({ name: "alfa beta delta", description: "" }, near)?.id).toBe("me:d");
    expect(findSimilarSkill({ name: "alfa omega delta", description: "" }, near)).toBeNull();
    expect(findSimilarSkill({ name: "nada", description: "" }, [])).toBeNull();
  });

  it("a draft is a repeat from a name similarity of 0.6, not below", () => {
    const shared = words("s", 3);
    // 3 shared of 4 + 4 words: 3 / 5 = 0.6.
    expect(isDuplicateDraft({ name: [...shared, "unoxx"].join(" ") }, [{ name: [...shared, "dosxx"].join(" ") }])).toBe(true);
    // 10 shared of 13 + 14 words: 10 / 17 ≈ 0.588.
    const ten = words("t", 10);
    const a = [...ten, ...words("a", 3)].join(" ");
    const b = [...ten, ...words("b", 4)].join(" ");
    expect(isDuplicateDraft({ name: a }, [{ name: b }])).toBe(false);
    expect(isDuplicateDraft({ name: "Plan-de Pruebas" }, [{ name: "plan de pruebas" }])).toBe(true);
  });
});
