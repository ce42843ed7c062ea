/** The readers of the commands' answers, as the map in ../commands.ts pairs them. */
export * from "./values";
export * from "./dornell";
export * from "./mcp";
export * from "./account";
export * from "./agents";
export * from "./system";
export * from "./workspace";
export * from "./graph";
export * from "./events";
