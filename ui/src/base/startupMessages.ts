/**
 * The start gate's texts, a section of the message catalog (messages.ts) in
 * a module of their own: the first screen draws one of them before the
 * catalog has loaded.
 */
export const startupMessages = {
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
  preparandoEntorno: "Preparando tu entorno",
  equipoListo: "Tu equipo está listo",
  usaMientras: "Puedes usar Savrun mientras terminamos",
};
