import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc } from "../test/fakeIpc";
import { AccountCalls } from "../ipc/accountCalls";
import { LocalModelAdvisor } from "./LocalModelAdvisor";
import { LOCAL_CATALOG, recommend, type SystemSpecs } from "./localModels";

const settle = () => act(async () => {});

const nvidia = (vramGb: number, exact = true) => ({ name: "NVIDIA GeForce RTX 4070", vramGb, exact, nvidia: true, metal: false });

function specs(over: Partial<SystemSpecs> = {}): SystemSpecs {
  return { ramGb: 16, cpu: "AMD Ryzen 7 7700X", cores: 8, gpus: [], modelsDir: "/home/ana/.ollama/models", diskFreeGb: null, ...over };
}

async function check(answer: unknown, props: { installed?: string[]; configured?: string; ipc?: FakeIpc } = {}) {
  const ipc = (props.ipc ?? new FakeIpc()).on("system_specs", () => answer);
  const onSelect = vi.fn();
  const onDownloaded = vi.fn(async () => undefined);
  render(
    <LocalModelAdvisor
      calls={new AccountCalls(ipc)}
      installed={props.installed ?? []}
      configured={props.configured ?? "qwen3:8b"}
      onSelect={onSelect}
      onDownloaded={onDownloaded}
    />,
  );
  fireEvent.click(screen.getByRole("button", { name: "Revisar mi equipo" }));
  await settle();
  return { ipc, onSelect, onDownloaded };
}

const row = (label: string) => within(screen.getByRole("group", { name: label }));
const showOthers = () => fireEvent.click(screen.getByRole("button", { name: /^Ver otras opciones/ }));

