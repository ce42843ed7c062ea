/** The texts of agent teams' prompts and stored contracts, as the catalog's section "promptsEquipo". */
export const promptsTeam = {
  bytes: "{n} bytes",
  kilobytes: "{n} KB",
  rechazoFalta: "no hay {ruta}.",
  rechazoVacio: "{ruta} está vacío.",
  rechazoNulo: "su prompt.md tiene un carácter nulo.",
  rechazoGrande: "{ruta} mide {tamano}; el tope es {tope}.",
  contratoGrande:
    "Con sus prompts, el contrato mide {tamano} y el tope es {tope}. Recorta los prompts más largos e importa la carpeta otra vez.",
};

/** The texts of a team's activation checks and of an agent's launch view, as the catalog's section "lanzamientoEquipo". */
export const teamLaunch = {
  contratoIlegible: "No se pudo leer el contrato de esta versión",
  pendienteSinPrompt: "no tiene prompt",
  pendienteFaltaSkill: "le falta la skill {skill}",
  pendienteFaltanSkills: "le faltan las skills {skills}",
  sinMotoresUno: "Falta el motor de 1 agente de la plantilla: abre Motores y guarda, o vuelve a usar la plantilla.",
  sinMotoresVarios:
    "Faltan los motores de {cantidad} agentes de la plantilla: abre Motores y guarda, o vuelve a usar la plantilla.",
  nombreLeer: "Leer archivos del proyecto",
  nombreEditar: "Editar archivos del proyecto",
  nombreTerminal: "Terminal en el proyecto",
  nombreTerminalRed: "Terminal con red y SSH",
  fraseLeer: "leer archivos",
  fraseEditar: "editar archivos",
  fraseTerminal: "usar la terminal en el proyecto",
  fraseTerminalRed: "usar la terminal con red y SSH",
  origen: "Viene de {origenes}.",
  razonSinContrato: "No la tiene en su contrato.",
  razonPolitica: "La declara «{capacidad}», pero su política «{politica}» no la permite.",
  razonAprobacion: "«{capacidad}» pide aprobación humana, y ningún motor deja pausar a medio trabajo para aprobarla.",
  razonConfiguracion: "Su configuración en Motores la deja en «{nivel}».",
  razonCodexRed: "Codex no puede dar red sin dar también escritura, y este agente no edita archivos.",
  razonAntigravityTerminal:
    "Antigravity no puede dar terminal sin aprobar también las ediciones, y este agente no edita archivos.",
  razonOllama: "Ollama no tiene herramientas en Savrun.",
  razonConector: "Conector: llega después. Por ahora queda negado.",
  razonClaudeEscritura: "Claude no puede dar terminal sin dar también escritura, y este agente no edita archivos.",
  razonClaudeLectura: "Claude no puede dar terminal sin dar también lectura, y este agente no lee archivos.",
  avisoConfiguracionMayor:
    "Su configuración en Motores pide «{pedido}», pero el contrato solo permite «{contrato}»: recibe «{contrato}».",
  avisoLecturaSiempre: "{motor} lee el proyecto siempre: no se le puede quitar la lectura.",
  avisoClaudePermisos:
    "Claude también aplica las reglas permissions.allow de tu perfil y aprueba solo los comandos de solo lectura: pueden correr comandos que no están en Comandos permitidos.",
  avisoCodexRed: "Con red y SSH, Codex corre sin sandbox: la lista de comandos le llega solo como indicación.",
  avisoAntigravityComandos:
    "Antigravity aprueba cualquier comando: la lista y el límite de red le llegan como indicación. Su sandbox no corta la red.",
  avisoEfectoLectura: "«{capacidad}» declara «{handler}» con efecto de lectura: se trata con el permiso más bajo.",
  avisoCodexLeer: "Codex usa su terminal para leer el proyecto, en sandbox de solo lectura: no se le puede quitar.",
  avisoCodexLeerEditar:
    "Codex usa su terminal para leer y editar el proyecto, en su sandbox sin red: no se le puede quitar.",
  avisoCodexLeerEditarWindows:
    "Codex usa su terminal para leer y editar el proyecto, en su sandbox: no se le puede quitar. En Windows ese sandbox no corta la red.",
  avisoEfectoEscritura: "«{capacidad}» declara «archivos-leer» con efecto de escritura: se trata como lectura.",
  avisoClaudeSandbox: "Claude no corre en sandbox: los comandos de la lista pueden usar la red.",
  avisoSkillsRecortadas:
    "{motor} recibe las skills dentro de sus instrucciones y solo caben 20 000 caracteres: lo que pase de ahí se recorta.",
  avisoAntigravityConfiguracion:
    "Antigravity carga los servidores MCP, los hooks y las skills de su propia configuración y Savrun no los puede apagar por ejecución: revisa en agy mcp, en agy plugin, en los hooks.json y en las skills de su configuración y del proyecto que no tenga ninguno que este agente no deba usar. También carga como instrucciones los GEMINI.md, los AGENTS.md y las reglas de su configuración y del proyecto, y Savrun tampoco los puede apagar: revisa que no digan nada que este agente no deba seguir.",
  avisoCodexSkillsPorNombre:
    "Si sus instrucciones nombran una skill con $nombre, Codex la carga de ~/.agents/skills, de tu perfil o del proyecto aunque no sea de su versión. También carga como instrucciones el AGENTS.md o AGENTS.override.md de tu perfil de Codex, y Savrun no lo puede apagar: revisa que no diga nada que este agente no deba seguir.",
  sinMotorParaLanzar: "No hay motor para lanzarlo: {motivo}.",
  ollamaNecesitaModelo: "Ollama necesita un modelo: elígelo en Motores.",
  resumenOllama: "En Ollama trabaja solo con su prompt.",
  resumenPuede: "En {motor} puede {frases}.",
  resumenNada: "En {motor} no tiene herramientas permitidas.",
};

