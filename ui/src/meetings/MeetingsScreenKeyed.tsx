/** The Juntas screen, filled by the meetings feature; it starts afresh for another account. */
import { identityKey } from "../base/identity";
import { MeetingsScreen } from "./MeetingsScreen";
import { useMeetingsHost } from "./MeetingsHost";

export function MeetingsScreenKeyed() {
  const host = useMeetingsHost();
  const identity = host.calls.currentIdentity;
  const key = `${identityKey(identity)}:${host.proyecto?.id ?? ""}`;
  return <MeetingsScreen key={key} host={host} />;
}
