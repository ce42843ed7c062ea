// @vitest-environment node
// How long a Dornell bundle takes to validate (run by bench/dornell_contract.sh, never by CI).
import { bench, describe } from "vitest";
import { validarContrato } from "../teams/contract/contract";
import { largeSet, representativeSet } from "../teams/testing/dornellBundle";

const representative = representativeSet();
const large = largeSet();

async function valid(bundle: Record<string, string>) {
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

const [representativeSize, largeSize] = [await size(representative), await size(large)];

describe(`validarContrato`, () => {
  bench(`a team's folder (${representativeSize})`, () => valid(representative), { time: 2_000 });
  bench(`a large bundle (${largeSize})`, () => valid(large), { time: 5_000, iterations: 5 });
});
