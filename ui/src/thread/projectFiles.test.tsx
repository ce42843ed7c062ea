import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { attachFiles } from "./WorkScreens";
import { AccountCalls } from "../ipc/accountCalls";
import { FakeIpc, IDENTITY, spyDoor } from "../test/fakeIpc";
import { AttachmentViewer, CaptureThumbs, type FileReaders } from "./FileViews";
import {
  ATTRIBUTES_LABEL,
  attachmentsOfFiles,
  checkImageDataUrl,
  imageSizeError,
  staticHtmlView,
  TOO_DEEP,
  TOO_LONG,
  TOO_MANY_PIXELS,
  TOO_MANY_STEPS,
} from "./projectFiles";

afterEach(cleanup);

const body = (html: string) => {
  const view = staticHtmlView(html);
  if ("error" in view) throw new Error(view.error);
  return { inner: view.document.slice(view.document.indexOf("<body>") + 6, view.document.indexOf("</body>")), omitted: view.omitted, document: view.document };
};

describe("staticHtmlView", () => {
  it("keeps text and basic structure, never an attribute, and lists what it left out", () => {
    const view = body('<script>alert(1)</script><link rel="stylesheet" href="x.css"><a href="https://x.mx">ir</a><div class="x">hola</div>');
    expect(view.inner).toBe("ir<div>hola</div>");
    expect(view.omitted).toEqual(["scripts", "hojas de estilo y recursos enlazados", "enlaces (se conserva su texto)", ATTRIBUTES_LABEL]);
    expect(view.document).toContain("default-src 'none'; script-src 'none'; style-src 'unsafe-inline'");
    expect(view.document.startsWith("<!doctype html>")).toBe(true);
  });

  it.each([
    ["text is escaped", "a < b > c", "a &lt; b &gt; c"],
    ["a stray < is escaped", "1 <2", "1 &lt;2"],
    ["comments and declarations are dropped", "<!-- x --><!DOCTYPE html>t", "t"],
    ["skipped elements drop what they hold, nested", "<form><button><span>x</span></button>y</form>z", "z"],
    ["a self-closed svg skips nothing", "<svg/>a", "a"],
    ["void skipped tags skip nothing", "<input value='x'>b", "b"],
    ["images leave a mark", '<img src="a.png">', "<span>[Imagen omitida]</span>"],
    ["a closing tag closes what is open above it", "<div><p><b>x</div>y", "<div><p><b>x</b></p></div>y"],
    ["a closing tag of nothing open does nothing", "</p>x", "x"],
    ["open elements close at the end", "<ul><li>a", "<ul><li>a</li></ul>"],
    ["quoted > inside an attribute stays in the tag", '<p title="a>b">c</p>', "<p>c</p>"],
  ])("%s", (_name, html, inner) => {
    expect(body(html).inner).toBe(inner);
  });

  it("refuses what is too long, too many steps or too deep, each with its message", () => {
    expect(staticHtmlView("a".repeat(512_000))).not.toHaveProperty("error");
    expect(staticHtmlView("a".repeat(512_001))).toEqual({ error: TOO_LONG });
    expect(staticHtmlView("<br>".repeat(12_000))).not.toHaveProperty("error");
    expect(staticHtmlView("<br>".repeat(12_001))).toEqual({ error: TOO_MANY_STEPS });
    expect(staticHtmlView("<div>".repeat(60))).not.toHaveProperty("error");
    expect(staticHtmlView("<div>".repeat(61))).toEqual({ error: TOO_DEEP });
    expect(staticHtmlView("<svg>".repeat(61))).toEqual({ error: TOO_DEEP });
  });
});

describe("image checks", () => {
  it.each([
    ["image/png", "data:image/png;base64,iVBORw0KGgo=", null],
    ["image/svg+xml", "data:image/svg+xml;base64,PHN2Zz4=", "El lector devolvió una imagen con un formato inválido para el visor."],
    ["image/png", "data:image/jpeg;base64,/9j/", "El lector devolvió una imagen con un formato inválido para el visor."],
    ["image/png", "data:image/png;base64,a b", "El lector devolvió una imagen con un formato inválido para el visor."],
    ["image/png", `data:image/png;base64,${"A".repeat(8_388_608)}`, "La imagen supera el límite del visor (8 MiB codificados). Sigue adjunta y puede enviarse al agente."],
  ])("%s %#", (mime, url, error) => {
    expect(checkImageDataUrl(mime, url)).toBe(error);
  });

  it("a 5000 × 4000 image is over the 16 megapixels", () => {
    expect(imageSizeError(5000, 4000)).toBe(TOO_MANY_PIXELS);
    expect(imageSizeError(4000, 4000)).toBeNull();
  });

  it("reads the attachments among a message's files", () => {
    expect(attachmentsOfFiles([".savrun/adjuntos/carga-1/d.design.html", ".savrun\\adjuntos\\a.png", "src/x.ts", 3])).toEqual([
      { path: ".savrun/adjuntos/carga-1/d.design.html", name: "d.design.html", kind: "design" },
      { path: ".savrun\\adjuntos\\a.png", name: "a.png", kind: "file" },
    ]);
  });
});

