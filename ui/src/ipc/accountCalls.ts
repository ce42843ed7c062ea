/**
 * Calls made for the signed-in account. Every such call carries the
 * account's identity; it is refused before it is sent when that account is
 * no longer the current one, and its answer is refused when the account
 * changed while it was under way, so nothing done for one account lands in
 * another's screens. Agent commands pass the inventory gate first.
 *
 * One instance per page (the start gate's); everything runs on the page's
 * thread.
 */
import {
  agentsById,
  availabilityText,
  type AgentCapability,
  type AgentId,
  type AgentInfo,
} from "../base/agentCatalog";
import { readIdentity, sameIdentity, type Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type {
  ArgsOf,
  CommandName,
  EventName,
  Events,
  Ipc,
  JiraRequest,
  McpServerRecord,
  PreviewRequest,
  ResultOf,
  RunRequest,
  Unlisten,
} from "./commands";

/** Refusals in the native side's own form, so they are classified by their code like its failures. */
export const IDENTITY_CHANGED = "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";
export const ACCOUNT_REQUIRED = "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun";

export type Inventory = Partial<Record<AgentId, AgentInfo>>;

/** The arguments of an account-bound command, without the identity this module adds. */
export type CallArgs<K extends CommandName> = Omit<ArgsOf<K>, "identity">;

export class AccountCalls {
  private current: Identity | null = null;
  private scoped: Identity | null = null;
  private inventory: Inventory = {};
  private inventorySeq = 0;
  private latestInventory: Promise<Inventory> | null = null;
  private repositoryListeners = new Set<(dir: string) => void>();

  constructor(readonly ipc: Ipc) {}

  // ---- the account ---------------------------------------------------------

  setCurrentIdentity(identity: Identity | null): void {
    this.current = identity ? Object.freeze({ userId: identity.userId, generation: identity.generation }) : null;
  }

  get currentIdentity(): Identity | null {
    return this.current;
  }

  /** The account a call made now acts for: the scoped one inside withIdentity, else the current one. */
  get actingIdentity(): Identity | null {
    return this.scoped ?? this.current;
  }

  requireCurrentIdentity(): Identity {
    if (!this.current) throw ACCOUNT_REQUIRED;
    return this.current;
  }

  isCurrentIdentity(identity: Identity | null | undefined): boolean {
    return sameIdentity(identity, this.current);
  }

  assertIdentity(identity: Identity | null | undefined): void {
    if (!this.isCurrentIdentity(identity)) throw IDENTITY_CHANGED;
  }

  /**
   * Runs fn with calls made synchronously inside it (up to their first
   * await) acting for `identity`; refused when that account is no longer
   * current.
   */
  withIdentity<T>(identity: Identity, fn: () => T): T {
    this.assertIdentity(identity);
    const previous = this.scoped;
    this.scoped = identity;
    try {
      return fn();
    } finally {
      this.scoped = previous;
    }
  }

  /** withIdentity for asynchronous work: a refusal is a rejected promise. */
  runAs<T>(identity: Identity, fn: () => Promise<T>): Promise<T> {
    try {
      return this.withIdentity(identity, fn);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  /**
   * Sends a command for the scoped identity, else the current one, with
   * the identity attached (inside `req` for the commands that take a
   * request record). An answer, or a failure, that arrives after the
   * account changed is the identity refusal.
   */
  async invokeWithIdentity<K extends CommandName>(command: K, args: CallArgs<K>): Promise<ResultOf<K>> {
    const identity = this.scoped ?? this.requireCurrentIdentity();
    this.assertIdentity(identity);
    const plain = args as Record<string, unknown>;
    const sent = isPlainObject(plain.req) ? { ...plain, req: { ...plain.req, identity } } : { ...plain, identity };
    let answer: ResultOf<K>;
    try {
      answer = await (this.ipc.invoke as (c: string, a: unknown) => Promise<ResultOf<K>>)(command, sent);
    } catch (err) {
      this.assertIdentity(identity);
      throw err;
    }
    this.assertIdentity(identity);
    return answer;
  }

  callAs<K extends CommandName>(identity: Identity, command: K, args: CallArgs<K>): Promise<ResultOf<K>> {
    return this.runAs(identity, () => this.invokeWithIdentity(command, args));
  }

  // ---- the agent inventory -------------------------------------------------

  /** The last inventory answered (catalogue agents only). */
  get agents(): Inventory {
    return this.inventory;
  }

  /**
   * Asks `detect_agents` again. Only the newest request stores its answer:
   * an older one that finishes late answers with the newest one's result.
   * A failure of the newest empties the inventory.
   */
  detectAgents(): Promise<Inventory> {
    const seq = ++this.inventorySeq;
    const request = (async (): Promise<Inventory> => {
      let answer: unknown;
      try {
        answer = await this.ipc.invoke("detect_agents", {});
      } catch (err) {
        if (seq !== this.inventorySeq) return this.latestInventory!;
        this.inventory = {};
        throw err;
      }
      if (seq !== this.inventorySeq) return this.latestInventory!;
      this.inventory = agentsById(answer);
      return this.inventory;
    })();
    this.latestInventory = request;
    return request;
  }

  /** Why the inventory refuses an operation on an agent, or null. */
  availability(agent: AgentId, capability?: AgentCapability | null): string | null {
    return availabilityText(this.inventory[agent], capability);
  }

  /** An account-bound call that the agent's inventory entry must allow first. */
  invokeForAgent<K extends CommandName>(
    agent: AgentId,
    capability: AgentCapability | null,
    command: K,
    args: CallArgs<K>,
  ): Promise<ResultOf<K>> {
    const refused = this.availability(agent, capability);
    if (refused !== null) return Promise.reject(refused);
    return this.invokeWithIdentity(command, args);
  }

  /** `run_agent`; an agent that cannot take MCP servers gets neither the code map nor servers. */
  runAgent(req: RunRequest): Promise<unknown> {
    const agent = req.agent as AgentId;
    const refused = this.availability(agent);
    if (refused !== null) return Promise.reject(refused);
    const mcp = this.inventory[agent]?.capabilities?.runMcp === true;
    const sent = mcp ? req : { ...req, graph: null, mcpServers: [] };
    return this.invokeWithIdentity("run_agent", { req: sent });
  }

  /** Antigravity's take-over needs sign-in first, then sign-out. */
  agyTakeOver(): Promise<unknown> {
    const refused = this.availability("antigravity", "login") ?? this.availability("antigravity", "logout");
    if (refused !== null) return Promise.reject(refused);
    return this.invokeWithIdentity("agy_take_over", {});
  }

  // ---- events ----------------------------------------------------------------

  /** Delivers an event only when its payload names the current account. */
  /** Told when the native side had to drop events this page was too far behind to take. */
  onEventsLost(handler: () => void): Unlisten {
    return this.ipc.listen("events-lost", () => handler());
  }

  listenForAccount<E extends EventName>(event: E, handler: (payload: Record<string, unknown>) => void): Unlisten {
    return this.ipc.listen(event, (payload: Events[E]) => {
      if (!isPlainObject(payload)) return;
      if (!sameIdentity(readIdentity(payload.identity), this.current)) return;
      handler(payload);
    });
  }

  /**
   * Progress of one candidate acceptance: only while the subscribing account
   * is current and is the payload's, for the awaited agent and acceptance.
   */
  listenAcceptance(
    identity: Identity,
    agent: AgentId,
    acceptanceId: string,
    handler: (payload: Record<string, unknown>) => void,
  ): Unlisten {
    return this.listenForAccount("candidate-acceptance-progress", (payload) => {
      if (!this.isCurrentIdentity(identity)) return;
      if (payload.agent !== agent || payload.acceptanceId !== acceptanceId) return;
      handler(payload);
    });
  }

  /** Told the folder of a repository whose branch or commits changed here. */
  onRepositoryChange(listener: (dir: string) => void): () => void {
    this.repositoryListeners.add(listener);
    return () => this.repositoryListeners.delete(listener);
  }

  private repositoryChanged(dir: string): void {
    for (const l of [...this.repositoryListeners]) l(dir);
  }

  // ---- bound operations ------------------------------------------------------

  /**
   * Operations bound to one account: a long piece of work started for it
   * keeps calling as that account and fails once the account changes.
   */
  commandsFor(identity: Identity | null = this.current) {
    const as = <T>(fn: () => Promise<T>): Promise<T> => (identity ? this.runAs(identity, fn) : Promise.reject(ACCOUNT_REQUIRED));
    const call = <K extends CommandName>(command: K, args: CallArgs<K>) => as(() => this.invokeWithIdentity(command, args));
    const gated = <K extends CommandName>(agent: AgentId, capability: AgentCapability | null, command: K, args: CallArgs<K>) =>
      as(() => this.invokeForAgent(agent, capability, command, args));
    return {
      identity,
      attachFile: (dir: string, source: string) => call("attach_file", { dir, source }),
      readAttachment: (dir: string, path: string) => call("read_attachment", { dir, path }),
      runAgent: (req: RunRequest) => as(() => this.runAgent(req)),
      saveArtifact: (dir: string, name: string, content: string) => call("save_artifact", { dir, name, content }),
      listArtifacts: (dir: string, limit = 10) => call("list_artifacts", { dir, limit }),
      readArtifact: (projectId: string, reference: string) => call("read_artifact", { projectId, reference }),
      graphStatus: (dir: string) => call("graph_status", { dir }),
      graphRefresh: (dir: string) => call("graph_refresh", { dir }),
      graphMap: (dir: string, top = 10) => call("graph_map", { dir, top }),
      graphOverview: (dir: string) => call("graph_overview", { dir }),
      graphModules: (dir: string, limit = 8) => call("graph_modules", { dir, limit }),
      graphSearch: (dir: string, text: string, limit = 12) => call("graph_search", { dir, text, limit }),
      graphNode: (dir: string, id: string) => call("graph_node", { dir, id }),
      graphQuery: (dir: string, question: string, budget = 1500) => call("graph_query", { dir, question, budget }),
      graphMcpCheck: (dir: string) => call("graph_mcp_check", { dir }),
      skillsSync: (dir: string) => call("skills_sync", { dir }),
      skillsList: (dir?: string | null) => call("skills_list", dir === undefined ? {} : { dir }),
      skillRead: (dir: string | null, id: string) => call("skill_read", { dir, id }),
      skillSave: (skill: CallArgs<"skill_save">) => call("skill_save", skill),
      skillPatch: (dir: string | null, id: string, description: string, body: string) =>
        call("skill_patch", { dir, id, description, body }),
      skillRemove: (dir: string | null, id: string) => call("skill_remove", { dir, id }),
      skillImportPreview: (source: string) => call("skill_import_preview", { source }),
      skillImport: (args: CallArgs<"skill_import">) => call("skill_import", args),
      orgSkillsSync: () => call("org_skills_sync", {}),
      orgSkillPublish: (org: string, id: string, dir: string | null = null) => call("org_skill_publish", { org, id, dir }),
      orgSkillKeep: (org: string, slugName: string) => call("org_skill_keep", { org, slugName }),
      jiraCall: (request: JiraRequest) => call("jira_call", { request }),
      skillDraftsList: () => call("skill_drafts_list", {}),
      skillDraftAdd: (draft: unknown) => call("skill_draft_add", { draft }),
      skillDraftRemove: (id: string) => call("skill_draft_remove", { id }),
      proposalList: () => call("proposal_list", {}),
      proposalAdd: (proposal: unknown) => call("proposal_add", { proposal }),
      proposalUpdate: (id: string, patch: unknown) => call("proposal_update", { id, patch }),
      proposalRemove: (id: string) => call("proposal_remove", { id }),
      mcpTest: (server: McpServerRecord, secrets: Record<string, string> = {}) => call("mcp_test", { server, secrets }),
      mcpOauthConnect: (server: string, url: string, scopes: string[]) => call("mcp_oauth_connect", { server, url, scopes }),
      mcpOauthStatus: (server: string) => call("mcp_oauth_status", { server }),
      mcpOauthDisconnect: (server: string) => call("mcp_oauth_disconnect", { server }),
      mcpSecretSet: (server: string, key: string, value: string) => call("mcp_secret_set", { server, key, value }),
      mcpSecretsDelete: (server: string, keys: string[]) => call("mcp_secrets_delete", { server, keys }),
      /** Stops any OAuth connection waiting for the browser; it belongs to no account. */
      mcpOauthCancel: () => this.ipc.invoke("mcp_oauth_cancel", {}),
      gitInfo: (dir: string) => call("git_info", { dir }),
      gitSwitch: async (dir: string, name: string) => {
        const branch = await call("git_switch", { dir, name });
        this.repositoryChanged(dir);
        return branch;
      },
      gitCommit: async (dir: string, message: string, files: string[] | null = null) => {
        const hash = await call("git_commit", { dir, message, files });
        if (hash !== null && hash !== undefined) this.repositoryChanged(dir);
        return hash;
      },
      gitSnapshot: (dir: string) => call("git_snapshot", { dir }),
      gitChanges: (dir: string, tree: string, digests = false) => call("git_changes", digests ? { dir, tree, digests } : { dir, tree }),
      gitDiffStats: (dir: string, paths: string[], base: string | null = null) =>
        call("git_diff_stats", base ? { dir, paths, base } : { dir, paths }),
      gitDiffFile: (dir: string, path: string, base: string | null = null) => call("git_diff_file", base ? { dir, path, base } : { dir, path }),
      prStatus: (dir: string) => call("pr_status", { dir }),
      prCreate: (dir: string, title: string, body: string, base: string, draft: boolean) =>
        call("pr_create", { dir, title, body, base, draft }),
      capturePreview: (req: PreviewRequest) => call("capture_preview", { req }),
      runCheck: (dir: string, command: string, timeoutSecs?: number) =>
        call("run_check", timeoutSecs === undefined ? { dir, command } : { dir, command, timeoutSecs }),
      agentAuth: (agent: AgentId, force = false) => gated(agent, "sessionStatus", "agent_auth", { agent, force }),
      agentModels: (agent: AgentId) => gated(agent, "modelList", "agent_models", { agent }),
      agentUsage: (agent: AgentId) => gated(agent, "usage", "agent_usage", { agent }),
      agyTakeOver: () => as(() => this.agyTakeOver()),
      startLogin: (agent: AgentId, loginId: string) => gated(agent, "login", "start_login", { agent, loginId }),
      openLogin: (agent: AgentId, loginId: string) => gated(agent, "login", "open_login", { agent, loginId }),
      loginInput: (agent: AgentId, text: string, loginId: string) => gated(agent, "login", "login_input", { agent, text, loginId }),
      cancelLogin: (agent: AgentId, loginId?: string) =>
        call("cancel_login", loginId === undefined ? { agent } : { agent, loginId }),
      agyAdopt: () => gated("antigravity", "login", "agy_adopt", {}),
      logoutAgent: (agent: AgentId) => gated(agent, "logout", "logout_agent", { agent }),
      installCli: (agent: AgentId) => gated(agent, "install", "install_cli", { agent }),
      updateCli: (agent: AgentId) => gated(agent, "update", "update_cli", { agent }),
      candidateAcceptanceStatus: (agent: AgentId) => call("candidate_acceptance_status", { agent }),
      candidateAcceptanceStart: (agent: AgentId, acceptanceId: string, action: string | Record<string, unknown>) =>
        call("candidate_acceptance_start", { agent, acceptanceId, action }),
      candidateAcceptanceCancel: (acceptanceId: string) => call("candidate_acceptance_cancel", { acceptanceId }),
      cancelRun: (runId: string) => call("cancel_run", { runId }),
      cancelAllRuns: () => call("cancel_all_runs", {}),
    };
  }
}

export type AccountCommands = ReturnType<AccountCalls["commandsFor"]>;
