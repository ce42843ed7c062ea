/** The banner over every screen while the data live in this machine's Supabase. */
import { IconInfo } from "../base/icons";

export function LocalModeBanner({ host, onChange }: { host: string | null; onChange: () => void }) {
  return (
    <div className="local-banner" role="note">
      <span className="bar-icon">
        <IconInfo />
      </span>
      <strong className="bar-title">Modo local</strong>
      <span>
        Estás usando el Supabase de este equipo ({host || "local"}); no son los datos de tu cuenta de Savrun.
      </span>
      <button type="button" className="link-btn" onClick={onChange}>
        Cambiar
      </button>
    </div>
  );
}
