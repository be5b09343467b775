export const TOAST_DURATION_MS = 4200;
export const UPDATE_FIRST_CHECK_DELAY_MS = 8000;
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
// Shown by the browser's "update" flag instead of a real check.
export const MOCK_UPDATE_VERSION = "9.9.9";

export const VIEW_EASE = [0.25, 0.8, 0.3, 1] as const;
// The stylesheet's "ease-out" curve.
export const EASE_OUT = [0, 0, 0.2, 1] as const;
