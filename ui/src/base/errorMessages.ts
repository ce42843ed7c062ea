/**
 * One Spanish sentence per native error code, filled with the named values
 * the native side attaches. An entry that is exactly "{motivo}" shows the
 * native message itself (used where the native text already says it best or
 * varies with the cause).
 */
export const errores: Record<string, string> = {
  // Account guard
  ACCOUNT_REQUIRED: "Inicia sesión para usar Savrun",
  IDENTITY_CHANGED: "La cuenta cambió; operación invalidada",
  ACCESS_DENIED: "{motivo}",

  // Profiles and stored files
  PROFILE_STORAGE_UNAVAILABLE: "{motivo}",
  PROFILE_BUSY: "Otra instancia está usando los perfiles; vuelve a intentar",
  PROFILE_INVALID_ID: "{motivo}",
  PROFILE_WRITE_FAILED: "{motivo}",

  // Antigravity's own profile of each account
  AGY_ACP_PROFILE_IDENTITY_INVALID: "Identidad inválida para el perfil de Antigravity",
  AGY_ACP_PROFILE_DELETE_FAILED: "No se pudo borrar el perfil de Antigravity de esta cuenta: {motivo}",

  // Agent usage and the Antigravity quota
  USAGE_UNSUPPORTED: "Este proveedor no tiene una consulta de cuota verificada en Savrun",
  USAGE_CLI_NOT_INSTALLED: "CLI no instalado",
  AGY_QUOTA_NO_SESSION: "Inicia sesión con Google para ver la cuota de Antigravity",
  AGY_QUOTA_SESSION_REJECTED: "Google rechazó la sesión de Antigravity: vuelve a conectarla",
  AGY_QUOTA_FAILED: "No se pudo leer la cuota de Antigravity: {motivo}",
  AGY_QUOTA_DENIED: "Google no entrega la cuota de Antigravity a esta aplicación con esta cuenta",
  AGY_QUOTA_EMPTY: "Antigravity no devolvió datos de cuota",

  // Antigravity owner on this machine
  AGY_OWNER_READ_FAILED: "No se pudo leer agy-dueno.json: {detalle}",
  AGY_OWNER_CORRUPT: "{motivo}",
  AGY_OWNER_UNCLAIMED: "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo",
  AGY_OWNER_REQUIRED: "Antigravity está conectado con otra cuenta de Savrun en este equipo",
  AGY_OWNER_CHANGED: "{motivo}",
  AGY_OWNER_RESTORE_FAILED: "{resultado} Además no se pudo restaurar el dueño anterior: {motivo}",
  AGY_EXTERNAL_PROCESSES:
    "Antigravity sigue abierto en este equipo ({proceso}, PID {pid}). Ciérralo por completo (la app de Antigravity y cualquier terminal con agy) y reintenta; Savrun no cierra procesos ajenos",

  // Credential store and secret index
  MCP_KEYRING_OPEN_FAILED: "{motivo}",
  MCP_KEYRING_READ_FAILED: "{motivo}",
  MCP_KEYRING_WRITE_FAILED: "{motivo}",
  MCP_KEYRING_DELETE_FAILED: "{motivo}",
  ACCOUNT_SECRET_INDEX_READ_FAILED: "No se pudo leer el índice de secretos de la cuenta: {motivo}",
  ACCOUNT_SECRET_INDEX_WRITE_FAILED: "No se pudo guardar el índice de secretos de la cuenta: {motivo}",

  // Agents' own keys and settings
  AGENTS_API_KEY_INVALID: "La API key no es válida: pégala completa, sin espacios ni saltos de línea",
  AGENTS_API_KEY_UNSUPPORTED: "Este agente aún no admite una API key propia",
  AGENTS_CONFIG_INVALID: "El valor no es válido: una dirección debe empezar con https:// y ser completa",

  // Commands answered by the shell itself
  WORKSPACE_ACCOUNT_INVALID: "Cuenta no válida",
  WORKSPACE_DATA_DIR_MISSING: "No se encontró la carpeta de datos de Savrun",
  AGY_ACP_DATA_DIR_MISSING: "No hay carpeta de datos disponible",
  AGY_ACP_PATH_INVALID: "Ruta inválida",
  ACP_DATA_DIR_MISSING: "No hay carpeta de datos disponible",
  LOCAL_SB_CANCELLED: "Cancelado",
  MCP_OAUTH_CANCELLED: "Cancelado",

  // Accounts and sessions
  ACCOUNT_INVALID_ID: "Identificador de cuenta inválido",
  ACCOUNT_LOGIN_INVALIDATED: "Inicio de sesión invalidado",
  ACCOUNT_PARK_FAILED: "No se pudo guardar la otra cuenta en el llavero; cierra sesión primero",
  ACCOUNT_ACTIVE_FORGET_DENIED: "Cierra la sesión activa antes de olvidarla",
  ACCOUNT_PROFILE_DELETE_FAILED: "No se pudo borrar la carpeta de la cuenta: {motivo}",
  ACCOUNT_SWITCH_INVALIDATED: "Cambio de cuenta invalidado",
  ACCOUNT_ALREADY_ACTIVE: "La cuenta ya está activa",
  ACCOUNT_SAVED_MISSING: "La cuenta guardada falta o está dañada; vuelve a entrar",
  ACCOUNT_REFRESH_IDENTITY_INVALID: "La renovación no devolvió la misma identidad válida",
  ACCOUNT_IDENTITY_RESTORE_FAILED: "No se pudo restaurar la identidad anterior",
  ACCOUNT_SESSION_EXPIRED: "Tu sesión venció: vuelve a entrar",
  ACCOUNT_SESSION_MISSING: "Supabase no devolvió la sesión",
  ACCOUNT_SESSION_SERIALIZE_FAILED: "No se pudo serializar la sesión",
  ACCOUNT_KEYRING_DELETE_UNCONFIRMED: "No se pudo comprobar el borrado de la sesión del llavero",
  ACCOUNT_SESSION_DELETE_UNCONFIRMED: "No se pudo comprobar el borrado de la sesión del llavero ni del archivo",
  ACCOUNT_RECOVERY_FAILED: "{motivo}",

  // Backend configuration and its test
  BACKEND_URL_INVALID: "La dirección debe ser de este equipo, por ejemplo http://127.0.0.1:54321",
  BACKEND_URL_MISSING: "Falta la dirección del Supabase local",
  BACKEND_KEY_MISSING: "Falta la llave publicable",
  BACKEND_KEY_INVALID: "La llave publicable no es válida (usa la «Publishable key» de `supabase status`)",
  BACKEND_KEY_SECRET: "Esa es una llave secreta: Savrun solo usa la llave publicable",
  BACKEND_DATA_DIR_UNAVAILABLE: "No hay carpeta de datos disponible",
  BACKEND_FILE_REMOVE_FAILED: "No se pudo quitar backend.json",
  BACKEND_CONFIG_PREPARE_FAILED: "No se pudo preparar la configuración",
  BACKEND_FILE_WRITE_FAILED: "No se pudo guardar backend.json",
  BACKEND_FILE_UNREADABLE: "No se pudo leer backend.json; se usa la nube de Savrun.",
  BACKEND_FILE_INVALID: "backend.json no es válido; se usa la nube de Savrun.",
  BACKEND_FILE_CORRUPT: "backend.json está dañado; se usa la nube de Savrun.",
  BACKEND_SAVED_INVALID: "La conexión local guardada no es válida ({motivo}); se usa la nube de Savrun.",
  BACKEND_TEST_CLIENT_FAILED: "No se pudo preparar la prueba de conexión",
  BACKEND_TEST_NO_SERVER: "No hay un Supabase respondiendo en {host}. Arráncalo con `supabase start`.",
  BACKEND_TEST_NOT_SUPABASE: "{host} responde, pero no parece un Supabase (o la llave no es la de ese servidor).",
  BACKEND_TEST_SCHEMA_MISSING: "{host} responde, pero falta aplicar el esquema de Savrun (db/schema.sql).",
  BACKEND_TEST_UNEXPECTED_STATUS: "{host} respondió con un estado inesperado ({estado}).",
  BACKEND_TEST_DROPPED: "{host} dejó de responder durante la prueba.",

  // Agent runs
  AGENTS_ACP_NO_TEAM: "{agente} no puede ser el motor de un agente de equipo",
  AGENTS_CAPABILITY_UNVERIFIED: "{agente}: {capacidad} todavía no está verificado en el adaptador ACP de Savrun.",
  AGENTS_CLI_NOT_FOUND: "{motivo}",
  AGENTS_COMMAND_INVALID: "Comando no válido en la lista: {comando}",
  AGENTS_EFFORT_INVALID: "{motivo}",
  AGENTS_MAP_FOREIGN: "El mapa no pertenece a la carpeta del proyecto",
  AGENTS_MAP_PATH_INVALID: "Ruta de mapa inválida",
  AGENTS_MCP_UNSUPPORTED: "MCP por ejecución todavía no está integrado para este proveedor",
  AGENTS_MODEL_INVALID: "Nombre de modelo inválido: {modelo}",
  AGENTS_OLLAMA_MODEL_REQUIRED: "Ollama necesita un modelo (por ejemplo qwen3:8b)",
  AGENTS_PROJECT_DIR_MISSING: "{motivo}",
  AGENTS_PROVIDER_PENDING: "{motivo}",
  AGENTS_QUERY_SUSPENDED:
    "Consulta automática suspendida: no se encontró el ejecutable nativo del CLI y su shim podría abrir una terminal. Reinstala el CLI con su instalador oficial; la conexión explícita sigue disponible.",
  AGENTS_SESSION_ID_INVALID: "{motivo}",
  AGENTS_TERMINAL_LEVEL_INVALID: "Nivel de terminal inválido: {nivel}",
  WORKSPACE_TEMP_INSIDE_PROJECT: "La carpeta temporal privada está dentro del proyecto",
  MCP_ENV_COLLISION:
    "Colisión de variable MCP {variable} entre los servidores {servidor_anterior} y {servidor}. Codex comparte el entorno; usa nombres de variables distintos.",

  // Other areas, with the sentences already settled for them
  AUTH_CLI_FAILED: "El CLI terminó con error (código {estado}).",
  LOCAL_SB_DOCKER_OLD: "Tu Docker es la versión {version}; se necesita la {minima} o una más nueva. Actualiza Docker Desktop.",
  GIT_HEAD_MOVED: "Otro git guardó commits mientras Savrun preparaba el suyo; no se guardó nada. Vuelve a intentarlo.",
  GIT_INDEX_SYNC_FAILED:
    "El commit {commit} quedó guardado, pero el índice no se pudo actualizar: {motivo}. Revisa `git status` antes de tu próximo commit.",
  GIT_DIFF_TOO_MANY: "Demasiados archivos para comparar a la vez (máximo {maximo})",
  DORNELL_FILE_TOO_BIG: "«{archivo}» pesa más de 1 MB; Dornell no lo acepta",
  VOZ_RATE_CORRECTED: "El audio llega a {real} Hz aunque el dispositivo dice {declarada} Hz; se corrigió",
  VOZ_ENGINE_UNAVAILABLE: "El motor de voz no está disponible en esta versión de Savrun",
  VOZ_TOO_LONG: "La grabación dura más de {horas} horas; divídela antes de importarla",

  // Projects and git: the invoker, repository information, the photo, commits
  GIT_PROJECT_DIR_MISSING: "La carpeta del proyecto no existe",
  GIT_HOOKS_DIR_FAILED: "git: no se pudo preparar la carpeta sin hooks: {motivo}",
  GIT_SPAWN_FAILED: "No se pudo ejecutar git: {motivo}",
  GIT_DISABLED:
    "Git desactivado en este proyecto por seguridad: su configuración local (.git/config) define {opciones} que harían que git ejecute comandos. Revísalas y quítalas si no las pusiste tú; mientras, haz los commits tú mismo.",
  GIT_BRANCH_EMPTY: "Nombre de rama vacío",
  GIT_BRANCH_NAME_INVALID: "«{nombre}» no es un nombre de rama válido",
  GIT_COMMIT_PATH_INVALID: "Ruta inválida para el commit: {archivo}",
  GIT_INDEX_UNREADABLE: "No se pudo leer el índice de git: {motivo}",
  GIT_PATH_NOT_UTF8: "Git devolvió una ruta que no es UTF-8",
  WORKSPACE_TOO_DEEP: "Demasiados niveles en el proyecto",
  WORKSPACE_FILE_NAME_INVALID: "Nombre de archivo inválido",
  WORKSPACE_SNAPSHOT_TOO_MANY_FILES:
    "El proyecto supera {maximo} archivos verificables: agrega las carpetas generadas (compilados, dependencias, cachés) a su .gitignore",
  WORKSPACE_SNAPSHOT_TOO_BIG:
    "El proyecto supera 128 MiB verificables: agrega las carpetas pesadas o generadas a su .gitignore",
  WORKSPACE_PHOTO_TOO_BIG: "Foto demasiado grande",
  PR_GIT_QUERY_FAILED: "Falló la consulta de Git",
  PR_GIT_NOT_UTF8: "Git no devolvió UTF-8",
  PR_QUERY_FAILED: "No se pudo comprobar el estado del PR",
  PR_INVALID_RESPONSE: "Respuesta no válida",
};
