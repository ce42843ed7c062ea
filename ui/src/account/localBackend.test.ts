import { describe, expect, it } from "vitest";
import { applyStepEvent, explainFailure, passwordFits, pendingSteps, progressLine, readLocalSbEvent } from "./localBackend";

describe("local backend panel logic", () => {
  it.each([
    ["supabase", "Supabase quedó visible fuera de este equipo (db publica 5432/tcp en *:1)", "Supabase quedó visible desde tu red"],
    ["engine", "WSL 2 is not installed", "La virtualización está apagada"],
    ["supabase", "write /var/lib/docker: no space left on device", "No hay espacio suficiente"],
    ["supabase", "Bind for 127.0.0.1:55321 failed: port is already allocated", "Un puerto está ocupado"],
    ["engine", "Tu Docker es la versión 27.1; se necesita la 28 o una más nueva.", "Tu Docker es muy antiguo"],
    ["supabase", "Tu Docker es la versión 27.1; se necesita la 28 o una más nueva.", "Algo falló en este paso"],
    ["engine", "Docker no respondió. Ábrelo, acepta lo que te pida y vuelve a intentarlo.", "Docker no arrancó"],
    ["supabase", "No se pudo descargar la CLI de Supabase (¿hay internet?)", "No se pudo descargar la herramienta de Supabase"],
    ["supabase", "Se cortó la descarga", "No se pudo descargar la herramienta de Supabase"],
    ["supabase", "La descarga no coincide con la suma de verificación esperada; no se instala", "La descarga no es la esperada"],
    ["supabase", "La descarga está dañada", "La descarga no es la esperada"],
    ["supabase", "Error response from daemon: Get \"https://public.ecr.aws/v2/\": dial tcp: lookup public.ecr.aws: no such host", "Sin conexión a internet"],
    ["schema", "El servicio no respondió a tiempo", "Sin conexión a internet"],
    ["schema", "La base local respondió con un error: syntax error", "Algo falló en este paso"],
  ])("step %s, %s: %s", (step, message, title) => {
    expect(explainFailure(step, message).title).toBe(title);
  });

  it("on Linux the engine's advice names Docker Engine's service and Docker Desktop, never only the latter", () => {
    const stopped = explainFailure("engine", "Docker no respondió. Arranca su servicio (sudo systemctl start docker) y vuelve a intentarlo.", true);
    expect(stopped.title).toBe("Docker no arrancó");
    expect(stopped.fix).toContain("sudo systemctl start docker");
    expect(stopped.cause).not.toContain("Docker Desktop");
    expect(explainFailure("engine", "Tu Docker es la versión 27.1; se necesita la 28 o una más nueva. Actualiza Docker.", true).fix).toContain(
      "Docker Engine con los paquetes de tu sistema",
    );
  });

  it("the catch-all explanation keeps the first 400 characters; the old-Docker one the message itself", () => {
    expect([...explainFailure("schema", "é".repeat(500)).cause].length).toBe(400);
    expect(explainFailure("engine", "se necesita la 28").cause).toBe("se necesita la 28");
  });

  it("events move only the five steps, with known statuses; damaged events are dropped", () => {
    let steps = pendingSteps();
    steps = applyStepEvent(steps, { step: "otro", status: "running", detail: "x", pct: null });
    steps = applyStepEvent(steps, { step: "engine", status: "rara", detail: "x", pct: null });
    expect(steps).toEqual(pendingSteps());
    steps = applyStepEvent(steps, { step: "install", status: "done", detail: "Docker Desktop encontrado", pct: null });
    steps = applyStepEvent(steps, { step: "supabase", status: "running", detail: "Descargando", pct: 40 });
    expect(steps.supabase).toEqual({ status: "running", detail: "Descargando", pct: 40 });
    expect(progressLine(steps, false)).toBe("Paso 2 de 5");
    steps = applyStepEvent(steps, { step: "supabase", status: "error", detail: "[X] y", pct: null });
    expect(progressLine(steps, true)).toBe("Se detuvo en el paso 3 de 5");
    expect(progressLine(pendingSteps(), true)).toBe("Se detuvo en el paso 1 de 5");
    expect(readLocalSbEvent({ step: 1, status: "done" })).toBeNull();
    expect(readLocalSbEvent({ step: "schema", status: "running", detail: 5, pct: 140.2 })).toEqual({
      step: "schema",
      status: "running",
      detail: "",
      pct: 100,
    });
  });

  it("the password form counts characters, not bytes", () => {
    expect(passwordFits("1234567")).toBe(false);
    expect(passwordFits("12345678")).toBe(true);
    expect(passwordFits("ñ".repeat(72))).toBe(true);
    expect(passwordFits("😀".repeat(73))).toBe(false);
  });
});
