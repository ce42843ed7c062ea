/** Hands the frame's root to the screens and dialogs below it, the notices to the features as their host, and each feature its faces (`features.ts`). */
import { useMemo, type ReactNode } from "react";
import { FrameHostProvider } from "../base/frameHost";
import { SessionProvider } from "../session/session";
import { facesOf } from "./contributions";
import type { Frame } from "./frame";
import { FrameContext } from "./FrameContext";

export function FrameProvider({ value, children }: { value: Frame; children: ReactNode }) {
  return (
    <FrameContext.Provider value={value}>
      <SessionProvider value={value}>
        <FrameHostProvider value={value.notices}>
          <Faces frame={value}>{children}</Faces>
        </FrameHostProvider>
      </SessionProvider>
    </FrameContext.Provider>
  );
}

/** Each feature's faces, made of the stores' actions (the compiler checks each one against the feature's interface). */
function Faces({ frame, children }: { frame: Frame; children: ReactNode }) {
  const wrap = useMemo(() => facesOf(frame), [frame]);
  return <>{wrap(children)}</>;
}
