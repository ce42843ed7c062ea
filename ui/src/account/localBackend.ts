/**
 * The local backend as its panel sees it: the status record, the set-up's
 * five steps as the "local-sb" events move them, the explanation of a
 * failed step and the accounts of the local backend (the panel's buttons
 * call the door).
 */
import type { LocalSbEvent } from "../ipc/readers/account";

export { readLocalSbEvent, type LocalSbEvent, type LocalSbStatus, type LocalUser } from "../ipc/readers/account";

export type StepId = "install" | "engine" | "supabase" | "credentials" | "schema";
export type StepStatus = "pending" | "running" | "done" | "error" | "waiting";

export const STEPS: ReadonlyArray<{ id: StepId; label: string }> = [
  { id: "install", label: "Docker instalado" },
  { id: "engine", label: "Docker iniciado" },
  { id: "supabase", label: "Supabase descargado" },
  { id: "credentials", label: "Credenciales configuradas" },
  { id: "schema", label: "Esquema aplicado" },
];

export const STATUS_LABELS: Record<StepStatus, string> = {
  pending: "Pendiente",
  running: "En curso",
  done: "Listo",
  error: "Error",
  waiting: "Esperando",
};

export interface StepState {
  status: StepStatus;
  detail: string;
  pct: number | null;
}

export type Steps = Record<StepId, StepState>;

export const pendingSteps = (): Steps => ({
  install: { status: "pending", detail: "", pct: null },
  engine: { status: "pending", detail: "", pct: null },
  supabase: { status: "pending", detail: "", pct: null },
  credentials: { status: "pending", detail: "", pct: null },
  schema: { status: "pending", detail: "", pct: null },
});

const isStep = (step: string): step is StepId => STEPS.some((s) => s.id === step);
const isStepStatus = (status: string): status is StepStatus => status in STATUS_LABELS;

/** The steps after an event of one of them; other events leave them as they are. */
export function applyStepEvent(steps: Steps, event: LocalSbEvent): Steps {
  if (!isStep(event.step) || !isStepStatus(event.status)) return steps;
  return { ...steps, [event.step]: { status: event.status, detail: event.detail, pct: event.pct } };
}

export const anyStepShown = (steps: Steps) => STEPS.some((s) => steps[s.id].status !== "pending");

/** "Paso n de 5", or where the set-up stopped when a step failed. */
export function progressLine(steps: Steps, failed: boolean): string {
  if (failed) {
    const at = STEPS.findIndex((s) => steps[s.id].status === "error");
    return `Se detuvo en el paso ${Math.max(1, at + 1)} de 5`;
  }
  const next = STEPS.findIndex((s) => steps[s.id].status !== "done");
  return `Paso ${next < 0 ? 5 : next + 1} de 5`;
}

export interface Explanation {
  title: string;
  cause: string;
  fix: string;
}

const has = (text: string, words: string[]) => words.some((w) => text.includes(w));

/**
 * What a failed step means for the user, chosen from its decoded message. On
 * Linux Docker is Docker Engine (a system service) or Docker Desktop for
 * Linux, so its advice names both.
 */
export function explainFailure(step: string, message: string, linux = false): Explanation {
  const m = message.toLowerCase();
  if (has(m, ["visible fuera", "fuera de este equipo"]))
    return {
      title: "Supabase quedó visible desde tu red",
      cause: "Por seguridad Savrun solo deja el Supabase local abierto en este equipo, y lo detuvo al comprobar que no era así.",
      fix: "Reintenta; si vuelve a pasar, avisa al equipo de Savrun (no uses ese Supabase).",
    };
  if (has(m, ["virtualiz", "wsl", "hyper-v", "vt-x", "svm"]))
    return {
      title: "La virtualización está apagada",
      cause:
        "Docker no pudo arrancar porque tu equipo tiene la virtualización desactivada. Es común en equipos de oficina o recién comprados.",
      fix: "Actívala en la configuración de arranque de tu equipo (suele llamarse «Intel VT-x» o «SVM») y vuelve a intentar.",
    };
  if (has(m, ["no space", "espacio", "disk full", "disco"]))
    return {
      title: "No hay espacio suficiente",
      cause: "Supabase necesita unos 4 GB libres para descargarse y no hay lugar.",
      fix: "Libera espacio en tu disco y reintenta; lo ya descargado no se pierde.",
    };
  if (has(m, ["already allocated", "address already in use", "only one usage", "puerto", "port is"]))
    return {
      title: "Un puerto está ocupado",
      cause:
        "Otra aplicación del equipo ya usa uno de los puertos de Supabase, por ejemplo otra base de datos o un Supabase anterior.",
      fix: "Cierra esa aplicación y reintenta este paso.",
    };
  if (step === "engine" && has(m, ["versión", "se necesita la"]))
    return {
      title: "Tu Docker es muy antiguo",
      cause: message,
      fix: linux
        ? "Actualiza Docker (Docker Engine con los paquetes de tu sistema, Docker Desktop desde su menú) y reintenta."
        : "Actualiza Docker Desktop desde su menú o descargándolo de nuevo y reintenta.",
    };
  if (linux && step === "engine" && has(m, ["no respondi", "no terminó de iniciar", "no está instalado"]))
    return {
      title: "Docker no arrancó",
      cause: "Docker no responde: su servicio no está en marcha, o tu usuario no tiene permiso para usarlo.",
      fix: "Arráncalo (Docker Engine: «sudo systemctl start docker»; Docker Desktop: ábrelo y acepta sus términos), revisa que tu usuario pueda usarlo y vuelve a intentar.",
    };
  if (step === "engine" && has(m, ["no respondi", "no terminó de iniciar", "no está instalado"]))
    return {
      title: "Docker no arrancó",
      cause:
        "Docker Desktop no terminó de iniciar. Puede estar esperando que aceptes sus términos, o tener la virtualización apagada.",
      fix: "Ábrelo, acepta lo que te pida y vuelve a intentar; si no arranca, revisa que la virtualización esté activada.",
    };
  // A download that arrived but is not the published file: no connection
  // is at fault, and nothing of it is kept.
  if (has(m, ["suma de verificación", "está dañada", "no trae los ejecutables", "más grande de lo esperado"]))
    return {
      title: "La descarga no es la esperada",
      cause: message,
      fix: "Savrun la descartó sin instalar nada. Reintenta este paso; si vuelve a pasar, avisa al equipo de Savrun.",
    };
  // The vendor's tool is downloaded whole each time: nothing resumes.
  if (has(m, ["no se pudo descargar la cli", "se cortó la descarga"]))
    return {
      title: "No se pudo descargar la herramienta de Supabase",
      cause: "La descarga de la herramienta de Supabase no llegó completa. Puede ser tu conexión, una VPN o un firewall.",
      fix: "Revisa tu internet y reintenta este paso; la descarga empieza de nuevo.",
    };
  if (
    has(m, ["internet", "descargar", "descarga", "se cortó", "timeout", "tiempo", "dial tcp", "no such host", "tls", "network", "conexión"])
  )
    return {
      title: "Sin conexión a internet",
      cause: "No se pudieron descargar los archivos de Supabase. Puede ser tu conexión, una VPN o un firewall.",
      fix: "Revisa tu internet y reintenta; la descarga continúa donde se quedó.",
    };
  return {
    title: "Algo falló en este paso",
    cause: [...message].slice(0, 400).join(""),
    fix: "Reintenta este paso; si vuelve a fallar, abre «Ver detalles» y compártelos con el equipo.",
  };
}

