/**
 * The thread feature's controller: the queue, the run slots, the live runs,
 * the shown thread, and the user's answers to the agents (permissions,
 * hand-offs, requests). It runs on the page's single thread; requests
 * "run in parallel" by awaiting their runs at once, kept apart by the slot
 * rules, the queue's per-thread count, the identity checks around every
 * await and each slot's cancelled flag.
 *
 * Each concern is a layer of its own file, each built on the one beneath:
 * the shared state (workCore), the shown thread (workThread), the runs'
 * questions (workQuestions), the queue and its runs (workRuns), sending
 * (workSending), proposals (workProposals), moving chats (workMoves) and the
 * answers to requests (workRequests).
 */
import { identityKey } from "../base/identity";
import { ThreadRequests } from "./workRequests";

export class ThreadWork extends ThreadRequests {
  identityKey(): string {
    return identityKey(this.host.currentIdentity());
  }
}
