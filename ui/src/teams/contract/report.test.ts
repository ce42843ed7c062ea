// @vitest-environment node
import { describe, expect, it } from "vitest";
import { armarInforme, describirValor, FalloContrato, startJson, messageOf, recortar, rutaLegible, type Detail } from "./report";
import { CONTRACT_MESSAGES, type ContractCode } from "./contractMessages";

const CODES = Object.keys(CONTRACT_MESSAGES) as ContractCode[];

describe("the location of a failure", () => {
  it.each([
    [["workers", 0, "input", "properties", "max_items"], "workers[0].input.properties.max_items"],
    [["properties", "max-items"], 'properties["max-items"]'],
    [["properties", "9lives"], 'properties["9lives"]'],
    [["a\"b"], '["a\\"b"]'],
    [[2, "id"], "[2].id"],
    [[], ""],
  ] as const)("%j reads %s", (path, text) => {
    expect(rutaLegible(path)).toBe(text);
  });

  it("names the bundle, a whole file, or a place in a file", () => {
    expect(armarInforme(new FalloContrato("INVALID_BUNDLE", [], {}, ""), "project.json").ubicacion).toBe("conjunto de archivos");
    const root = armarInforme(new FalloContrato("INVALID_OBJECT", [], { valor: 3 }), "a.json");
    expect(root).toMatchObject({ archivo: "a.json", ruta: "", ubicacion: "a.json" });
    expect(root.mensaje).toBe("El contenido no es un objeto: llegó un número. Se esperaba un objeto JSON ({…}).");
    const inFile = armarInforme(new FalloContrato("AGENTS_REQUIRED", ["agents", 2]), "project.json");
    expect(inFile).toMatchObject({ ruta: "agents[2]", ubicacion: "project.json → agents[2]" });
  });

  it("turns anything else, and a fault while writing the message, into UNEXPECTED_ERROR at the current file", () => {
    const expected = {
      codigo: "UNEXPECTED_ERROR",
      archivo: "agents/a.json",
      ruta: "",
      ubicacion: "agents/a.json",
      mensaje: "La validación falló por un motivo que no estaba previsto. Reporta este caso a quien mantiene Savrun.",
    };
    expect(armarInforme(new RangeError("Maximum call stack size exceeded"), "agents/a.json")).toEqual(expected);
    const hostile = { get max() { throw new Error("x"); } } as unknown as Detail;
    expect(armarInforme(new FalloContrato("INVALID_LIST", [], hostile), "agents/a.json")).toEqual(expected);
  });
});

describe("shortening values", () => {
  it.each([
    ["a".repeat(60), "a".repeat(60)],
    ["a".repeat(61), `${"a".repeat(60)}…`],
    [`${"a".repeat(59)}😀`, `${"a".repeat(59)}…`],
    [`${"a".repeat(58)}😀b`, `${"a".repeat(58)}😀…`],
  ])("%s", (text, cut) => {
    expect(recortar(text)).toBe(cut);
  });

  it("writes only the start of a large or deep value", () => {
    const deep: unknown[] = [];
    let inner = deep;
    for (let i = 0; i < 100_000; i++) inner.push((inner = []));
    expect(startJson(deep)!.length).toBeLessThan(80);
    expect(startJson("x".repeat(10_000_000))!.length).toBeLessThan(80);
    expect(startJson({ b: [1, "x"], a: null, u: undefined }, 1_000)).toBe('{"b":[1,"x"],"a":null}');
    expect(startJson(undefined)).toBeNull();
  });

  it.each([
    [null, "un valor nulo"],
    [undefined, "nada"],
    [[], "una lista"],
    ["", "un texto"],
    [1.5, "un número"],
    [false, "un booleano"],
    [{}, "otro tipo de valor"],
  ])("%j is %s", (value, word) => {
    expect(describirValor(value)).toBe(word);
  });
});

