/** The texts of agent teams' prompts and stored contracts, as the catalog's section "promptsEquipo". */
export const promptsEquipo = {
  bytes: "{n} bytes",
  kilobytes: "{n} KB",
  rechazoFalta: "no hay {ruta}.",
  rechazoVacio: "{ruta} está vacío.",
  rechazoNulo: "su prompt.md tiene un carácter nulo.",
  rechazoGrande: "{ruta} mide {tamano}; el tope es {tope}.",
  contratoGrande:
    "Con sus prompts, el contrato mide {tamano} y el tope es {tope}. Recorta los prompts más largos e importa la carpeta otra vez.",
};