describe("the viewer and thumbnails", () => {
  type Answer = (path: string) => Promise<unknown>;
  const readers = (answers: { attachment?: Answer; capture?: Answer }): FileReaders => ({
    calls: spyDoor({
      readAttachment: answers.attachment ?? (() => Promise.reject("sin lector")),
      readCapture: answers.capture ?? (() => Promise.reject("sin lector")),
    }),
    dir: "/home/u/proyecto",
  });

  it("shows HTML as code first and a sandboxed static view on request", async () => {
    const html = '<script>x()</script><div class="x">hola</div>';
    render(<AttachmentViewer item={{ path: ".savrun/adjuntos/a.html", name: "a.html" }} readers={readers({ attachment: async () => ({ kind: "text", mime: "text/html", text: html }) })} onClose={() => undefined} />);
    expect(screen.getByText("Leyendo adjunto…")).toBeTruthy();
    expect(await screen.findByText(html)).toBeTruthy();
    fireEvent.click(screen.getByText("Vista estática limitada"));
    const frame = screen.getByTitle("Vista estática de a.html") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(frame.getAttribute("srcdoc")).toContain("<div>hola</div>");
    expect(screen.getByText(`Omitido en este archivo: scripts, ${ATTRIBUTES_LABEL}.`)).toBeTruthy();
  });

  it("over the static view's limit, the code view still works", async () => {
    const html = "a".repeat(512_001);
    render(<AttachmentViewer item={{ path: ".savrun/adjuntos/b.html" }} readers={readers({ attachment: async () => ({ kind: "text", mime: "text/html", text: html }) })} onClose={() => undefined} />);
    expect(await screen.findByText("Se muestran los primeros 100 000 caracteres; el adjunto completo se conserva para el agente.")).toBeTruthy();
    fireEvent.click(screen.getByText("Vista estática limitada"));
    expect(screen.getByRole("alert").textContent).toBe(TOO_LONG);
    fireEvent.click(screen.getByText("Código HTML"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failure says the file is still attached; Escape closes", async () => {
    let closed = 0;
    render(<AttachmentViewer item={{ path: ".savrun/adjuntos/c.png", name: "c.png" }} readers={readers({ attachment: () => Promise.reject("[WORKSPACE_ATTACH_VIEW_MIME_MISMATCH] x") })} onClose={() => closed++} />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toMatch(/^No se pudo abrir el adjunto: .+ El archivo sigue adjunto; puedes enviarlo al agente\.$/);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(closed).toBe(1);
  });

  it("a capture that cannot be read says it no longer exists", async () => {
    render(
      <CaptureThumbs
        items={[{ name: "Inicio", path: ".savrun/capturas/a.png" }, { name: "Menú", path: ".savrun/capturas/b.png" }]}
        readers={readers({ capture: async (path) => (path.endsWith("a.png") ? "data:image/png;base64,iVBORw0KGgo=" : Promise.reject("[PREVIEW_NOT_PNG] La captura no es PNG")) })}
      />,
    );
    expect(await screen.findByText("Ya no existe")).toBeTruthy();
    expect(((await screen.findByAltText("Inicio")) as HTMLImageElement).src).toContain("data:image/png");
  });
});

describe("attaching", () => {
  it("three files with the second failing give two attachments and a notice naming its path", async () => {
    const ipc = new FakeIpc()
      .on("plugin:dialog|open", () => ["/home/u/a.png", "/home/u/roto.txt", "/home/u/Diseño.HTML"])
      .on("attach_file", ({ source }) => {
        if (source.endsWith("roto.txt")) throw "Adjunto · fuente (máximo 20 MiB): Archivo demasiado grande";
        const design = source.endsWith(".HTML");
        return { name: source.split("/").pop(), path: `.savrun/adjuntos/carga-1/${design ? "Diseño.design.html" : "a.png"}`, kind: design ? "design" : "file" };
      });
    const calls = new AccountCalls(ipc);
    calls.setCurrentIdentity(IDENTITY);
    let result: Awaited<ReturnType<typeof attachFiles>> | null = null;
    await act(async () => {
      result = await attachFiles({ ipc, gate: { calls } } as never, "/home/u/proyecto");
    });
    expect(result!.files).toEqual([
      { path: ".savrun/adjuntos/carga-1/a.png", name: "a.png", kind: "file" },
      { path: ".savrun/adjuntos/carga-1/Diseño.design.html", name: "Diseño.HTML", kind: "design" },
    ]);
    expect(result!.errors).toEqual(["No se pudo adjuntar /home/u/roto.txt: Adjunto · fuente (máximo 20 MiB): Archivo demasiado grande"]);
    expect(ipc.callsOf("plugin:dialog|open")).toEqual([{ options: { multiple: true, title: "Adjuntar archivos o un diseño" } }]);
    expect(ipc.callsOf("attach_file").map((a) => a.identity)).toEqual([IDENTITY, IDENTITY, IDENTITY]);
  });

  it("a cancelled choice attaches nothing", async () => {
    const ipc = new FakeIpc().on("plugin:dialog|open", () => null);
    const calls = new AccountCalls(ipc);
    calls.setCurrentIdentity(IDENTITY);
    expect(await attachFiles({ ipc, gate: { calls } } as never, "/p")).toEqual({ files: [], errors: [] });
  });
});
