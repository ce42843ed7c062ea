import { useCallback, useEffect, useRef, useState } from "react";

/** Runs an async action from a button, reporting whether it is still running. */
export function useAction(action: () => Promise<unknown> | void): [run: () => void, running: boolean] {
  const [running, setRunning] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(() => {
    setRunning(true);
    Promise.resolve()
      .then(action)
      .catch(() => undefined)
      .finally(() => {
        if (mounted.current) setRunning(false);
      });
  }, [action]);
  return [run, running];
}
