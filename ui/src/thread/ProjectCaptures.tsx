/** A visual review's captures, read from the project's folder as the current account: the thread's fill of the project checks' place. */
import type { Slots } from "../base/contribution";
import { CaptureThumbs } from "./FileViews";
import { useProjectReaders } from "./projectReaders";

export function ProjectCaptures({ dir, items }: Slots["projectCaptures"]) {
  const readers = useProjectReaders(dir);
  return readers ? <CaptureThumbs items={items} readers={readers} /> : null;
}
