import ts from "typescript";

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

/**
 * Exported identifiers fixed by name, which keep their Spanish: each is named
 * in backticks where the feature is defined (`PantallaEquipos`, `SesionJunta`,
 * `validarContrato` …). Everything else a module exports is English.
 */
const FIXED_IDENTIFIERS = new Set([
  "AvisoPendientes", "AvisoPrompts", "BannerJunta", "BloquePlantillas", "ContratoGuardado", "DestinoJira",
  "DetalleEquipo", "DialogoEquipo", "DialogoExportar", "EditorMotores", "EstadoVersion", "FalloContrato",
  "InformeDeFallo", "ListaErrores", "ListaPendientes", "MotoresPedido", "PantallaEquipos", "PedidoEquipo",
  "PendienteJunta", "PlantillaCargada", "ProyectoValidado", "ServiciosEquipo", "ServiciosPlan", "SesionJunta",
  "TarjetaAgente", "TarjetaDirector", "TarjetaPendiente", "TarjetaPlantilla",
  "ajustarPermisosPaso", "armarInforme", "avisoSinMotores", "avisosEquipo", "buscarEnCuenta", "cambiarMotor",
  "configsDePlantilla", "conserveJuntaAudio", "cuotaParaConfig", "editaArchivos", "ejecutarPlanEquipo",
  "elegirMotor", "enviarTarjeta", "estadoDeMotor", "estadoDelPlan", "filaDeHerramienta", "fraseDeMotor",
  "hiloJunta", "idDeEquipoValido", "importarCarpeta", "insigniasJuntas", "instalarPlantilla",
  "isJuntasTableMissing", "lanzamientoWorker", "lectorDeVersiones", "leerBloquePendientes", "leerTarjetaPlan",
  "listaConY", "listaOVacia", "medirContrato", "motoresDelPedido", "motoresLocales", "nombreDeEquipoValido",
  "opcionesDeModelo", "ordenarVersiones", "origenDePlantilla", "panelDeVersiones", "pedidoDirector",
  "pendientesDeTabla", "pendientesDeVersion", "pendientesDelContrato", "permisosDelMotor", "planEquipo",
  "planearPedidoEquipo", "promptDelAgente", "proyectoExportable", "resumenDeHerramientas", "revisarFormato",
  "suscribirGuardados", "terminalDePlantilla", "textoDePendiente", "tituloJunta", "validarContrato",
  "validarDestino", "validarPendientes", "validarSalida", "versionesDelEquipo", "versionesGuardando",
  "vistaDeLanzamiento",
]);

/** The names a module exports: its declarations marked `export` and the names of its `export { … }` lists. */
export function exportedNames(text: string): string[] {
  const file = ts.createSourceFile("module.tsx", text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  const names: string[] = [];
  for (const statement of file.statements) {
    if (ts.isExportDeclaration(statement) && statement.exportClause && ts.isNamedExports(statement.exportClause)) {
      for (const element of statement.exportClause.elements) names.push(element.name.text);
      continue;
    }
    const exported = ts.canHaveModifiers(statement) && (ts.getModifiers(statement) ?? []).some((m) => m.kind === ts.SyntaxKind.ExportKeyword);
    if (!exported) continue;
    if (ts.isVariableStatement(statement)) {
      for (const d of statement.declarationList.declarations) if (ts.isIdentifier(d.name)) names.push(d.name.text);
    } else if ((ts.isFunctionDeclaration(statement) || ts.isClassDeclaration(statement) || ts.isInterfaceDeclaration(statement) ||
      ts.isTypeAliasDeclaration(statement) || ts.isEnumDeclaration(statement)) && statement.name) {
      names.push(statement.name.text);
    }
  }
  return names;
}

/** "path: name" for each exported identifier holding a Spanish word that is not fixed by name. */
export function spanishExports(files: ReadonlyArray<{ path: string; text: string }>): string[] {
  return files.flatMap(({ path, text }) =>
    exportedNames(text)
      .filter((name) => !FIXED_IDENTIFIERS.has(name) && spanishWordsIn(name).length > 0)
      .map((name) => `${path}: ${name}`),
  );
}