/** Characters as the password form counts them (code points). */
export const passwordFits = (password: string) => {
  const n = [...password].length;
  return n >= 8 && n <= 72;
};

export interface DockerGuide {
  title: string;
  /** The text of the button that opens the status's install page. */
  button: string;
  steps: string[];
  requirements: string;
}

const LICENSE_DOMAIN = "docker.com";

export type GuideSystem = "windows" | "macos" | "linux";

export const DOCKER_GUIDES: Record<GuideSystem, DockerGuide> = {
  windows: {
    title: "Docker Desktop en Windows",
    button: "Instalar Docker Desktop",
    steps: [
      "Pulsa «Instalar Docker Desktop»: se abre la página oficial con el instalador para Windows.",
      "Ábrelo y deja marcada la opción de usar WSL 2 (la recomendada).",
      "Windows te pedirá permiso de administrador: acéptalo.",
      "Si el instalador pide reiniciar, reinicia el equipo; al volver, abre Savrun y continúa aquí.",
      "Abre Docker Desktop, acepta sus términos y espera a que abajo a la izquierda diga que el motor está en ejecución.",
      "Vuelve a Savrun y pulsa «Ya lo hice, continuar».",
    ],
    requirements: `Necesitas Windows 10 u 11 de 64 bits con la virtualización activada (casi siempre lo está) y unos 4 GB de disco libre. Docker Desktop es gratis para uso personal y empresas pequeñas; revisa su licencia en ${LICENSE_DOMAIN}.`,
  },
  macos: {
    title: "Docker Desktop en macOS",
    button: "Instalar Docker Desktop",
    steps: [
      "Pulsa «Instalar Docker Desktop»: se abre la página oficial; baja el .dmg para tu chip (Apple o Intel).",
      "Ábrelo y arrastra Docker a la carpeta Aplicaciones.",
      "Abre Docker desde Aplicaciones; macOS pedirá tu contraseña para instalar sus componentes.",
      "Acepta sus términos y espera a que el icono de la ballena en la barra de menús deje de animarse.",
      "Vuelve a Savrun y pulsa «Ya lo hice, continuar».",
    ],
    requirements: `Elige la versión para tu equipo (chip de Apple o Intel). Necesitas unos 4 GB de disco libre. Docker Desktop es gratis para uso personal y empresas pequeñas; revisa su licencia en ${LICENSE_DOMAIN}.`,
  },
  // The status's install page on Linux is Docker Engine's, which lists each
  // distribution's packages and links Docker Desktop for Linux.
  linux: {
    title: "Docker en Linux",
    button: "Instalar Docker Engine",
    steps: [
      "Pulsa «Instalar Docker Engine»: se abre la página oficial con los pasos para tu distribución (en Debian y Ubuntu, con apt).",
      "Arráncalo y déjalo encendido con «sudo systemctl enable --now docker».",
      "Para usarlo sin sudo, agrega tu usuario al grupo docker («sudo usermod -aG docker $USER») y vuelve a entrar en tu sesión. Con Docker sin root, Savrun usa el que indique DOCKER_HOST.",
      "Vuelve a Savrun y pulsa «Ya lo hice, continuar».",
    ],
    requirements: "Necesitas Linux de 64 bits y unos 4 GB de disco libre. Docker Desktop para Linux también sirve.",
  },
};

/** What saving the local backend as the one to use says: it takes effect on the next start. */
export const SAVED_LOCAL = "Guardado. Reinicia Savrun para empezar a usar tu Supabase local.";
