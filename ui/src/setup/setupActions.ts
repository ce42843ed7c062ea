/**
 * What the set-up rows offer: connect an agent, retry a failed
 * preparation, add or skip the local models. A connect that fails leaves
 * its text as the item's note. The local-models skip is remembered in
 * browser storage; adding clears it for this session only.
 */
import type { AgentId } from "../base/agentCatalog";
import { StateStore } from "../base/stateStore";
import { accessCode } from "../base/agentStatus";
import { OLLAMA_SKIP_KEY, type SetupItemId } from "./setupItems";

export interface SetupActionsHost {
  connect(agent: AgentId): Promise<string | null>;
  takeOver(): Promise<string | null>;
  authOf(agent: AgentId): Record<string, unknown> | undefined;
  /** Null when the agent may be installed, else the refusal. */
  installRefusal(agent: AgentId): string | null;
  openInstall(agent: AgentId): void;
  /** The automatic install of the main agents, once more. */
  retryAutoInstall(): void;
  restartCodeMap(): void;
  showError(text: string): void;
}

export interface SetupActionsState {
  ollamaSkipped: boolean;
  notes: Partial<Record<SetupItemId, string>>;
}

function readSkip(storage: Storage): boolean {
  try {
    return storage.getItem(OLLAMA_SKIP_KEY) === "skip";
  } catch {
    return false;
  }
}

export class SetupActions extends StateStore<SetupActionsState> {
  constructor(
    private readonly host: SetupActionsHost,
    private readonly storage: Storage,
  ) {
    super({ ollamaSkipped: readSkip(storage), notes: {} });
  }

  private note(id: SetupItemId, text: string | null): void {
    const notes = { ...this.state.notes };
    if (text) notes[id] = text;
    else delete notes[id];
    this.set({ notes });
  }

  async connect(id: SetupItemId): Promise<void> {
    if (id === "codemap" || id === "ollama") return;
    this.note(id, null);
    const code = id === "antigravity" ? accessCode(this.host.authOf("antigravity")) : null;
    const owned = code === "AGY_OWNER_REQUIRED" || code === "AGY_OWNER_UNCLAIMED";
    this.note(id, await (owned ? this.host.takeOver() : this.host.connect(id)));
  }

  retry(id: SetupItemId): void {
    this.note(id, null);
    if (id === "codemap") this.host.restartCodeMap();
    else if (id === "ollama") this.openOllamaInstall();
    else this.host.retryAutoInstall();
  }

  add(id: SetupItemId): void {
    if (id !== "ollama") return;
    this.set({ ollamaSkipped: false });
    this.openOllamaInstall();
  }

  skip(id: SetupItemId): void {
    if (id !== "ollama") return;
    this.set({ ollamaSkipped: true });
    try {
      this.storage.setItem(OLLAMA_SKIP_KEY, "skip");
    } catch {
      // The row then comes back at the next start.
    }
  }

  private openOllamaInstall(): void {
    const refused = this.host.installRefusal("ollama");
    if (refused !== null) this.host.showError(refused);
    else this.host.openInstall("ollama");
  }

  /** Another account: its notes go, and the stored skip is read again. */
  reset(): void {
    this.set({ ollamaSkipped: readSkip(this.storage), notes: {} });
  }
}
