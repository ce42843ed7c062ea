/**
 * The Spanish messages of the contract checks, one per code: what is wrong
 * with which field, then what was expected ("Se esperaba …"). They are
 * filled by the catalogue's own filler; the pieces come from the failure
 * (informe.ts builds them).
 */

/** The host of repository addresses in project.json, and of the messages that describe them. */
export const GITHUB_HOST = "github.com";

/** The pieces of a message, computed once from a failure's named values. */
export interface Pieces {
  /** «campo», or "El contenido" when the location names no key. */
  campo: string;
  campoPresente: boolean;
  /** " Se recibió … ." or "". */
  recibido: string;
  /** The shortened JSON text of the value, null when there is none. */
  valor: string | null;
  ref: string | null;
  tipo: string;
  permitidos: string | null;
  max: string | null;
  min: string | null;
  formato: string;
  pide: string | null;
  opcionales: string | null;
  archivoFaltante: string | null;
  valorEsListaVacia: boolean;
}

type Params = Record<string, string>;
type Entry = (p: Pieces) => [string, Params];

function params(p: Pieces, allowed?: string): Params {
  const out: Params = {
    campo: p.campo,
    recibido: p.recibido,
    ref: p.ref ?? "ese valor",
    tipo: p.tipo,
    // The braces of "({…})" are text: the filler reads them as a placeholder and puts them back.
    "…": "{…}",
  };
  const pm = p.permitidos ?? allowed;
  if (pm !== undefined) out.permitidos = pm;
  if (p.max !== null) out.max = p.max;
  if (p.min !== null) out.min = p.min;
  return out;
}

const t =
  (text: string, allowed?: string): Entry =>
  (p) => [text, params(p, allowed)];

const CLOSED_SCHEMA =
  'un esquema cerrado: «type: "object"», «additionalProperties: false», hasta 20 propiedades de tipo string, integer o boolean, y cada «required» presente en «properties»';

const FORMATS: Record<string, (max: string | null) => string> = {
  texto: (max) => `un texto con algo visible y de hasta ${max ?? "500"} caracteres`,
  slug: (max) => `un identificador en minúsculas (letras, números y guiones, empieza con letra, hasta ${max ?? "64"} caracteres)`,
  version: () => "una versión con el formato x.y.z, por ejemplo 1.0.0",
  ruta: (max) =>
    `una ruta relativa segura de hasta ${max ?? "240"} caracteres (letras, números, «/», «_», «.» y «-», empezando con letra o número)`,
  repositorio: () => `una URL con el formato https://${GITHUB_HOST}/<dueño>/<repo>`,
  sha256: () => "un SHA-256 en hexadecimal minúsculas de 64 caracteres",
};

