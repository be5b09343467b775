import { describe, expect, test } from "vitest";
import { start_view, view_after_state, type MainView } from "../../src/main-window/choose_view";
import type { AppStateSnapshot, CapturePhase, HomeContext } from "../../src/types";

function context(overrides: Partial<HomeContext> = {}): HomeContext {
  return {
    account: { uid: "u1", email: "a@example.com", displayName: null, photoUrl: null },
    permissions: { accessibility: true, screenRecording: true },
    displays: [],
    savedRegions: [],
    hasLastRegion: false,
    selectedDisplay: null,
    defaultIsPublic: true,
    defaultTeamAccess: 20,
    showTrayIcon: true,
    version: "3.0.4",
    platform: "windows",
    ...overrides,
  };
}

function snapshot(phase: CapturePhase): AppStateSnapshot {
  return { phase, stepCount: 0, pendingUploads: 0, target: null, steps: [] };
}

describe("start_view", () => {
  test.each([
    ["idle", "home"],
    ["recording", "recording"],
    ["paused", "recording"],
    ["pendingSave", "save"],
    ["saving", "save"],
  ] as const)("signed in, phase %s -> %s", (phase, view) => {
    expect(start_view(context(), snapshot(phase))).toBe(view);
  });

  test("no account gives onboarding whatever the phase", () => {
    for (const phase of ["idle", "recording", "saving"] as const) {
      expect(start_view(context({ account: null }), snapshot(phase))).toBe("onboarding");
    }
  });

  test("missing permissions count only on macOS", () => {
    const missing = { accessibility: true, screenRecording: false };
    expect(start_view(context({ platform: "macos", permissions: missing }), snapshot("idle"))).toBe("onboarding");
    expect(start_view(context({ platform: "windows", permissions: missing }), snapshot("idle"))).toBe("home");
  });
});

describe("view_after_state", () => {
  const cases: Array<[MainView, CapturePhase, MainView]> = [
    ["onboarding", "recording", "onboarding"],
    ["loading", "pendingSave", "loading"],
    ["home", "recording", "recording"],
    ["settings", "recording", "recording"],
    ["settings", "paused", "recording"],
    ["home", "pendingSave", "save"],
    ["recording", "saving", "save"],
    ["recording", "idle", "home"],
    ["save", "idle", "save"],
    ["settings", "idle", "settings"],
    ["permissions", "idle", "permissions"],
  ];
  test.each(cases)("view %s, phase %s -> %s", (view, phase, next) => {
    expect(view_after_state(view, phase)).toBe(next);
  });
});
