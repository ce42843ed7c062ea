import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import { stubFrameHost } from "../test/frameHostStub";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import type { MeetingsHost } from "./meetingsFace";
import type { Phrase } from "./formats";
import { lines } from "./formats";
import { MeetingsScreen } from "./MeetingsScreen";
import { Transcript, WINDOW } from "./Transcript";
import { silenceNotice } from "./LiveScreen";

const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

let generation = 100;

const MODELS = (ready: boolean) => ({ listos: ready, archivosFaltantes: ready ? 0 : 14, bytesFaltantes: ready ? 0 : 703_815_382, bytesTotales: 703_815_382, descargando: false });

function show(opts: { listos?: boolean; filas?: unknown[] | string; uso?: { bytes: number; sesiones: number } } = {}) {
  const ipc = new FakeIpc()
    .on("juntas_modelos_estado", () => MODELS(opts.listos ?? true))
    .on("juntas_audio_uso", () => opts.uso ?? { bytes: 0, sesiones: 0 })
    .on("juntas_audio_borrar", () => ({ bytes: 0, fallidos: 0 }))
    .on("db_request", () => {
      if (typeof opts.filas === "string") throw opts.filas;
      return opts.filas ?? [];
    });
  // Another sign-in for every test: the module's stores start afresh.
  const calls = signedInCalls(ipc, { ...IDENTITY, generation: ++generation });
  const anfitrion: MeetingsHost = {
    calls,
    proyecto: { id: "p1", nombre: "Proyecto" },
    user: "Rosa",
    keepAudio: false,
    setKeepAudio: () => undefined,
    goToMeetings: () => undefined,
    projectName: () => "Proyecto",
  };
  const host = stubFrameHost(() => calls.currentIdentity);
  render(
    <FrameHostProvider value={host}>
      <MeetingsScreen host={anfitrion} />
    </FrameHostProvider>,
  );
  return { ipc };
}

describe("the meetings list", () => {
  it("records only once the models are ready", async () => {
    show({ listos: false });
    await settle();
    expect((screen.getByRole("button", { name: "Grabar junta" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Descargar modelos" }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText("Todavía no hay juntas en este proyecto")).toBeTruthy();
  });

  it("a missing table asks for the schema", async () => {
    show({ filas: 'Could not find the table "public.savrun_juntas" in the schema cache' });
    await settle();
    expect(screen.getByText("Falta preparar la base de datos de Juntas")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copiar nombre del archivo" })).toBeTruthy();
  });

  it("a dropped Opus note gets the WhatsApp message, a dropped m4a the upload dialog", async () => {
    const { ipc } = show({ filas: [{ id: "j1", title: "Semanal", mode: "vivo", started_at: new Date().toISOString(), duration_s: 65, participants: { yo: "Rosa", "1": "Ana" } }] });
    await settle();
    expect(screen.getByText("Hoy")).toBeTruthy();
    expect(screen.getByText("01:05")).toBeTruthy();
    act(() => ipc.emit("drag-drop", { paths: ["/descargas/NOTA.OPUS"] }));
    const notice = screen.getByRole("dialog", { name: "Subir una grabación" });
    expect(within(notice).getByText("Las notas de voz de WhatsApp (Opus) aún no son compatibles. Conviértelo a m4a o mp3 y súbelo de nuevo.")).toBeTruthy();
    fireEvent.click(within(notice).getByRole("button", { name: "Cancelar" }));
    act(() => ipc.emit("drag-drop", { paths: ["/descargas/Junta de ventas.m4a", "/otra.wav"] }));
    const dialog = screen.getByRole("dialog", { name: "Subir una grabación" });
    expect((within(dialog).getByRole("textbox") as HTMLInputElement).value).toBe("Junta de ventas");
  });

  it("kept audio shows its size and is deleted on request", async () => {
    const { ipc } = show({ uso: { bytes: 12_400_000, sesiones: 2 } });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Detalles" }));
    await settle();
    expect(document.body.textContent, document.body.textContent ?? "").toContain("Audio guardado en este equipo: 12 MB (2 juntas)");
    fireEvent.click(screen.getByRole("button", { name: "Borrar audio" }));
    await settle();
    expect(ipc.callsOf("juntas_audio_borrar")).toEqual([{ sesion: null, completa: false, identity: expect.anything() }]);
  });
});

describe("the transcript", () => {
  const phrases: Phrase[] = Array.from({ length: 10_000 }, (_, i) => ({
    id: i,
    canal: "ellos",
    inicio: i * 3,
    fin: i * 3 + 2,
    partes: [{ persona: i % 3, inicio: i * 3, fin: i * 3 + 2, texto: i === 7_500 ? "La reunión <b>importante</b>" : `frase ${i}` }],
  }));

  it("draws 10,000 phrases in windows and finds an accented word typed without its accent", () => {
    const all = lines(phrases, [], { "2": "<i>Ana</i>" }, null);
    const { container } = render(<Transcript lines={all} frases={phrases} turnos={[]} />);
    expect(container.querySelectorAll(".juntas-linea").length).toBe(WINDOW);
    fireEvent.change(screen.getByRole("searchbox", { name: "Buscar en la junta" }), { target: { value: "reunion" } });
    expect(screen.getByText("1 de 1")).toBeTruthy();
    const mark = container.querySelector("mark")!;
    expect(mark.textContent).toBe("reunión");
    // Markup in texts and names stays text.
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("i")).toBeNull();
    expect(container.querySelectorAll(".juntas-linea").length).toBeLessThanOrEqual(WINDOW);
    expect(container.querySelector('[data-linea="7500"]')).not.toBeNull();
  });
});

describe("the silence warning", () => {
  it.each([
    [39, false, false],
    [40, false, true],
    [40, true, false],
    [179, true, false],
    [180, true, true],
  ])("%s s of silence, Ellos spoke: %s", (s, spoke, notice) => {
    expect(silenceNotice(s, spoke)).toBe(notice);
  });
});