export const CONTRACT_MESSAGES = {
  INVALID_OBJECT: t("{campo} no es un objeto: llegó {tipo}. Se esperaba un objeto JSON ({…})."),
  MISSING_FIELD: (p) => [
    "Falta el campo {campo}. Se esperaba que el objeto traiga {pide}{opcionales}.",
    { ...params(p), pide: p.pide ?? "ese campo", opcionales: p.opcionales === null ? "" : ` y, si quieres, ${p.opcionales}` },
  ],
  UNKNOWN_FIELD: (p) => [
    "El campo {campo} no existe en este objeto. Se esperaba solo {campos}.",
    { ...params(p), campos: [p.pide, p.opcionales].filter((x) => x !== null).join(", ") || "los campos que define el contrato" },
  ],
  INVALID_STRING: (p) => [
    "{campo} no tiene el formato de texto correcto.{recibido} Se esperaba {formato}.",
    { ...params(p), formato: (FORMATS[p.formato] ?? FORMATS.texto!)(p.max) },
  ],
  INVALID_LIST: (p) => [
    "{campo} no es una lista válida.{recibido} Se esperaba una lista de hasta {max} elementos.",
    { max: "100", ...params(p) },
  ],
  DUPLICATE_ENTRY: t(
    "{campo} repite un elemento que ya estaba en la lista.{recibido} Se esperaba elementos distintos entre sí (dos objetos con las mismas llaves en otro orden cuentan como iguales).",
  ),
  UNSAFE_PATH: t(
    "{campo} es una ruta insegura.{recibido} Se esperaba una ruta sin segmentos vacíos, «.», «..», «.git» ni «node_modules».",
  ),
  UNSUPPORTED_SCHEMA: t(
    "{campo} no es una versión de esquema que Savrun conozca.{recibido} Se esperaba {permitidos}.",
    "un esquema compatible con Dornell",
  ),
  AGENTS_REQUIRED: t(
    "El proyecto no declara ningún agente. Se esperaba al menos una ruta a un «agent.json» en «agents».",
  ),
  INVALID_PROFILE: t(
    "{campo} no es un valor permitido.{recibido} Se esperaba {permitidos}.",
    "uno de los valores que define el contrato",
  ),
  INVALID_TIMEZONE: t(
    "{campo} no es una zona horaria que exista.{recibido} Se esperaba una zona horaria IANA, por ejemplo «America/Mexico_City».",
  ),
  INVALID_CADENCE: t("{campo} no es un booleano.{recibido} Se esperaba «true» o «false»."),
  INVALID_MEMORY_POLICY: t(
    "{campo} no cumple la política de memoria.{recibido} Se esperaba {permitidos}.",
    "un número entero de 1 a 365 días",
  ),
  UNSUPPORTED_FEEDBACK_CONTRACT: t(
    "{campo} no es un contrato de retroalimentación que Savrun conozca.{recibido} Se esperaba «pelmora.feedback/v1».",
  ),
  INVALID_FEEDBACK_DISCOVERY: t(
    "{campo} no apunta a un archivo JSON.{recibido} Se esperaba una ruta que termine en «.json».",
  ),
  INVALID_FEEDBACK: t("{campo} no es un booleano.{recibido} Se esperaba «true» o «false»."),
  INVALID_FEEDBACK_LOOP: t(
    "{campo} no es un valor permitido en un bucle de retroalimentación.{recibido} Se esperaba {permitidos}.",
    "un valor que permita el contrato",
  ),
  FEEDBACK_LOOP_WITHOUT_SIGNAL: t("{campo} no trae ninguna señal. Se esperaba al menos una señal."),
  INVALID_FEEDBACK_DECISION: t(
    "{campo} no es una decisión permitida.{recibido} Se esperaba «maintain», «adjust», «stop», «wait» o «escalate».",
  ),
  FEEDBACK_LOOP_WITHOUT_DECISION: t(
    "{campo} no cubre las decisiones mínimas del bucle. Se esperaba «wait», «escalate» y al menos una de «maintain», «adjust» o «stop».",
  ),
  FEEDBACK_CAPABILITY_OUTSIDE_AGENT: (p) => [
    "La capacidad {ref} del bucle no la declara el agente. Se esperaba una capacidad que el agente declare en «capabilities».",
    { ...params(p), ref: p.ref ?? p.campo },
  ],
  ADJUST_REQUIRES_HUMAN_APPROVAL: t(
    "{campo} permite ajustar o detener sin aprobación humana.{recibido} Se esperaba «true» cuando el bucle permite «adjust» o «stop» y la adaptación está apagada.",
  ),
  FEEDBACK_LOOP_REQUIRED: t("{campo} no trae ningún bucle. Se esperaba al menos un bucle."),
  DUPLICATE_ID: (p) => [
    p.valor === null
      ? "{campo} repite un identificador que ya existe. Se esperaba identificadores distintos."
      : "{campo} repite un identificador que ya existe: {valor}. Se esperaba identificadores distintos.",
    { ...params(p), valor: p.valor ?? "" },
  ],
  INVALID_CAPABILITY: t(
    "{campo} no es un valor permitido para una capacidad.{recibido} Se esperaba {permitidos}.",
    "uno de los valores que define el contrato",
  ),
  INVALID_PRINCIPAL: t(
    "{campo} no es un principal conocido.{recibido} Se esperaba «anonymous», «customer», «human» o «service».",
  ),
  UNSAFE_PUBLIC_CAPABILITY: (p) => [
    (p.valorEsListaVacia
      ? "{campo} no trae ningún principal, así que nadie podría usar la capacidad."
      : "{campo} abre a «anonymous» una capacidad con «data_class: private».") +
      " Se esperaba al menos un principal y, si «data_class» es «private», ninguno «anonymous».",
    params(p),
  ],
  INVALID_INPUT_SCHEMA: t(`{campo} no es un esquema de entrada válido.{recibido} Se esperaba ${CLOSED_SCHEMA}.`),
  UNSUPPORTED_INPUT_TYPE: t(
    "{campo} no es un tipo de entrada permitido.{recibido} Se esperaba «string», «boolean» o «integer».",
  ),
  INVALID_BOUND: t("{campo} no es un número finito.{recibido} Se esperaba un número finito."),
  INVALID_POLICY: t("{campo} no cumple la política.{recibido} Se esperaba {permitidos}.", "un número entero de 1 a 50"),
  INVALID_WORKFLOW_LIMIT: (p) => [
    p.min === null || p.max === null
      ? "{campo} no está dentro del límite del workflow.{recibido} Se esperaba un número entero dentro del rango del contrato."
      : "{campo} no está dentro del límite del workflow.{recibido} Se esperaba un número entero seguro entre {min} y {max}.",
    params(p),
  ],
  INVALID_RECORD_SCHEMA: t(`{campo} no es un esquema de worker válido.{recibido} Se esperaba ${CLOSED_SCHEMA}.`),
  UNSUPPORTED_PUBLICATION_CONTRACT: t(
    "{campo} no es un destino de publicación permitido.{recibido} Se esperaba {permitidos}.",
    "«postgresql», «project_result_store» y «true»",
  ),
  UNSUPPORTED_WORKFLOW_SCHEMA: t(
    "{campo} no es un esquema de workflow que Savrun conozca.{recibido} Se esperaba «pelmora.workflow/v1».",
  ),
  INVALID_WORKERS: t("{campo} no declara workers válidos. Se esperaba al menos un worker, con ids distintos."),
  QA_CHECKS_REQUIRED: t("{campo} no trae ningún check. Se esperaba al menos un check."),
  QA_MUST_BE_INDEPENDENT: t(
    "{campo} no es independiente del director ni de los workers. Se esperaba un agente de QA que no sea el director ni uno de los workers.",
  ),
  DIRECTOR_CANNOT_BE_WORKER: t(
    "{campo} es el mismo agente que el director. Se esperaba un agente distinto del director.",
  ),
  UNSUPPORTED_DELEGATION_DEPTH: t(
    "{campo} no es una profundidad de delegación permitida.{recibido} Se esperaba «1».",
  ),
  INVALID_EVAL_THRESHOLD: t(
    "{campo} no es un umbral de evaluación válido.{recibido} Se esperaba un número entre 0 y 1.",
  ),
  UNRESOLVED_WORKFLOW_AGENT: t(
    "El agente {ref} del workflow no está declarado en el proyecto. Se esperaba un agente de la lista «agents» de project.json.",
  ),
  WORKFLOW_AUDIENCE_MISMATCH: t(
    "{campo} tiene una audiencia distinta a la del director. Se esperaba la misma audiencia que el director.",
  ),
  DELEGATION_ESCALATION: t(
    "El workflow le da al worker la capacidad {ref}, pero el agente del worker o el director no la declaran. Se esperaba una capacidad que declaren tanto el agente del worker como el director.",
  ),
  INVALID_BUNDLE: t(
    "El conjunto de archivos no es un objeto. Se esperaba un objeto que asigne cada ruta a su texto.",
  ),
  MISSING_SOURCE: (p) => [
    p.archivoFaltante === null
      ? "Falta el archivo referenciado en el conjunto. Se esperaba que el conjunto traiga ese archivo."
      : "Falta el archivo «{archivoFaltante}» en el conjunto. Se esperaba que el conjunto traiga ese archivo.",
    { ...params(p), archivoFaltante: p.archivoFaltante ?? "" },
  ],
  INVALID_SOURCE: (p) => [
    p.campoPresente
      ? "El contenido de {campo} no es texto. Se esperaba el texto del archivo."
      : "El contenido de este archivo no es texto. Se esperaba el texto del archivo.",
    params(p),
  ],
  SOURCE_TOO_LARGE: t(
    "El archivo pesa más de 1 MiB. Se esperaba un archivo de hasta 1 MiB (1 048 576 bytes en UTF-8).",
  ),
  INVALID_SKILL: t(
    "La skill no empieza con su encabezado. Se esperaba al inicio «---», «name: <slug>», «description: <texto de hasta 1024 caracteres>» y «---», cada uno en su línea.",
  ),
  MISSING_POLICY: t(
    "La política {ref} del agente no está declarada. Se esperaba una política de «shared.policies».",
  ),
  UNRESOLVED_CAPABILITY: t(
    "La capacidad {ref} del agente no existe o su política no la permite. Se esperaba una capacidad declarada en «shared.capabilities» y permitida por la política del agente.",
  ),
  UNSAFE_INTERNAL_PROFILE: t(
    "La capacidad {ref} está abierta a «anonymous» y un agente interno la usa. Se esperaba que un agente «internal» no use capacidades abiertas a «anonymous».",
  ),
  UNRESOLVED_SKILL: t(
    "La skill {ref} del agente no está declarada. Se esperaba una skill declarada en «shared.skills».",
  ),
  INVALID_CADENCE_AUTHORITY: t(
    "La capacidad {ref} de la cadencia no sirve para activarla. Se esperaba una capacidad del agente con el principal «service».",
  ),
  CADENCE_ACTIVATION_REQUIRES_DEPLOYMENT: t(
    "{campo} activa una cadencia desde el contrato.{recibido} Se esperaba «false»: una cadencia se activa al desplegar.",
  ),
  ADAPTATION_ACTIVATION_REQUIRES_DEPLOYMENT: t(
    "{campo} activa la adaptación desde el contrato.{recibido} Se esperaba «false»: la adaptación se activa al desplegar.",
  ),
  UNRESOLVED_POLICY_CAPABILITY: t(
    "La política permite la capacidad {ref}, que no está declarada. Se esperaba una capacidad de «shared.capabilities».",
  ),
  WORKFLOW_NOT_FOUND: t("El proyecto no tiene el workflow {ref}. Se esperaba el id de un workflow del proyecto."),
  UNDECLARED_WORKER: t(
    "La tarea usa el worker {ref}, que el workflow no declara. Se esperaba un worker del workflow.",
  ),
  INVALID_INPUT: (p) => [
    "{campo} no cumple el esquema de entrada del worker.{recibido} Se esperaba {esperado}.",
    {
      ...params(p),
      esperado:
        p.permitidos !== null
          ? `un valor de tipo ${p.permitidos}`
          : p.min !== null && p.max !== null
            ? `un número entre ${p.min} y ${p.max}`
            : p.max === null
              ? "un valor del tipo, largo y rango que define el esquema del worker"
              : `un texto de hasta ${p.max} caracteres`,
    },
  ],
  INVALID_TASKS: t("{campo} no es una lista de tareas válida. Se esperaba al menos una tarea, con ids distintos."),
  CYCLIC_TASK_DEPENDENCY: (p) => [
    "La dependencia {ref} cierra un ciclo entre tareas. Se esperaba dependencias sin ciclos.",
    { ...params(p), ref: p.ref ?? p.campo },
  ],
  UNKNOWN_TASK_DEPENDENCY: t(
    "La tarea depende de {ref}, que no es una tarea del plan. Se esperaba el id de otra tarea del plan.",
  ),
  DEPENDENCY_AUTHORITY_MISMATCH: t(
    "La tarea {ref} tiene capacidades que quien depende de ella no tiene. Se esperaba que el productor no tenga capacidades que el consumidor no tiene.",
  ),
  INVALID_JSON: t("El archivo no es un JSON válido. Se esperaba JSON válido."),
  DIGEST_UNAVAILABLE: t(
    "Este entorno no ofrece «crypto.subtle» y no se pudo calcular el digest. Se esperaba un entorno con «crypto.subtle» (contexto seguro).",
  ),
  UNEXPECTED_ERROR: t(
    "La validación falló por un motivo que no estaba previsto. Reporta este caso a quien mantiene Savrun.",
  ),
} satisfies Record<string, Entry>;

export type ContractCode = keyof typeof CONTRACT_MESSAGES;
