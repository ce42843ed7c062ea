import { act, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { describe, expect, it, vi } from "vitest";
import { onDemand } from "./onDemand";

function Greeting({ name }: { name: string }) {
  return <p>Hola, {name}</p>;
}

function draw(Screen: ReturnType<typeof onDemand<{ name: string }>>) {
  return render(
    <Suspense fallback={<p>Cargando</p>}>
      <Screen name="Ana" />
    </Suspense>,
  );
}

describe("a screen loaded on demand", () => {
  it("shows the fallback until its code arrives, then the screen", async () => {
    let arrive!: (c: typeof Greeting) => void;
    const Screen = onDemand(() => new Promise<typeof Greeting>((resolve) => (arrive = resolve)));
    draw(Screen);
    expect(screen.getByText("Cargando")).toBeTruthy();
    await act(async () => arrive(Greeting));
    expect(screen.getByText("Hola, Ana")).toBeTruthy();
  });

  it("draws in the first pass, without a fallback, once its code is loaded", async () => {
    const Screen = onDemand(() => Promise.resolve(Greeting));
    await Screen.preload();
    draw(Screen);
    expect(screen.queryByText("Cargando")).toBeNull();
    expect(screen.getByText("Hola, Ana")).toBeTruthy();
  });

  it("fetches once for many callers, and again after a failed fetch", async () => {
    const load = vi.fn<() => Promise<typeof Greeting>>().mockRejectedValueOnce(new Error("sin red")).mockResolvedValue(Greeting);
    const Screen = onDemand(load);
    await expect(Screen.preload()).rejects.toThrow("sin red");
    await Promise.all([Screen.preload(), Screen.preload()]);
    expect(load).toHaveBeenCalledTimes(2);
    draw(Screen);
    expect(screen.getByText("Hola, Ana")).toBeTruthy();
  });
});
