/**
 * The naming rule's check: a file or folder we name is English. Only names
 * the wire fixes keep their Spanish: the voice subsystem's folder `src/voz`
 * and the built-in templates' folder, whose "../plantillas/{id}/dornell/…"
 * keys the teams feature reads (the template ids under it are data).
 */
export const NAMED_ELSEWHERE = ["ui/src/teams/plantillas"];

/** The Spanish domain words a name could slip in, with their plurals; "voz" is the fixed subsystem name. */
const SPANISH = new Set(
  [
    "junta", "equipo", "corrida", "anfitrion", "plantilla", "pendiente", "motor", "resumen", "borrador",
    "propuesta", "hilo", "guardado", "archivo", "incluida", "configuracion", "contrato", "informe", "exportar",
    "importar", "formato", "tipos", "huella", "lanzamiento", "activacion", "mensaje", "tarjeta",
    "dialogo", "pantalla", "aviso", "agrupar", "insignia", "entrega", "estado", "sesion", "transcripcion",
    "vista", "lista", "paneles", "destino", "memoria", "datos", "organizacion", "modelo", "voces", "paso",
    "carpeta", "proyecto", "usuario", "cuota", "ajuste", "fallo", "pedido", "servicio", "pieza", "pruebas", "prueba", "ayuda", "cuenta", "ventana", "barra", "boton", "tabla", "fila", "habilidad", "agente", "tarea", "reunion", "grabacion", "descarga", "arranque", "inicio", "salida",
    "versiones", "entrada", "cierre", "revisor", "probador", "programador", "arquitecto", "lider", "seguridad",
  ].flatMap((word) => [word, `${word}s`, `${word}es`]),
);

/** The Spanish words of a file name, split at case changes, digits and `._-`. */
export function spanishWordsIn(name: string): string[] {
  const words = name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .split(/[^a-z]+/)
    .filter(Boolean);
  return words.filter((word) => SPANISH.has(word));
}
