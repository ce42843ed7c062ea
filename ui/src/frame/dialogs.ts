/**
 * What is open over the page, and what opens and closes it: the palette,
 * the account menu, the data-location, project set-up and private result
 * dialogs, and whether settings, search and the palette may open now.
 */
import { describeFailure } from "../base/errors";
import type { HistoryHit } from "../base/historySearch";
import { identityKey } from "../base/identity";
import { isReady, sessionIsGone, type StartGate } from "../session/startGate";
import { FrameStoreView, type DialogsState, type FrameStores } from "./frameStores";

export interface DialogsNeeds {
  readonly gate: StartGate;
  /** An account change or addition is under way. */
  accountsUnderWay(): boolean;
}

export class Dialogs extends FrameStoreView<DialogsState> {
  private setupOpenings = 0;
  private resultReads = 0;

  constructor(
    cells: FrameStores,
    private readonly needs: DialogsNeeds,
  ) {
    super(cells, cells.dialogs);
  }

  // ---- what is allowed ----------------------------------------------------

  settingsAllowed(): boolean {
    return isReady(this.needs.gate.getSnapshot()) && !this.state.projectSetupOpen;
  }

  /** Searching and the palette need a ready account with nothing else in the way. */
  searchAllowed(): boolean {
    const s = this.needs.gate.getSnapshot();
    return (
      isReady(s) &&
      s.firstRun === null &&
      !this.state.projectSetupOpen &&
      !this.state.privateResultOpen &&
      !this.needs.accountsUnderWay() &&
      this.needs.gate.currentIdentity !== null
    );
  }

  // ---- palette and account menu -------------------------------------------

  openPalette(): void {
    if (!this.searchAllowed()) return;
    this.write({ paletteOpen: true, accountMenuOpen: false });
  }

  closePalette(): void {
    if (this.state.paletteOpen) this.write({ paletteOpen: false });
  }

  togglePalette(): void {
    if (this.state.paletteOpen) this.closePalette();
    else this.openPalette();
  }

  toggleAccountMenu(): void {
    if (this.needs.accountsUnderWay()) return;
    this.write({ accountMenuOpen: !this.state.accountMenuOpen });
  }

  closeAccountMenu(): void {
    if (this.state.accountMenuOpen) this.write({ accountMenuOpen: false });
  }

  openDataLocation(open: boolean, onLocal = false): void {
    this.write({ dataLocationOpen: open, dataLocationOnLocal: open && onLocal });
  }

  // ---- project set-up ------------------------------------------------------

  projectSetupOpen(): boolean {
    return this.state.projectSetupOpen;
  }

  /** Opens the project set-up wizard over the open project and its thread. */
  openProjectSetup(projectId: string): void {
    const selection = this.state.selection;
    if (this.state.projectSetupOpen || !isReady(this.needs.gate.getSnapshot()) || selection.project?.id !== projectId) return;
    this.write({
      projectSetupOpen: true,
      projectSetupTarget: { projectId, threadId: selection.thread?.id ?? null, n: ++this.setupOpenings },
      accountMenuOpen: false,
      paletteOpen: false,
    });
  }

  /** The project set-up wizard's start for one project; until it exists «Configurar entorno» stays disabled. */
  projectSetupHandler: ((projectId: string) => void) | null = (projectId) => this.openProjectSetup(projectId);

  closeProjectSetup(): void {
    if (this.state.projectSetupOpen) this.write({ projectSetupOpen: false, projectSetupTarget: null });
  }

  // ---- private result --------------------------------------------------------

  /** Reads a private result of the account into its dialog; only the latest reading of this account writes it. */
  async openPrivateResult(hit: HistoryHit): Promise<void> {
    const { gate } = this.needs;
    const n = ++this.resultReads;
    const asked = identityKey(gate.currentIdentity);
    this.write({ privateResultOpen: true, privateResult: { title: hit.title.trim() || "Resultado privado", text: null, error: null }, paletteOpen: false });
    const current = () => n === this.resultReads && identityKey(gate.currentIdentity) === asked && this.state.privateResult !== null;
    try {
      const text = await gate.calls.call("read_artifact", {
        projectId: hit.projectId ?? "",
        reference: `savrun-artifact:${hit.id}`,
      });
      if (!current()) return;
      this.write({ privateResult: { ...this.state.privateResult!, text } });
    } catch (err) {
      if (!current()) return;
      if (sessionIsGone(err)) {
        this.closePrivateResult();
        return gate.resetToSignedOut();
      }
      this.write({ privateResult: { ...this.state.privateResult!, error: `No se pudo abrir el resultado: ${describeFailure(err)}` } });
    }
  }

  closePrivateResult(): void {
    if (this.state.privateResultOpen) this.write({ privateResultOpen: false, privateResult: null });
  }
}
