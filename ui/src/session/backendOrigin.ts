/**
 * The backend whose accounts are offered: set from `backend_status` by the
 * start gate and by the account screen, read by the remembered accounts.
 */
export type Origin = "cloud" | "local";

let currentOrigin: Origin = "cloud";

export const setOrigin = (origin: Origin): void => {
  currentOrigin = origin;
};
export const getOrigin = (): Origin => currentOrigin;
