import { errores } from "./errorMessages";

/**
 * The Spanish message catalog, read by dotted keys (see i18n.ts). A leaf is a
 * text or a plural pair {uno, otros}; texts may hold "{name}" placeholders.
 */
export type PluralPair = { uno: string; otros: string };
export type MessageNode = string | PluralPair | { [key: string]: MessageNode };

export const messages: { [section: string]: MessageNode } = {
  common: {
    aceptar: "Aceptar",
    agregar: "Agregar",
    aplicar: "Aplicar",
    aprobar: "Aprobar",
    cancelar: "Cancelar",
    cargando: "Cargando…",
    cargandoModelos: "Cargando modelos…",
    cerrar: "Cerrar",
    cerrarAviso: "Cerrar aviso",
    cerrarEsc: "Cerrar (Esc)",
    cerrarSesion: "Cerrar sesión",
    conectar: "Conectar",
    continuar: "Continuar",
    copiado: "Copiado",
    copiadoMarca: "Copiado ✓",
    copiadaMarca: "Copiada ✓",
    copiar: "Copiar",
    crear: "Crear",
    descartar: "Descartar",
    desconectar: "Desconectar",
    deshacer: "Deshacer",
    detener: "Detener",
    editar: "Editar",
    eliminar: "Eliminar",
    eliminando: "Eliminando…",
    entendido: "Entendido",
    guardando: "Guardando…",
    guardar: "Guardar",
    mostrar: "Mostrar",
    nombre: "Nombre",
    ocultar: "Ocultar",
    quitar: "Quitar",
    rechazar: "Rechazar",
    reintentar: "Reintentar",
    restaurar: "Restaurar",
    volver: "Volver",
  },
  conteos: {
    agentes: { uno: "{count} agente", otros: "{count} agentes" },
    archivos: { uno: "{count} archivo", otros: "{count} archivos" },
    flujos: { uno: "{count} flujo", otros: "{count} flujos" },
    miembros: { uno: "{count} miembro", otros: "{count} miembros" },
    veces: { uno: "{count} vez", otros: "{count} veces" },
  },
  startup: {
    abriendo: "Abriendo Savrun…",
    revisandoSesion: "Revisando tu sesión…",
    atencion: { uno: "1 necesita atención", otros: "{count} necesitan atención" },
    conexionLocalTitulo: "Tu Supabase local no responde",
    conexionLocalAyuda:
      "Está detenido o se borró. Usa «Cambiar» arriba para iniciarlo de nuevo o volver a la nube de Savrun.",
    conexionNubeTitulo: "No pudimos conectarnos",
    conexionNubeAyuda: "Revisa tu internet e intenta de nuevo. Tus proyectos y conversaciones siguen guardados.",
    baseTitulo: "Conecta la base de datos",
    baseAyuda: "Savrun guarda hilos, memoria y decisiones en Supabase para que cualquier agente pueda continuar.",
    baseFaltaLlave: "Falta la llave publicable de Supabase",
    primerUsoPreparar: "Preparar agentes",
    primerUsoPerfil: "Tu perfil",
    primerUsoListo: "Listo",
    seguirSegundoPlano: "Seguir en segundo plano",
    perfilPregunta: "¿Para qué vas a usar Savrun?",
    ahoraNo: "Ahora no",
    empezar: "Empezar",
    conectarDespues: "Conectar después",
  },
  errores,
};
