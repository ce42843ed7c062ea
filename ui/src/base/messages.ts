import { commonMessages } from "./commonMessages";
import { errores } from "./errorMessages";
import { nav, skills } from "./skillsMessages";
import { startupMessages } from "./startupMessages";
import { avisosEquipo, agentTab, teamLaunch, promptsTeam } from "./teamMessages";
import { planEquipo } from "./teamPlanMessages";

/**
 * The Spanish message catalog, read by dotted keys (see i18n.ts). A leaf is a
 * text or a plural pair {uno, otros}; texts may hold "{name}" placeholders.
 */
export type PluralPair = { uno: string; otros: string };
export type MessageNode = string | PluralPair | { [key: string]: MessageNode };

export const messages: { [section: string]: MessageNode } = {
  common: commonMessages,
  conteos: {
    agentes: { uno: "{count} agente", otros: "{count} agentes" },
    archivos: { uno: "{count} archivo", otros: "{count} archivos" },
    flujos: { uno: "{count} flujo", otros: "{count} flujos" },
    miembros: { uno: "{count} miembro", otros: "{count} miembros" },
    veces: { uno: "{count} vez", otros: "{count} veces" },
  },
  cambios: {
    titulo: "Cambios de este hilo",
    tituloCargados: "Cambios (mensajes cargados)",
    archivos: { uno: "{count} archivo", otros: "{count} archivos" },
    yMas: "y {count} más",
    nuevo: "nuevo",
    borrado: "borrado",
    movido: "movido",
    cambiado: "cambiado",
    resumen: "{agregadas} y {quitadas}",
    agregadas: { uno: "{count} línea agregada", otros: "{count} líneas agregadas" },
    quitadas: { uno: "{count} línea quitada", otros: "{count} líneas quitadas" },
    guardado: "en git",
    guardadoAyuda: "Sin cambios pendientes: este archivo ya está guardado en un commit.",
    binario: "binario",
    grande: "grande",
    verDiff: "Ver diff",
    verDiffDe: "Ver el diff de {archivo}",
    diffTitulo: "Diff de {archivo}",
    diffDescripcion: "Lo que cambió contra el último commit de la rama actual.",
    diffDescripcionHilo: "Ya está guardado en git: lo que cambió en este hilo desde el commit en que empezó.",
    diffEtiqueta: "Líneas del diff de {archivo}",
    calculando: "Calculando el diff…",
    errorDiff: "No se pudo calcular el diff: {motivo}",
    archivoGrande: "El archivo es demasiado grande para compararlo (más de 2 MiB).",
    archivoBinario: "Es un archivo binario: no se muestra su diff.",
    sinCambiosPendientes: "Sin cambios pendientes: este archivo ya está guardado en un commit o quedó igual que antes.",
    archivoFaltante: "El archivo ya no existe ni está en git.",
    sinTexto: "No hay líneas que mostrar.",
    filasRecortadas: "Se muestran las primeras {count} líneas.",
    diffRecortado: "El diff era más largo: se muestran solo sus primeros 256 KiB.",
  },
  chat: {
    propuestaGuardada: "Propuesta guardada: {titulo}",
    propuestaGuardadaAyuda: "Se guardó en Propuestas: apruébala o descártala desde ahí.",
    verPropuesta: "Ver propuesta",
    interrumpido: "interrumpido",
    motivoCorte: "Respuesta cortada: {motivo}",
    trabajando: "trabajando",
    relevoAutomatico: "Relevo automático de {de} a {a}",
    relevoConfirmado: "Relevo de {de} a {a}, confirmado por ti",
    seTransfirio: "Se transfirió: {transferido}",
  },
  startup: startupMessages,
  skills,
  nav,
  promptsEquipo: promptsTeam,
  lanzamientoEquipo: teamLaunch,
  avisosEquipo,
  fichaAgente: agentTab,
  planEquipo,
  errores,
};