describe("the messages", () => {
  it("has the 67 codes, each rendering without an unfilled placeholder", () => {
    expect(CODES).toHaveLength(67);
    const full: Detail = {
      valor: "v",
      max: 9,
      min: 1,
      formato: "slug",
      pide: ["a"],
      opcionales: ["b"],
      permitidos: ["x"],
      referencia: "r",
      archivoFaltante: "f.json",
    };
    for (const code of CODES) {
      for (const [detail, path] of [
        [full, ["k"]],
        [{}, []],
      ] as const) {
        const text = messageOf(code, detail, path);
        expect(text, code).not.toMatch(/\{[A-Za-z]+\}/);
        expect(text.includes("{…}"), code).toBe(code === "INVALID_OBJECT");
      }
    }
  });

  it.each<[string, ContractCode, Detail, (string | number)[], string]>([
    [
      "a missing field lists the required and optional keys",
      "MISSING_FIELD",
      { pide: ["a", "b"], opcionales: ["c"] },
      ["b"],
      "Falta el campo «b». Se esperaba que el objeto traiga «a», «b» y, si quieres, «c».",
    ],
    [
      "an unknown field lists every allowed key once",
      "UNKNOWN_FIELD",
      { pide: ["a"], opcionales: ["a", "c"] },
      ["z"],
      "El campo «z» no existe en este objeto. Se esperaba solo «a», «c».",
    ],
    [
      "a missing bound has no received value",
      "INVALID_WORKFLOW_LIMIT",
      { min: 1, max: 10_000 },
      ["properties", "x", "maxLength"],
      "«maxLength» no está dentro del límite del workflow. Se esperaba un número entero seguro entre 1 y 10000.",
    ],
    [
      "bounds are written without separators",
      "INVALID_WORKFLOW_LIMIT",
      { valor: 0, min: -9007199254740991, max: 100_000_000 },
      ["minimum"],
      "«minimum» no está dentro del límite del workflow. Se recibió 0. Se esperaba un número entero seguro entre -9007199254740991 y 100000000.",
    ],
    [
      "a text value is shown with its quotes",
      "INVALID_STRING",
      { valor: "Ab", max: 64, formato: "slug" },
      ["id"],
      '«id» no tiene el formato de texto correcto. Se recibió "Ab". Se esperaba un identificador en minúsculas (letras, números y guiones, empieza con letra, hasta 64 caracteres).',
    ],
    [
      "a repository address names the host",
      "INVALID_STRING",
      { valor: 1, formato: "repositorio" },
      ["repository"],
      "«repository» no tiene el formato de texto correcto. Se recibió 1. Se esperaba una URL con el formato https://github.com/<dueño>/<repo>.",
    ],
    [
      "allowed values replace the default expectation",
      "UNSUPPORTED_SCHEMA",
      { valor: "x", permitidos: ["pelmora.agent/v1", "pelmora.agent/v2"] },
      ["schema_version"],
      '«schema_version» no es una versión de esquema que Savrun conozca. Se recibió "x". Se esperaba «pelmora.agent/v1», «pelmora.agent/v2».',
    ],
    [
      "a repeated id without a value",
      "DUPLICATE_ID",
      {},
      ["id"],
      "«id» repite un identificador que ya existe. Se esperaba identificadores distintos.",
    ],
    [
      "a cycle without a reference names the field",
      "CYCLIC_TASK_DEPENDENCY",
      {},
      ["tasks", 0, "depends_on", 0],
      "La dependencia «depends_on» cierra un ciclo entre tareas. Se esperaba dependencias sin ciclos.",
    ],
    ["a missing source without a path", "MISSING_SOURCE", {}, [], "Falta el archivo referenciado en el conjunto. Se esperaba que el conjunto traiga ese archivo."],
    ["a source that is not text", "INVALID_SOURCE", {}, [], "El contenido de este archivo no es texto. Se esperaba el texto del archivo."],
    ["a source that is not text, at a field", "INVALID_SOURCE", {}, ["prompt"], "El contenido de «prompt» no es texto. Se esperaba el texto del archivo."],
    [
      "a text too long for a worker",
      "INVALID_INPUT",
      { valor: "x", max: 5 },
      ["tarea"],
      '«tarea» no cumple el esquema de entrada del worker. Se recibió "x". Se esperaba un texto de hasta 5 caracteres.',
    ],
    [
      "a value of the wrong type for a worker",
      "INVALID_INPUT",
      { valor: true, permitidos: ["integer"] },
      ["n"],
      "«n» no cumple el esquema de entrada del worker. Se recibió true. Se esperaba un valor de tipo «integer».",
    ],
    [
      "a list too long keeps its own maximum",
      "INVALID_LIST",
      { valor: [1, 2], max: 1 },
      ["tasks"],
      "«tasks» no es una lista válida. Se recibió [1,2]. Se esperaba una lista de hasta 1 elementos.",
    ],
  ])("%s", (_name, code, detail, path, text) => {
    expect(messageOf(code, detail, path)).toBe(text);
  });

  it("cuts a long field name and a long value, not a missing path", () => {
    const long = "k".repeat(70);
    expect(messageOf("INVALID_CADENCE", { valor: "v".repeat(70) }, [long])).toBe(
      `«${"k".repeat(60)}…» no es un booleano. Se recibió "${"v".repeat(59)}…. Se esperaba «true» o «false».`,
    );
    const path = `${"p/".repeat(50)}a.json`;
    expect(messageOf("MISSING_SOURCE", { archivoFaltante: path }, [])).toContain(`«${path}»`);
  });
});
