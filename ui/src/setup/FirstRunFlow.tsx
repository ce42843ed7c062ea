/** The first-run flow of an account: its frame, mark and stages around the agents' steps, over the set-up state the frame hands in. */
import { AgentsPreparation, AgentsReady, ProfileChoice, type SetupView } from "./FirstRunScreens";
import type { AgentId } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import type { GlobalSetup } from "./routing";
import { ProductMark } from "../base/ProductMark";
import type { FirstRunStage } from "../session/startGate";

const STAGES: Array<{ stage: FirstRunStage; key: string }> = [
  { stage: "setup", key: "startup.primerUsoPreparar" },
  { stage: "profile", key: "startup.primerUsoPerfil" },
  { stage: "done", key: "startup.primerUsoListo" },
];

const TITLES: Record<FirstRunStage, string> = {
  setup: "startup.preparandoEntorno",
  profile: "startup.perfilPregunta",
  done: "startup.equipoListo",
};

export interface FirstRunProps {
  stage: FirstRunStage;
  onContinue: () => void;
  onBackground: () => void;
  /** The agents usable now, offered by the profile step. */
  profileAgents: readonly AgentId[];
  onApplyProfile: (setup: GlobalSetup) => void;
  onSkipProfile: () => void;
  onFinish: (openCard: boolean) => void;
}

export function FirstRunView(p: FirstRunProps & { setup: SetupView }) {
  const current = STAGES.findIndex((s) => s.stage === p.stage);
  const { summary } = p.setup;
  return (
    <div className="gate gate-center">
      <section className="card firstrun" aria-labelledby="firstrun-title">
        <header className="firstrun-head">
          <ProductMark size={32} />
          <h1 id="firstrun-title" className="gate-title">
            {translate(TITLES[p.stage])}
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
          {p.stage === "setup" ? <AgentsPreparation view={p.setup} /> : null}
          {p.stage === "profile" ? <ProfileChoice agents={p.profileAgents} onApply={p.onApplyProfile} onSkip={p.onSkipProfile} /> : null}
          {p.stage === "done" ? <AgentsReady view={p.setup} /> : null}
        </div>
        <footer className="gate-actions">
          {p.stage === "setup" ? (
            <>
              <button type="button" className="btn btn-ghost" onClick={p.onBackground}>
                {translate("startup.seguirSegundoPlano")}
              </button>
              {!summary.settled ? <span className="gate-muted">{translate("startup.usaMientras")}</span> : null}
              <button type="button" className="btn btn-primary" onClick={p.onContinue} disabled={!summary.settled}>
                {translate("common.continuar")}
              </button>
            </>
          ) : null}
          {p.stage === "done" ? (
            <>
              {summary.toConnect > 0 ? (
                <button type="button" className="btn btn-ghost" onClick={() => p.onFinish(!summary.allReady)}>
                  {translate("startup.conectarDespues")}
                </button>
              ) : null}
              <button type="button" className="btn btn-primary" onClick={() => p.onFinish(!summary.allReady)}>
                {translate("startup.empezar")}
              </button>
            </>
          ) : null}
        </footer>
      </section>
    </div>
  );
}
