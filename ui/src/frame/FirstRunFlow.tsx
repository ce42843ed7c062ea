/** The first-run flow of an account: its frame, mark and stages around the agents' steps. */
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import { AgentsPreparation, AgentsReady, ProfileChoice, type LocalModelsActions } from "../setup/FirstRunScreens";
import { translate } from "../base/i18n";
import type { GlobalSetup } from "../setup/routing";
import { ProductMark } from "../base/ProductMark";
import type { FirstRunStage } from "./startGate";

const STAGES: Array<{ stage: FirstRunStage; key: string }> = [
  { stage: "setup", key: "startup.primerUsoPreparar" },
  { stage: "profile", key: "startup.primerUsoPerfil" },
  { stage: "done", key: "startup.primerUsoListo" },
];

export interface FirstRunProps {
  stage: FirstRunStage;
  agents: Partial<Record<AgentId, AgentInfo>>;
  settled: boolean;
  pending: number;
  localModels?: LocalModelsActions;
  onContinue: () => void;
  onBackground: () => void;
  /** The agents usable now, offered by the profile step. */
  profileAgents: readonly AgentId[];
  onApplyProfile: (setup: GlobalSetup) => void;
  onSkipProfile: () => void;
  onFinish: (openCard: boolean) => void;
}

export function FirstRunFlow(p: FirstRunProps) {
  const current = STAGES.findIndex((s) => s.stage === p.stage);
  return (
    <div className="gate gate-center">
      <section className="card firstrun" aria-labelledby="firstrun-title">
        <header className="firstrun-head">
          <ProductMark size={32} />
          <h1 id="firstrun-title" className="gate-title">
            {p.stage === "profile" ? translate("startup.perfilPregunta") : "Bienvenido a Savrun"}
          </h1>
        </header>
        <ol className="firstrun-stages" aria-label="Pasos">
          {STAGES.map((s, i) => (
            <li
              key={s.stage}
              className={i === current ? "is-current" : i < current ? "is-done" : undefined}
              aria-current={i === current ? "step" : undefined}
            >
              {translate(s.key)}
            </li>
          ))}
        </ol>
        <div className="firstrun-body">
          {p.stage === "setup" ? <AgentsPreparation agents={p.agents} settled={p.settled} localModels={p.localModels} /> : null}
          {p.stage === "profile" ? <ProfileChoice agents={p.profileAgents} onApply={p.onApplyProfile} onSkip={p.onSkipProfile} /> : null}
          {p.stage === "done" ? <AgentsReady pending={p.pending} /> : null}
        </div>
        <footer className="gate-actions">
          {p.stage === "setup" ? (
            <>
              <button type="button" className="btn btn-ghost" onClick={p.onBackground}>
                {translate("startup.seguirSegundoPlano")}
              </button>
              <button type="button" className="btn btn-primary" onClick={p.onContinue} disabled={!p.settled}>
                {translate("common.continuar")}
              </button>
            </>
          ) : null}
          {p.stage === "done" ? (
            <>
              {p.pending > 0 ? (
                <button type="button" className="btn btn-ghost" onClick={() => p.onFinish(true)}>
                  {translate("startup.conectarDespues")}
                </button>
              ) : null}
              <button type="button" className="btn btn-primary" onClick={() => p.onFinish(p.pending > 0)}>
                {translate("startup.empezar")}
              </button>
            </>
          ) : null}
        </footer>
      </section>
    </div>
  );
}
