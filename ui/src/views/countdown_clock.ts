// The countdown shows the whole seconds left, rounded up, and wakes only when that number changes.

export const DEFAULT_COUNTDOWN_SECS = 3;

export function countdown_secs(params: URLSearchParams): number {
  const raw = params.get("secs");
  const secs = raw === null ? DEFAULT_COUNTDOWN_SECS : Math.floor(Number(raw));
  if (!Number.isFinite(secs)) return DEFAULT_COUNTDOWN_SECS;
  return Math.max(1, secs);
}

export function countdown_radius(params: URLSearchParams): number {
  const radius = Number(params.get("radius") ?? 0);
  return Number.isFinite(radius) ? radius : 0;
}

export interface CountdownTick {
  shown: number;
  // Milliseconds until the shown number next changes; null once the deadline has passed.
  next_in: number | null;
}

export function countdown_tick(deadline: number, now: number): CountdownTick {
  const rest = deadline - now;
  const shown = Math.max(0, Math.ceil(rest / 1000));
  return { shown, next_in: rest > 0 ? ((rest - 1) % 1000) + 1 : null };
}
