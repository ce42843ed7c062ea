/**
 * The features the frame composes, one entry each (the contribution its
 * folder exports from `contribution.ts`). The frame builds the main
 * area's screens, the settings' sections, the banners and the features'
 * faces from this list; a new feature is one entry here. The list is typed
 * with the frame, so the compiler checks the frame's parts against what
 * each feature names. A settings tab shows its sections in the list's order
 * (the account's block before the general rows, the settings' own before
 * the code map's); the frame's joins come last. The palette places its
 * commands by their own `at`.
 */
import { account } from "../account/contribution";
import { agents } from "../agents/contribution";
import type { Contribution } from "../base/contribution";
import { graph } from "../graph/contribution";
import { meetings } from "../meetings/contribution";
import { orgs } from "../orgs/contribution";
import { palette } from "../palette/contribution";
import { proposals } from "../proposals/contribution";
import { settings } from "../settings/contribution";
import { setup } from "../setup/contribution";
import { sidebar } from "../sidebar/contribution";
import { skills } from "../skills/contribution";
import { teams } from "../teams/contribution";
import { thread } from "../thread/contribution";
import { tools } from "../tools/contribution";
import { updates } from "../updates/contribution";
import { workspace } from "../workspace/contribution";
import type { Frame } from "./frame";
import { joins } from "./joins";

export const FEATURES: readonly Contribution<Frame>[] = [
  account,
  settings,
  setup,
  agents,
  orgs,
  thread,
  sidebar,
  palette,
  updates,
  proposals,
  teams,
  skills,
  tools,
  graph,
  meetings,
  workspace,
  joins,
];
