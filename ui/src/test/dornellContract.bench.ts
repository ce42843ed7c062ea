// @vitest-environment node
// How long a Dornell bundle takes to validate (run by bench/dornell_contract.sh, never by CI).
import { bench, describe } from "vitest";
import { validarContrato } from "../teams/contract";
import { conjuntoGrande, conjuntoRepresentativo } from "./dornellBundle";

const representativo = conjuntoRepresentativo();
const grande = conjuntoGrande();

async function valida(bundle: Record<string, string>) {
  const result = await validarContrato(bundle);
  if (!result.ok) throw new Error(result.error.mensaje);
}

/** How many files the validator reads of a bundle, and their weight. */
async function size(bundle: Record<string, string>): Promise<string> {
  const result = await validarContrato(bundle);
  if (!result.ok) throw new Error(result.error.mensaje);
  const read = Object.values(result.proyecto.sources);
  const bytes = read.reduce((n, t) => n + new TextEncoder().encode(t).length, 0);
  return `${Object.keys(bundle).length} files, ${read.length} read, ${(bytes / 1_048_576).toFixed(2)} MiB`;
}

const [sizeRepresentativo, sizeGrande] = [await size(representativo), await size(grande)];

describe(`validarContrato`, () => {
  bench(`a team's folder (${sizeRepresentativo})`, () => valida(representativo), { time: 2_000 });
  bench(`a large bundle (${sizeGrande})`, () => valida(grande), { time: 5_000, iterations: 5 });
});
