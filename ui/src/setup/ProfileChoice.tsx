/** The first run's profile step: the profile chooser over the agents usable now. */
import type { AgentId } from "../base/agentCatalog";
import { ProfileChooser } from "./ProfileChooser";
import type { GlobalSetup } from "./routing";

export function ProfileChoice(props: { agents: readonly AgentId[]; onApply: (setup: GlobalSetup) => void; onSkip: () => void }) {
  return (
    <div className="profile-step">
      <p className="gate-muted">
        Elige lo que más se parece a tu día a día y dejamos a tus agentes repartidos para eso. Puedes cambiarlo cuando quieras.
      </p>
      <ProfileChooser agents={props.agents} onApply={props.onApply} onSkip={props.onSkip} applyLabel="Usar este perfil" skipLabel="Ahora no" />
    </div>
  );
}
