/**
 * The search screen in the frame: bound to the account it was opened for,
 * with that account's projects and local proposals, and re-created when the
 * account changes.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { SearchScreen } from "./SearchScreen";
import { identityKey, type Identity } from "../base/identity";
import { createDataLayer } from "../data/dataLayer";
import { readLocalProposals, type LocalProposal, type SearchProject } from "../data/search";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { PaletteFaceBox } from "./paletteFace";

export function SearchView() {
  const { gate } = useSession();
  useSyncExternalStore(gate.subscribe, gate.getSnapshot);
  const identity = gate.currentIdentity;
  if (!identity) return null;
  return <BoundSearch key={identityKey(identity)} identity={identity} />;
}

function BoundSearch({ identity }: { identity: Identity }) {
  const frame = PaletteFaceBox.use();
  const { gate } = useSession();
  const state = useReadable(frame.navigation);
  const db = useMemo(() => createDataLayer(gate.calls, identity), [gate, identity]);
  const [projects, setProjects] = useState<SearchProject[]>([]);
  const [proposals, setProposals] = useState<LocalProposal[]>([]);

  useEffect(() => {
    let live = true;
    db.searchProjects().then(
      (list) => live && setProjects(list),
      () => undefined,
    );
    // Proposals live in the data folder; without them the search covers the backend alone.
    gate.calls.call("proposal_list", {}, { identity }).then(
      (answer) => live && setProposals(readLocalProposals(answer)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [db, gate, identity]);

  return (
    <SearchScreen
      identity={identity}
      isCurrent={(i) => gate.calls.isCurrentIdentity(i)}
      db={db}
      projects={projects}
      proposals={proposals}
      focusSignal={state.searchFocus}
      onOpen={(hit) => frame.openSearchHit(hit, projects.find((p) => p.id === hit.projectId) ?? null)}
      onBack={() => frame.leaveSearch()}
    />
  );
}
