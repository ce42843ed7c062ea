/**
 * Own API keys: which agents of the current account have one (the native
 * side never gives a key back, only whether one is present), the vendors
 * whose keys they take, and storing and removing a key.
 */
import type { AccountCalls } from "../ipc/accountCalls";
import type { AgentSettings } from "../session/agentSettings";
import type { AgentId } from "../base/agentCatalog";

/** Agents that can run on an own key, in the order the screens list them. */
export const OWN_KEY_AGENTS = ["claude", "codex", "qwen", "deepagents", "vibe", "opencode"] as const;
export type OwnKeyAgent = (typeof OWN_KEY_AGENTS)[number];

/** Agents whose runs report their token counts (the cap applies to them). */
export const TOKEN_REPORTING_AGENTS: readonly string[] = ["claude", "codex"];

export interface VendorPages {
  vendor: string;
  /** Where the vendor's console hands out keys. */
  keyUrl: string;
  /** Where the vendor's console shows what was spent. */
  usageUrl: string;
}

export interface ProviderRecord extends VendorPages {
  /** The value of the agent setting "provider". */
  id: string;
}

export interface VendorRecord extends VendorPages {
  required: boolean;
  providers: ProviderRecord[];
  /** The service address used when none is saved (shown as the address form's placeholder). */
  defaultBaseUrl?: string;
}

const ANTHROPIC: VendorPages = {
  vendor: "Anthropic",
  keyUrl: "https://console.anthropic.com/settings/keys",
  usageUrl: "https://console.anthropic.com/settings/usage",
};
const OPENAI: VendorPages = {
  vendor: "OpenAI",
  keyUrl: "https://platform.openai.com/api-keys",
  usageUrl: "https://platform.openai.com/usage",
};
const MISTRAL: VendorPages = {
  vendor: "Mistral",
  keyUrl: "https://console.mistral.ai/api-keys",
  usageUrl: "https://console.mistral.ai/usage",
};
const ALIBABA: VendorPages = {
  vendor: "Alibaba Cloud",
  keyUrl: "https://modelstudio.console.alibabacloud.com/?tab=model#/api-key",
  usageUrl: "https://billing-cost.console.alibabacloud.com/",
};

export const VENDORS: Record<OwnKeyAgent, VendorRecord> = {
  claude: { ...ANTHROPIC, required: false, providers: [] },
  codex: { ...OPENAI, required: false, providers: [] },
  qwen: {
    ...ALIBABA,
    required: true,
    providers: [],
    defaultBaseUrl: "https://dashscope-intl.aliyuncs.com/compatible-mode/v1",
  },
  deepagents: {
    ...ANTHROPIC,
    required: true,
    providers: [
      { id: "anthropic", ...ANTHROPIC },
      { id: "openai", ...OPENAI },
    ],
  },
  vibe: { ...MISTRAL, required: true, providers: [] },
  opencode: {
    ...ANTHROPIC,
    required: true,
    providers: [
      { id: "anthropic", ...ANTHROPIC },
      { id: "openai", ...OPENAI },
      { id: "mistral", ...MISTRAL },
    ],
  },
};

export const isOwnKeyAgent = (id: string): id is OwnKeyAgent => (OWN_KEY_AGENTS as readonly string[]).includes(id);

/** The provider an agent uses: the selected one, else its first (none for single-vendor agents). */
export function selectedProvider(record: VendorRecord, selected: string | null | undefined): ProviderRecord | null {
  return record.providers.find((p) => p.id === selected) ?? record.providers[0] ?? null;
}

/** The vendor record with the selected provider's record laid over it. */
export function effectiveVendor(record: VendorRecord, selected: string | null | undefined): VendorRecord {
  const provider = selectedProvider(record, selected);
  if (!provider) return record;
  return { ...record, vendor: provider.vendor, keyUrl: provider.keyUrl, usageUrl: provider.usageUrl };
}

export type OwnKeyPresence = Readonly<Partial<Record<AgentId, boolean>>>;

/**
 * Which agents have an own key for the current account. Every change
 * replaces the object, so screens can read it as an external store.
 */
export class OwnKeyStore {
  private keys: OwnKeyPresence = {};
  private listeners = new Set<() => void>();
  private generation = 0;

  constructor(private readonly calls: Pick<AccountCalls, "currentIdentity" | "call">) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): OwnKeyPresence => this.keys;

  has(agent: AgentId): boolean {
    return this.keys[agent] === true;
  }

  private replace(next: OwnKeyPresence): void {
    this.keys = next;
    for (const l of this.listeners) l();
  }

  /** Asks for all six agents at once; a failed question counts as no key. */
  async refresh(): Promise<void> {
    const generation = ++this.generation;
    const identity = this.calls.currentIdentity;
    const answers = await Promise.all(
      OWN_KEY_AGENTS.map((agent) =>
        (identity ? this.calls.call("agent_api_key_present", { agent }, { identity }) : Promise.resolve(false)).then(
          (v) => v === true,
          () => false,
        ),
      ),
    );
    // A newer refresh or a clear since then wins.
    if (generation !== this.generation) return;
    const next: Partial<Record<AgentId, boolean>> = {};
    OWN_KEY_AGENTS.forEach((agent, i) => (next[agent] = answers[i] === true));
    this.replace(next);
  }

  clear(): void {
    this.generation++;
    this.replace({});
  }

  /** Stores the key as typed (the native side trims it); a failure goes to the caller. */
  async save(agent: AgentId, key: string): Promise<void> {
    await this.calls.call("agent_api_key_set", { agent, value: key });
    this.replace({ ...this.keys, [agent]: true });
  }

  async remove(agent: AgentId): Promise<void> {
    await this.calls.call("agent_api_key_clear", { agent });
    this.replace({ ...this.keys, [agent]: false });
  }

  /** One of the agent's settings that go with its key ("provider", "base_url"), for the current account. */
  readConfig(agent: AgentId, name: string): Promise<string | null> {
    return this.calls.call("agent_config_get", { agent, name });
  }

  writeConfig(agent: AgentId, name: string, value: string): Promise<unknown> {
    return this.calls.call("agent_config_set", { agent, name, value });
  }
}

/** What a key card reports: a settings patch, or that the key was removed. */
export type OwnKeyChange = Partial<Pick<AgentSettings, "apiSince" | "apiLimit">> | "removed";

/** The agent's settings after a card's change; removing the key forgets its start and its cap. */
export function applyOwnKeyChange(current: AgentSettings, change: OwnKeyChange): AgentSettings {
  if (change === "removed") {
    const next = { ...current };
    delete next.apiSince;
    delete next.apiLimit;
    return next;
  }
  const next = { ...current, ...change };
  if ("apiLimit" in change && change.apiLimit === undefined) delete next.apiLimit;
  return next;
}
