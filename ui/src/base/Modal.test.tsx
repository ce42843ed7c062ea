import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";

describe("Modal", () => {
  it("Escape closes it with the focus inside", () => {
    const onClose = vi.fn();
    const view = render(
      <Modal label="Uno" onClose={onClose}>
        <button type="button">Elegir carpeta</button>
      </Modal>,
    );
    fireEvent.keyDown(view.getByRole("button"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Escape closes only the topmost one when the focus fell out of every box (a button disabled under it, a system chooser)", () => {
    const below = vi.fn();
    const above = vi.fn();
    const view = render(
      <>
        <input aria-label="Fuera" />
        <Modal label="Abajo" onClose={below}>
          <p>a</p>
        </Modal>
        <Modal label="Arriba" onClose={above}>
          <p>b</p>
        </Modal>
      </>,
    );
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(above).toHaveBeenCalledTimes(1);
    expect(below).not.toHaveBeenCalled();
    // A key pressed in another element is that element's.
    fireEvent.keyDown(view.getByLabelText("Fuera"), { key: "Escape" });
    expect(above).toHaveBeenCalledTimes(1);
  });
});
