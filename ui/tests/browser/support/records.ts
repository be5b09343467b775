// Records as the program sends them, for fake-shell pages.
import type { AppStateSnapshot, CapturePhase, HomeContext } from "../../../src/types";

export function home_context(overrides: Partial<HomeContext> = {}): HomeContext {
  return {
    account: { uid: "u9", email: "sam@example.com", displayName: "Sam", photoUrl: null },
    permissions: { accessibility: true, screenRecording: true },
    displays: [{ id: 7, name: "Display 1", rect: { x: 0, y: 0, w: 1920, h: 1080 }, scale: 1, is_primary: true }],
    savedRegions: [],
    hasLastRegion: false,
    selectedDisplay: 7,
    defaultIsPublic: true,
    defaultTeamAccess: 20,
    showTrayIcon: true,
    version: "3.0.4",
    platform: "windows",
    ...overrides,
  };
}

export function snapshot(phase: CapturePhase = "idle", steps = 0): AppStateSnapshot {
  return {
    phase,
    stepCount: steps,
    pendingUploads: 0,
    target: phase === "idle" ? null : { kind: "display", display_id: 7 },
    steps: Array.from({ length: steps }, (_, index) => ({ index, description: `Click on "Item ${index + 1}"` })),
  };
}
