import { describe, expect, it } from "vitest";
import { hiloJunta, idPendientes } from "./thread";
import { insigniasJuntas, type ConsultaInsignias } from "./badges";

describe("the meetings list's badges", () => {
  it("count each meeting's items and tickets and see its summary, asking in groups of 40", async () => {
    const filas = Array.from({ length: 41 }, (_, i) => ({ id: `r${i}`, chat_key: i === 0 ? "s0" : null }));
    const resumen = await hiloJunta("u", "p", "s0");
    const registro = await idPendientes("u", "p", "s0");
    const pedidos: number[] = [];
    const consultar: ConsultaInsignias = async (hilos, registros) => {
      pedidos.push(hilos.length);
      return {
        resumenes: hilos.includes(resumen) ? [resumen] : [],
        pendientes: registros.includes(registro)
          ? [{ id: registro, tasks: [{ ticket: { key: "PROJ-1" } }, { ticket: { key: "malo" } }, {}] }]
          : [],
      };
    };
    const badges = await insigniasJuntas(consultar, "u", "p", filas);
    expect(pedidos).toEqual([40, 1]);
    expect(badges.get("r0")).toEqual({ resumen: true, pendientes: 3, jira: 1 });
    expect(badges.get("r1")).toEqual({ resumen: false, pendientes: 0, jira: 0 });
  });

  it("leave out the rows of a group whose query failed", async () => {
    const badges = await insigniasJuntas(() => Promise.reject(new Error("caído")), "u", "p", [{ id: "r0" }]);
    expect(badges.size).toBe(0);
  });
});
