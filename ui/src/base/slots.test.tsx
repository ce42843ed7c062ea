import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Slots } from "./contribution";
import { onDemand } from "./onDemand";
import { Slot, withFills } from "./slots";

function Card({ project, enabled }: Slots["projectCodeMapCard"]) {
  return <p>{`${project.path} · ${enabled ? "activo" : "apagado"}`}</p>;
}

describe("a place one feature draws and another fills", () => {
  it("draws the fill with the place's props", () => {
    render(<>{withFills({ projectCodeMapCard: Card })(<Slot name="projectCodeMapCard" props={{ project: { path: "/p" }, enabled: true }} />)}</>);
    expect(screen.getByText("/p · activo")).toBeTruthy();
  });

  it("draws a fill loaded on demand once its code is in", async () => {
    const Later = onDemand(async () => Card);
    render(<>{withFills({ projectCodeMapCard: Later })(<Slot name="projectCodeMapCard" props={{ project: { path: "/q" }, enabled: false }} />)}</>);
    expect(await screen.findByText("/q · apagado")).toBeTruthy();
  });

  it("draws nothing where no feature fills the place", () => {
    const { container } = render(<>{withFills({})(<Slot name="projectCaptures" props={{ dir: "/p", items: [] }} />)}</>);
    expect(container.innerHTML).toBe("");
  });
});
