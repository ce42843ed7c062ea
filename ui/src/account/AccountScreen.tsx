/**
 * Stand-in for the account screen (sign-up, sign-in by password, e-mail code
 * or provider, and the choice of where data lives) until it arrives. It can
 * already hand a session opened elsewhere to the gate.
 */
import { useState } from "react";
import { ProductMark } from "../base/ProductMark";
import { describeFailure } from "../base/errors";

export function AccountScreen(props: { onSignedIn: () => Promise<void> }) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const check = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.onSignedIn();
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="gate gate-center">
      <section className="card gate-card" aria-labelledby="account-title">
        <ProductMark size={36} />
        <h1 id="account-title" className="gate-title">
          Tu cuenta de Savrun
        </h1>
        <div className="placeholder">
          <p className="placeholder-tag">Próximamente</p>
          <p>
            Aquí podrás crear tu cuenta, entrar con correo y contraseña, con un código por correo o con un proveedor,
            cambiar entre cuentas guardadas y elegir dónde se guardan tus datos.
          </p>
        </div>
        {error ? <p className="gate-error">{error}</p> : null}
        <div className="gate-actions">
          <button type="button" className="btn" onClick={() => void check()} disabled={busy}>
            Ya inicié sesión
          </button>
        </div>
      </section>
    </div>
  );
}
