/** The texts of a team's plan runs and of the plan card, as the catalog's section "planEquipo". */
export const planEquipo = {
  sinTarjeta: "La tarjeta de este plan ya no trae un plan que se pueda ejecutar. No se ejecutó nada.",
  sinEquipo: "El equipo de este hilo ya no existe: el plan no se ejecutó. Elige otro equipo para el hilo y pide el pedido de nuevo.",
  otroEquipo:
    "Este plan es del equipo «{equipo}», que ya no es el equipo del hilo: no se ejecutó. Pide el pedido de nuevo al equipo del hilo.",
  sinVigente: "«{equipo}» ya no tiene versión vigente: el plan no se ejecutó. Activa una versión en Equipos de agentes.",
  versionCambio:
    "La versión vigente de «{equipo}» cambió desde que se planeó (v{antes} → v{ahora}): el plan no se ejecutó, porque lo que aprobaste era para la versión anterior. Pide el pedido de nuevo.",
  contrato: "El contrato de v{version} no es válido ({donde}: {mensaje}): el plan no se ejecutó.",
  sinFlujo: "La versión vigente ya no tiene el flujo «{flujo}»: el plan no se ejecutó.",
  planInvalido: "El plan guardado ya no pasa la validación del flujo «{flujo}»: no se ejecutó. {donde}{mensaje}",
  pendientes: "v{version} está vigente, pero no se puede lanzar ({lista}): el plan no se ejecutó.",
  yaEmpezo:
    "Este plan ya se empezó a ejecutar: no se vuelve a ejecutar desde cero. Usa «Reintentar» o «Continuar» en su tarjeta.",
  sinPasos: "Este plan todavía no tiene pasos guardados: usa «Ejecutar plan».",
  pasosNoCoinciden: "Los pasos guardados no coinciden con el plan: no se ejecutó nada.",
  yaTermino: "Este plan ya terminó: no queda nada por ejecutar.",
  noArranca: "El plan de «{equipo}» no se ejecutó porque no puede arrancar completo:",
  problema: "- «{tarea}» (worker «{worker}»): {motivo}",
  problemaSinEdicion:
    "edita archivos y {motor}, el motor que le toca ahora, no puede editar. Espera a que su motor principal vuelva a estar disponible.",
  editaSinAjustes: "edita archivos y las ediciones están apagadas en Ajustes.",
  editaSinModo:
    "edita archivos y el modo de permisos del hilo es «{modo}». Cámbialo a «Aceptar ediciones» o «Automático» para ejecutarlo.",
  noSePudoArmar: "No se pudo armar lo que recibe el worker.",
  agenteFuera: "El agente de este worker ya no está en el contrato.",
  tituloPaso: "{tarea} → {worker}",
  razonPaso: "worker «{worker}» ({agente}) de «{equipo}» v{version}",
  toma: "El worker «{worker}» de «{equipo}» toma «{tarea}» en {motor} · v{version} · paso {numero} de {total}",
  tomaRespaldo: "«{tarea}» corre en {motor}, el respaldo de su agente, porque {porque}.",
  fallaMotor: "«{tarea}» no pudo correr en {motor} ({razon}).",
  relevo: "Lo toma {respaldo}, su respaldo.",
  sePaso:
    "El plan se detuvo en «{tarea}»: los pasos que siguen no se ejecutaron. Puedes reintentar este paso desde la tarjeta del plan.",
  sinMotor:
    "«{tarea}» (worker «{worker}») no corrió. {razon} El plan se detuvo aquí: puedes reintentar este paso desde la tarjeta del plan.",
  motorSinEdicion:
    "«{tarea}» (worker «{worker}») edita archivos y {motor}, el motor que le toca, no puede editar: no corrió. El plan se detuvo aquí; cuando su motor principal vuelva a estar disponible, reintenta este paso desde la tarjeta del plan.",
  detenido: "Detenido por ti · «{tarea}» queda en pausa. Puedes continuar el plan desde su tarjeta.",
  dependencia: "«{tarea}» depende de «{dep}», que no está hecha: el plan no puede seguir.",
  termino:
    "Plan terminado · «{equipo}» v{version} · {hechos} de {total} tareas hechas. Revisa los cambios del hilo antes de seguir.",
  sinSalida:
    "«{tarea}» no devolvió el JSON de salida del worker «{worker}»; su respuesta pasa como texto a las tareas que siguen.",
  salidaInvalida:
    "La respuesta de «{tarea}» no cumple el esquema de salida del worker «{worker}» ({donde}{mensaje}); pasa como texto a las tareas que siguen.",
  sinObjetivo: "(el plan se guardó sin el pedido original: guíate por tu tarea y el contexto)",
  sinRespuesta: "(el worker no escribió nada)",
  cola: { ejecutar: "Ejecutar el plan del equipo", reanudar: "Continuar el plan del equipo" },
  tarjeta: {
    ejecutar: "Ejecutar plan",
    reintentar: "Reintentar «{tarea}»",
    continuar: "Continuar plan",
    ayuda:
      "Nada corre hasta que lo ejecutes. Los workers corren uno por uno, cada uno con el motor, el prompt, las herramientas y las skills de su agente en v{version}; si uno falla, el plan se detiene ahí.",
    enCola: "En la cola: empieza cuando termine la ejecución actual.",
    progreso: "{hechos} de {total} hechas",
    terminado: "Plan terminado",
    fallo: "Se detuvo: falló «{tarea}»",
    detenido: "En pausa en «{tarea}»",
    enCurso: "Ejecutando",
  },
  estado: {
    pending: "Pendiente",
    running: "En curso",
    done: "Hecho",
    failed: "Falló",
    stopped: "En pausa",
    skipped: "Omitido",
  },
};
