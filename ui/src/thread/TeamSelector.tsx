/**
 * The thread's agent team: "Sin equipo" or one of the account's teams; a
 * team without a version in force cannot be chosen.
 */
export interface TeamOption {
  id: string;
  name: string;
  /** It has a version in force. */
  active: boolean;
}

export const NO_TEAM = "Sin equipo";

export function TeamSelector({ teams, current, saving, onChoose }: { teams: TeamOption[]; current: string | null; saving: boolean; onChoose(id: string | null): void }) {
  return (
    <select
      className="team-select"
      aria-label="Equipo del hilo"
      value={current ?? ""}
      disabled={saving}
      onChange={(e) => onChoose(e.target.value === "" ? null : e.target.value)}
    >
      <option value="">{NO_TEAM}</option>
      {teams.map((t) => (
        <option key={t.id} value={t.id} disabled={!t.active && t.id !== current}>
          {t.name}
          {t.active ? "" : " · sin versión vigente"}
        </option>
      ))}
    </select>
  );
}
