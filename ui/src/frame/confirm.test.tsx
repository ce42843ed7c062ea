import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, press, renderFrame, TIMERS } from "../test/frameHarness";
import { ConfirmQueue } from "../base/confirm";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

/** A button outside the dialog that holds the focus before it opens. */
function focusOutside(): HTMLButtonElement {
  const before = document.createElement("button");
  before.textContent = "antes";
  document.body.appendChild(before);
  before.focus();
  return before;
}

describe("shared confirmation dialog", () => {
  it("two requests with the same id while the first is open make one dialog, and both get its answer", async () => {
    const { frame } = await renderFrame();
    const answers: boolean[] = [];
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = frame.notices.confirmAction({ id: "borrar", title: "¿Borrar el hilo?", message: "No se puede deshacer." });
      second = frame.notices.confirmAction({ id: "borrar", title: "¿Borrar el hilo?", message: "No se puede deshacer." });
    });
    void first.then((a) => answers.push(a));
    void second.then((a) => answers.push(a));
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
    expect(frame.notices.confirm.length).toBe(1);

    fireEvent.click(screen.getByRole("button", { name: "Aceptar" }));
    await flush();
    expect(answers).toEqual([true, true]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("Escape answers false, and the next queued question shows after it", async () => {
    const { frame } = await renderFrame();
    let a!: Promise<boolean>;
    let b!: Promise<boolean>;
    act(() => {
      a = frame.notices.confirmAction({ id: "uno", title: "Primera", message: "m" });
      b = frame.notices.confirmAction({ id: "dos", title: "Segunda", message: "m" });
    });
    expect(screen.getByRole("alertdialog", { name: "Primera" })).toBeTruthy();
    press("Escape");
    await expect(a).resolves.toBe(false);
    await flush();
    expect(screen.getByRole("alertdialog", { name: "Segunda" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    await expect(b).resolves.toBe(false);
  });

  it("a danger question puts the focus on its cancel button first, whatever its label; the focus returns where it was", async () => {
    const { frame } = await renderFrame();
    const before = focusOutside();
    let answer!: Promise<boolean>;
    act(() => {
      answer = frame.notices.confirmAction({
        id: "actualizar",
        title: "¿Actualizar Savrun ahora?",
        message: "Hay una petición en curso; actualizar reinicia Savrun y la corta.",
        confirmLabel: "Actualizar y reiniciar",
        cancelLabel: "Esperar",
        danger: true,
      });
    });
    const wait = screen.getByRole("button", { name: "Esperar" });
    expect(document.activeElement).toBe(wait);
    expect(screen.getByRole("button", { name: "Actualizar y reiniciar" }).className).toContain("btn-danger");

    // Tab moves between the two buttons and stays inside the dialog.
    press("Tab");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Actualizar y reiniciar" }));
    press("Tab");
    expect(document.activeElement).toBe(wait);

    fireEvent.click(wait);
    await expect(answer).resolves.toBe(false);
    await flush();
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  it("a plain question focuses its confirm button; an information notice has no cancel button", async () => {
    const { frame } = await renderFrame();
    act(() => {
      void frame.notices.confirmAction({ title: "Listo", message: "Se guardó.", info: true, confirmLabel: "Entendido" });
    });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Entendido" }));
    expect(screen.queryByRole("button", { name: "Cancelar" })).toBeNull();
  });

  it("a press on the shade answers false", async () => {
    const { frame } = await renderFrame();
    let answer!: Promise<boolean>;
    act(() => {
      answer = frame.notices.confirmAction({ title: "¿Seguro?", message: "m" });
    });
    fireEvent.mouseDown(screen.getByTestId("confirm-shade"));
    await expect(answer).resolves.toBe(false);
  });

  it("going back to signed out answers every open question \"cancel\"", async () => {
    const { frame, gate } = await renderFrame();
    let a!: Promise<boolean>;
    let b!: Promise<boolean>;
    act(() => {
      a = frame.notices.confirmAction({ id: "x", title: "A", message: "m" });
      b = frame.notices.confirmAction({ id: "y", title: "B", message: "m" });
    });
    act(() => gate.resetToSignedOut());
    await expect(Promise.all([a, b])).resolves.toEqual([false, false]);
  });
});

describe("confirmation queue", () => {
  it("uses Aceptar and Cancelar unless told otherwise; requests without id never join", async () => {
    const q = new ConfirmQueue();
    const a = q.ask({ title: "t", message: "m" });
    const b = q.ask({ title: "t", message: "m" });
    expect(q.length).toBe(2);
    expect(q.getSnapshot()).toMatchObject({ confirmLabel: "Aceptar", cancelLabel: "Cancelar" });
    q.answer(true);
    q.answer(false);
    await expect(Promise.all([a, b])).resolves.toEqual([true, false]);
  });
});