/** The texts of a team agent's card, as the catalog's section "fichaAgente". */
export const agentTab = {
  resumenTitulo: "Propósito {proposito} · audiencia {audiencia} · política {politica} · memoria {memoria} ({dias} d)",
  pastillaSinPrompt: "Sin prompt",
  pastillaFaltaSkill: { uno: "Falta {count} skill", otros: "Faltan {count} skills" },
  pastillaAvisos: { uno: "{count} aviso", otros: "{count} avisos" },
  verDetalle: "Ver detalle",
  ocultarDetalle: "Ocultar detalle",
  sinMotor: "Sin motor",
  motorQueVes: "Motor que ves",
  motorPrincipal: "{motor} (motor)",
  motorRespaldo: "{motor} (respaldo)",
  prompt: "Prompt",
  sinPromptAyuda:
    "Agrega {ruta} a la carpeta dornell/ e impórtala como versión nueva. Sin prompt, esta versión no se puede activar ni lanzar.",
  etiquetaPrompt: "{accion} prompt de {nombre}",
  verPromptCompleto: { uno: "Ver prompt completo · {lineas} línea", otros: "Ver prompt completo · {lineas} líneas" },
  contraerPrompt: "Contraer prompt",
  promptDe: "Prompt de {nombre}",
  herramientasEn: "Herramientas en {motor}",
  choquesProyecto: "Los choques se revisan contra tus skills, las de tus organizaciones y las del proyecto {proyecto}.",
};

/** The texts of a team version's pending items, as the catalog's section "avisosEquipo". */
export const avisosEquipo = {
  yMas: "y {mas} agentes más.",
  vigenteSinLanzar: "v{numero} está vigente, pero no se puede lanzar",
  noActivable: "No se puede activar v{numero}",
  textoVigente: "Se importó sin lo que necesita cada agente. Para lanzar el equipo, importa una versión nueva con lo que falta y actívala:",
  textoBorrador: "Para activarla, corrige la carpeta dornell/ e impórtala como versión nueva. Falta esto:",
  verEnAgentes: "Ver en Agentes",
  listaParaActivar: "✓ Lista para activar",
  noLanzar: "No se puede lanzar: {cuenta}.",
  noActivar: "No se puede activar: {cuenta}.",
  cuenta: { uno: "1 agente tiene pendientes", otros: "{count} agentes tienen pendientes" },
  verQueFalta: "Ver qué falta",
  verQueFaltaEn: "Ver qué falta en v{numero}",
  cadaUnoConPrompt: "Cada agente tiene su prompt.",
  sinPrompt: { uno: "1 de {total} agentes no tiene prompt.", otros: "{count} de {total} agentes no tienen prompt." },
  puedesGuardar: "Puedes guardar el borrador, pero no se podrá activar hasta que cada uno tenga el suyo:",
};
