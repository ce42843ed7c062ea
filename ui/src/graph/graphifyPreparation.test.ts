import { describe, expect, it } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { GraphifyStore, graphifyStateText, type GraphifyState } from "./graphifyPreparation";

const OTHER = { userId: "22222222-2222-4222-8222-222222222222", generation: 1 };

function setUp() {
  const install = deferred<unknown>();
  const ipc = new FakeIpc().on("graph_install", () => install.promise);
  const calls = signedInCalls(ipc);
  const store = new GraphifyStore();
  store.connect(calls);
  const seen: GraphifyState[] = [];
  store.subscribe(() => seen.push(store.current));
  return { install, ipc, calls, store, seen };
}

describe("preparing graphify", () => {
  it("shares one graph_install among every caller and goes from checking straight to ready", async () => {
    const { install, ipc, store, seen } = setUp();
    const auto = store.prepareGraphify();
    const first = store.prepareGraphify();
    const second = store.prepareGraphify();
    expect(ipc.callsOf("graph_install")).toEqual([{ identity: IDENTITY }]);
    expect(graphifyStateText(store.current)).toBe("Preparando graphify (solo la primera vez, ~1 min): Revisando graphify…");

    install.resolve("ya estaba");
    expect(await Promise.all([auto, first, second])).toEqual([true, true, true]);
    expect(seen.map((s) => s.kind)).toEqual(["idle", "installing", "ready"]);
    expect(graphifyStateText(store.current)).toBe("Listo.");

    expect(await store.prepareGraphify()).toBe(true);
    expect(ipc.callsOf("graph_install")).toHaveLength(1);
  });

  it("shows the progress of the current account only", async () => {
    const { install, ipc, store } = setUp();
    const ready = store.prepareGraphify();
    ipc.emit("graph-install", { identity: IDENTITY, text: "Instalando graphify…" });
    expect(graphifyStateText(store.current)).toBe("Preparando graphify (solo la primera vez, ~1 min): Instalando graphify…");
    ipc.emit("graph-install", { identity: OTHER, text: "de otra cuenta" });
    ipc.emit("graph-install", { text: "sin cuenta" });
    expect(store.current).toEqual({ kind: "installing", line: "Instalando graphify…" });
    install.resolve("instalado");
    await ready;
    ipc.emit("graph-install", { identity: IDENTITY, text: "tarde" });
    expect(store.current).toEqual({ kind: "ready" });
  });

  it("keeps a failure as received, shows it decoded, and starts again on the next prepare", async () => {
    const { install, ipc, store } = setUp();
    const failed = store.prepareGraphify();
    install.reject('[TOOLS_GRAPHIFY_INSTALL_FAILED] No se pudo instalar graphify: sin red\n\u001fparams={"motivo":"sin red"}');
    expect(await failed).toBe(false);
    expect(store.current.kind).toBe("error");
    expect(graphifyStateText(store.current)).toBe("No se pudo preparar graphify: No se pudo instalar graphify: sin red");

    ipc.on("graph_install", () => "instalado");
    expect(await store.prepareGraphify()).toBe(true);
    expect(ipc.callsOf("graph_install")).toHaveLength(2);
  });

  it("drops the old account's answer and events after a change of account, and starts from idle", async () => {
    const { install, ipc, calls, store, seen } = setUp();
    const old = store.prepareGraphify();
    calls.setCurrentIdentity(null);
    ipc.emit("graph-install", { identity: IDENTITY, text: "tras salir" });
    calls.setCurrentIdentity(OTHER);
    install.resolve("instalado");
    expect(await old).toBe(false);
    expect(store.current).toEqual({ kind: "installing", line: "Revisando graphify…" });

    const next = deferred<unknown>();
    ipc.on("graph_install", () => next.promise);
    seen.length = 0;
    const fresh = store.prepareGraphify();
    expect(seen.map((s) => s.kind)).toEqual(["idle", "installing"]);
    expect(ipc.callsOf("graph_install").at(-1)).toEqual({ identity: OTHER });
    next.resolve("ya estaba");
    expect(await fresh).toBe(true);
    expect(store.current.kind).toBe("ready");
  });

  it("refuses without an account", () => {
    const { calls, store } = setUp();
    calls.setCurrentIdentity(null);
    expect(() => store.prepareGraphify()).toThrow("Inicia sesión para usar Savrun");
  });
});
