/**
 * The drafts review inside the Skills section of the settings: the
 * account's personal skills read for the comparison, the review's commands
 * bound to the account.
 */
import { useEffect, useState } from "react";
import { isPlainObject } from "../base/values";
import { useOrganizations } from "../orgs/orgStore";
import { DraftsScreen, type DraftCalls, type SkillEntryLike } from "../proposals/DraftsScreen";
import { useFrame } from "./FrameContext";

export const NEEDS_ADMIN = "Compartir con una organización necesita que seas administrador de alguna.";

function readSkills(answer: unknown): SkillEntryLike[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isPlainObject).flatMap((s) =>
    typeof s.id === "string"
      ? [{ id: s.id, name: typeof s.name === "string" ? s.name : s.id, description: typeof s.description === "string" ? s.description : "", scope: typeof s.scope === "string" ? s.scope : "" }]
      : [],
  );
}

export function DraftsTab() {
  const frame = useFrame();
  const orgs = useOrganizations();
  const [skills, setSkills] = useState<SkillEntryLike[]>([]);
  const [version, setVersion] = useState(0);
  const commands = frame.gate.calls.commandsFor();
  useEffect(() => {
    let live = true;
    commands.skillsList(null).then(
      (answer) => live && setSkills(readSkills(answer)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [version]); // eslint-disable-line react-hooks/exhaustive-deps
  const calls: DraftCalls = {
    skillDraftsList: () => commands.skillDraftsList(),
    skillDraftAdd: (draft) => commands.skillDraftAdd(draft),
    skillDraftRemove: (id) => commands.skillDraftRemove(id),
    skillRead: (dir, id) => commands.skillRead(dir, id),
    skillSave: (skill) => commands.skillSave(skill),
    skillPatch: (dir, id, description, body) => commands.skillPatch(dir, id, description, body),
  };
  const admin = orgs.data?.orgs.some((o) => o.isAdmin) ?? false;
  return (
    <DraftsScreen
      skills={skills}
      calls={calls}
      onSaved={() => setVersion((v) => v + 1)}
      onShare={() => (admin ? frame.openSettings("orgs") : frame.showInfo(NEEDS_ADMIN))}
      onBack={() => undefined}
    />
  );
}