describe("local model advisor", () => {
  it.each([
    {
      name: "16 GB and no NVIDIA card",
      machine: specs({ gpus: [{ name: "AMD Radeon", vramGb: 8, exact: false, nvidia: false, metal: false }] }),
      best: "Qwen3 4B",
      fit: "Corre con el procesador: funciona, pero lento",
      line: "16 GB de RAM · AMD Ryzen 7 7700X · 8 núcleos · Sin tarjeta NVIDIA: los modelos correrían con el procesador",
    },
    {
      name: "an exact 12 GB NVIDIA card",
      machine: specs({ gpus: [nvidia(12), nvidia(24, false)], diskFreeGb: 111.8 }),
      best: "Qwen3 14B",
      fit: "Cabe en tu tarjeta de video: rápido",
      line: "16 GB de RAM · AMD Ryzen 7 7700X · 8 núcleos · 12 GB de video (NVIDIA GeForce RTX 4070) · 111.8 GB libres para modelos",
    },
  ])("$name: recommends $best", async ({ machine, best, fit, line }) => {
    await check(machine);
    expect(screen.getByTestId("local-specs").textContent).toBe(line);
    expect(screen.getByText("Recomendado para tu equipo")).toBeTruthy();
    const recommended = screen.getByRole("group", { name: best });
    expect(recommended.className).toContain("is-best");
    expect(within(recommended).getByText(fit)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ver otras opciones (5)" })).toBeTruthy();
  });

  it("8 GB: no recommendation and every download disabled", async () => {
    await check(specs({ ramGb: 8 }));
    expect(screen.getByText("Este equipo tiene poca memoria para modelos locales; mejor usa los agentes en la nube.")).toBeTruthy();
    showOthers();
    const downloads = screen.getAllByRole("button", { name: /^Descargar/ });
    expect(downloads).toHaveLength(6);
    for (const b of downloads) expect(b.hasAttribute("disabled")).toBe(true);
    expect(screen.getAllByText("No recomendado en este equipo")).toHaveLength(6);
  });

  it("6.0 GB free: Qwen3 8B has no room while Qwen3 4B can download", async () => {
    await check(specs({ ramGb: 32, diskFreeGb: 6.0 }));
    showOthers();
    expect(row("Qwen3 8B").getByText("No hay espacio suficiente en el disco de los modelos.")).toBeTruthy();
    expect(row("Qwen3 8B").getByRole("button", { name: "Descargar (5.2 GB)" }).hasAttribute("disabled")).toBe(true);
    expect(row("Qwen3 4B").queryByText("No hay espacio suficiente en el disco de los modelos.")).toBeNull();
    expect(row("Qwen3 4B").getByRole("button", { name: "Descargar (2.6 GB)" }).hasAttribute("disabled")).toBe(false);
  });

  it("never recommends the code model", () => {
    for (const ramGb of [0, 8, 10, 12, 16, 24, 64])
      for (const vram of [0, 4, 6, 6.2, 8, 12, 24]) {
        const best = recommend(specs({ ramGb, gpus: vram ? [nvidia(vram)] : [] }));
        expect(best?.kind).not.toBe("codigo");
      }
    expect(LOCAL_CATALOG.some((m) => m.id === "qwen2.5-coder:7b")).toBe(true);
  });

  it("downloads with progress, then reloads the list and selects the model", async () => {
    const pull = deferred<null>();
    const ipc = new FakeIpc().on("ollama_pull", () => pull.promise);
    const { onSelect, onDownloaded } = await check(specs({ ramGb: 16 }), { ipc });
    fireEvent.click(row("Qwen3 4B").getByRole("button", { name: "Descargar (2.6 GB)" }));
    await settle();
    expect(ipc.callsOf("ollama_pull")).toEqual([{ model: "qwen3:4b" }]);
    expect(row("Qwen3 4B").getByText("Conectando con Ollama…")).toBeTruthy();
    expect(row("Qwen3 4B").getByRole("button", { name: "Descargando…" }).hasAttribute("disabled")).toBe(true);
    showOthers();
    for (const b of screen.getAllByRole("button", { name: /^Descargar \(/ })) expect(b.hasAttribute("disabled")).toBe(true);

    act(() => ipc.emit("ollama-pull", { model: "qwen3:4b", status: "pulling manifest", completed: null, total: null }));
    expect(row("Qwen3 4B").getByText("pulling manifest")).toBeTruthy();
    act(() => ipc.emit("ollama-pull", { model: "qwen3:4b", status: "pulling abc", completed: 25, total: 100 }));
    expect(row("Qwen3 4B").getByText("25% · pulling abc")).toBeTruthy();
    act(() => ipc.emit("ollama-pull", { model: "qwen3:8b", status: "otro", completed: 90, total: 100 }));
    act(() => ipc.emit("ollama-pull", { model: "qwen3:4b", status: "verifying digest", completed: null, total: null }));
    expect(row("Qwen3 4B").getByText("25% · verifying digest")).toBeTruthy();

    pull.resolve(null);
    await settle();
    expect(onDownloaded).toHaveBeenCalledTimes(1);
    expect(onSelect).toHaveBeenCalledWith("qwen3:4b");
    expect(row("Qwen3 4B").queryByRole("progressbar")).toBeNull();
    // The listener went away with the download.
    act(() => ipc.emit("ollama-pull", { model: "qwen3:4b", status: "tarde", completed: 1, total: 2 }));
    expect(screen.queryByText(/tarde/)).toBeNull();
  });

  it("a failed download shows the decoded error and the advisor stays usable", async () => {
    const ipc = new FakeIpc().on("ollama_pull", () => {
      throw "[LOCAL_MODELS_OLLAMA_UNREACHABLE] No se pudo conectar con Ollama. Ábrelo (debe estar corriendo) y vuelve a intentar.";
    });
    const { onSelect } = await check(specs(), { ipc });
    fireEvent.click(row("Qwen3 4B").getByRole("button", { name: "Descargar (2.6 GB)" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(
      "No se pudo conectar con Ollama. Ábrelo (debe estar corriendo) y vuelve a intentar.",
    );
    expect(onSelect).not.toHaveBeenCalled();
    expect(row("Qwen3 4B").getByRole("button", { name: "Descargar (2.6 GB)" }).hasAttribute("disabled")).toBe(false);
  });

  it("models already in Ollama offer Usar este or show En uso", async () => {
    const { onSelect } = await check(specs({ ramGb: 32 }), { installed: ["qwen3:4b", "qwen3:8b"], configured: "qwen3:8b" });
    showOthers();
    expect(row("Qwen3 8B").getByText("En uso")).toBeTruthy();
    expect(row("Qwen3 8B").queryByRole("button", { name: /Descargar/ })).toBeNull();
    fireEvent.click(row("Qwen3 4B").getByRole("button", { name: "Usar este" }));
    expect(onSelect).toHaveBeenCalledWith("qwen3:4b");
  });

  it("a failed check shows its decoded message under the button", async () => {
    const ipc = new FakeIpc().on("system_specs", () => {
      throw '[LOCAL_MODELS_HARDWARE_UNREADABLE] No se pudo leer el hardware: x\n\u001fparams={"motivo":"x"}';
    });
    render(<LocalModelAdvisor calls={new AccountCalls(ipc)} installed={[]} configured="qwen3:8b" onSelect={() => {}} onDownloaded={async () => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Revisar mi equipo" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("No se pudo leer el hardware: x");
    expect(screen.getByRole("button", { name: "Revisar mi equipo" })).toBeTruthy();
  });
});
