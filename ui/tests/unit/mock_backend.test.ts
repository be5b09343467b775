import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MockBackend, type MockEnvironment } from "../../src/mock/MockBackend";
import type { AppStateSnapshot, HomeContext, SavedRegion } from "../../src/types";

interface Harness {
  mock: MockBackend;
  fragments: string[];
  warnings: unknown[][];
  events: Array<[string, unknown]>;
}

function make(query = "", options: { is_mac?: boolean; random?: number } = {}): Harness {
  const fragments: string[] = [];
  const warnings: unknown[][] = [];
  const env: MockEnvironment = {
    query: () => query,
    set_fragment: (fragment) => fragments.push(fragment),
    inner_size: () => ({ width: 1280, height: 720 }),
    is_mac: options.is_mac ?? false,
    warn: (...data) => warnings.push(data),
    random: () => options.random ?? 0.5,
  };
  const mock = new MockBackend(env);
  const events: Array<[string, unknown]> = [];
  for (const name of [
    "app:state",
    "app:error",
    "app:save-requested",
    "app:guide-created",
    "app:auth-pending",
    "app:signed-in",
  ]) {
    mock.listen(name, (payload) => events.push([name, payload]));
  }
  return { mock, fragments, warnings, events };
}

const phases = (h: Harness) =>
  h.events.filter(([name]) => name === "app:state").map(([, s]) => (s as AppStateSnapshot).phase);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-03-01T10:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("MockBackend start and context", () => {
  test("signed in by default; home_context has the sample data", async () => {
    const { mock } = make("");
    const context = (await mock.invoke("home_context")) as HomeContext;
    expect(context.account).toMatchObject({ uid: "u1", displayName: null, photoURL: null });
    expect(context.account?.email).toContain("@");
    expect(context.permissions).toEqual({ accessibility: true, screenRecording: true });
    expect(context.displays.map((d) => [d.id, d.name, d.is_primary])).toEqual([
      [1, "Built-in Display", true],
      [2, "LG UltraFine", false],
    ]);
    expect(context.savedRegions.map((r) => r.name)).toEqual(["Dashboard demo", "Checkout flow"]);
    expect(context).toMatchObject({
      hasLastRegion: true,
      selectedDisplay: 1,
      defaultIsPublic: true,
      defaultTeamAccess: 20,
      showTrayIcon: true,
      version: "3.0.0",
      platform: "windows",
    });
  });

  test("the platform follows IS_MAC", async () => {
    const { mock } = make("", { is_mac: true });
    expect(((await mock.invoke("home_context")) as HomeContext).platform).toBe("macos");
  });

  test("onboard: no account and both permissions missing; request_permission grants 1200 ms later", async () => {
    const { mock } = make("?onboard");
    const context = (await mock.invoke("home_context")) as HomeContext;
    expect(context.account).toBeNull();
    expect(context.permissions).toEqual({ accessibility: false, screenRecording: false });

    await mock.invoke("request_permission", { kind: "accessibility" });
    await vi.advanceTimersByTimeAsync(1199);
    expect(await mock.invoke("get_permissions")).toEqual({ accessibility: false, screenRecording: false });
    await vi.advanceTimersByTimeAsync(1);
    expect(await mock.invoke("get_permissions")).toEqual({ accessibility: true, screenRecording: false });
    await mock.invoke("request_permission", { kind: "screenRecording" });
    await mock.invoke("request_permission", { kind: "camera" });
    await vi.advanceTimersByTimeAsync(1200);
    expect(await mock.invoke("get_permissions")).toEqual({ accessibility: true, screenRecording: true });
  });

  test("onboard matches anywhere in the query; translocated needs a parameter of that name", async () => {
    expect(((await make("?x=reonboarding").mock.invoke("home_context")) as HomeContext).account).toBeNull();
    expect(await make("?translocated").mock.invoke("is_translocated")).toBe(true);
    expect(await make("?translocated=1&a").mock.invoke("is_translocated")).toBe(true);
    expect(await make("?nottranslocated=1").mock.invoke("is_translocated")).toBe(false);
    expect(await make("?x=translocated").mock.invoke("is_translocated")).toBe(false);
  });

  test("armed matches anywhere in the query, at each call", async () => {
    expect(await make("?armed").mock.invoke("armed_record")).toEqual({});
    expect(await make("?x=disarmed").mock.invoke("armed_record")).toEqual({});
    expect(await make("?update").mock.invoke("armed_record")).toBeNull();
  });

  test("sign-in: auth-pending at once, signed-in with the profile 1400 ms later", async () => {
    const h = make("?onboard");
    await h.mock.invoke("begin_browser_sign_in");
    expect(h.events).toEqual([["app:auth-pending", null]]);
    await vi.advanceTimersByTimeAsync(1400);
    expect(h.events[1][0]).toBe("app:signed-in");
    expect(h.events[1][1]).toMatchObject({ uid: "u1" });
    expect(await h.mock.invoke("current_workspace")).toEqual({ id: "team_123", name: "Acme Inc" });
    await h.mock.invoke("sign_out");
    expect(await h.mock.invoke("current_workspace")).toBeNull();
    expect(((await h.mock.invoke("home_context")) as HomeContext).account).toBeNull();
  });

  test("guide defaults and tray icon are stored unchecked", async () => {
    const { mock } = make();
    await mock.invoke("set_guide_defaults", { isPublic: true, teamAccess: 0 });
    expect(await mock.invoke("get_guide_defaults")).toEqual({ isPublic: true, teamAccess: 0 });
    await mock.invoke("set_tray_visible", { visible: false });
    expect(((await mock.invoke("home_context")) as HomeContext).showTrayIcon).toBe(false);
  });

  test("an unknown command resolves with nothing after a console warning", async () => {
    const h = make();
    await expect(h.mock.invoke("make_coffee", { sugar: 2 })).resolves.toBeUndefined();
    expect(h.warnings).toEqual([["[mock] unhandled command", "make_coffee", { sugar: 2 }]]);
  });

  test("countdown_begin answers a deadline secs ahead, 3 s without secs", async () => {
    const { mock } = make();
    const now = Date.now();
    expect(await mock.invoke("countdown_begin")).toBe(now + 3000);
    expect(await mock.invoke("countdown_begin", { secs: 5 })).toBe(now + 5000);
    await expect(mock.invoke("countdown_begin", { secs: "soon" })).rejects.toThrow("secs");
  });
});

describe("MockBackend capture", () => {
  test("a start while signed out fails with not_signed_in, even with permissions missing", async () => {
    const { mock } = make("?onboard");
    for (const cmd of ["start_full_screen", "start_saved_region", "start_last_region", "open_region_selector"]) {
      await expect(mock.invoke(cmd, { displayId: 1 })).rejects.toThrow("not_signed_in");
    }
  });

  test("signed in with a permission missing fails with missing_permissions", async () => {
    const { mock } = make("?onboard");
    await mock.invoke("begin_browser_sign_in");
    await vi.advanceTimersByTimeAsync(1400);
    await expect(mock.invoke("start_full_screen")).rejects.toThrow("missing_permissions");
  });

  test("fake steps every 1600 ms, descriptions cycle, pause holds them, resume goes on", async () => {
    const h = make("", { random: 0.8 });
    await h.mock.invoke("start_full_screen", { displayId: 2 });
    expect(h.mock.state).toMatchObject({ phase: "recording", target: { kind: "display", displayId: 1 } });
    await vi.advanceTimersByTimeAsync(1600 * 7);
    const state = h.mock.state;
    expect(state.stepCount).toBe(7);
    expect(state.steps[0]).toEqual({ index: 0, description: 'Click on "New project"' });
    expect(state.steps[6]).toEqual({ index: 6, description: 'Click on "New project"' });
    expect(state.steps[5].description).toBe('Click on "Send invite"');
    expect(state.pendingUploads).toBe(2);

    await h.mock.invoke("pause_capture");
    await vi.advanceTimersByTimeAsync(1600 * 3);
    expect(h.mock.state.stepCount).toBe(7);
    await h.mock.invoke("resume_capture");
    await vi.advanceTimersByTimeAsync(1600);
    expect(h.mock.state.steps.at(-1)).toEqual({ index: 7, description: 'Click on "Share"' });
  });

  test("pendingUploads is random 0, 1 or 2", async () => {
    for (const [random, uploads] of [
      [0, 0],
      [0.24, 0],
      [0.26, 1],
      [0.74, 1],
      [0.76, 2],
    ] as const) {
      const h = make("", { random });
      await h.mock.invoke("start_full_screen");
      await vi.advanceTimersByTimeAsync(1600);
      expect(h.mock.state.pendingUploads).toBe(uploads);
      await h.mock.invoke("discard_capture");
    }
  });

  test("request_save without steps: idle state first, then the error; the timer keeps running idle", async () => {
    const h = make();
    await h.mock.invoke("start_full_screen");
    h.events.length = 0;
    await h.mock.invoke("request_save");
    expect(h.events.map(([name]) => name)).toEqual(["app:state", "app:error"]);
    expect(h.events[0][1]).toMatchObject({ phase: "idle", target: null });
    expect(h.events[1][1]).toBe("Nothing was captured — no steps recorded.");
    expect(h.mock.stepTimer).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1600 * 2);
    expect(h.mock.state.stepCount).toBe(0);
  });

  test("request_save with steps: pendingSave, steps stop, state then save-requested; cancel_save resumes", async () => {
    const h = make();
    await h.mock.invoke("start_full_screen");
    await vi.advanceTimersByTimeAsync(1600 * 2);
    h.events.length = 0;
    await h.mock.invoke("request_save");
    expect(h.events.map(([name]) => name)).toEqual(["app:state", "app:save-requested"]);
    expect(h.events[0][1]).toMatchObject({ phase: "pendingSave", stepCount: 2 });
    expect(h.events[1][1]).toBeNull();
    await vi.advanceTimersByTimeAsync(1600 * 2);
    expect(h.mock.state.stepCount).toBe(2);

    await h.mock.invoke("cancel_save");
    expect(h.mock.state.phase).toBe("recording");
    await vi.advanceTimersByTimeAsync(1600);
    expect(h.mock.state.stepCount).toBe(3);
  });

  test("save_guide: saving at once, after 2200 ms idle, then guide-created; the answer is the URL", async () => {
    const h = make();
    await h.mock.invoke("start_full_screen");
    await vi.advanceTimersByTimeAsync(1600);
    await h.mock.invoke("request_save");
    h.events.length = 0;
    const answer = h.mock.invoke("save_guide", { title: "x", isPublic: false, teamAccess: 10 });
    expect(phases(h)).toEqual(["saving"]);
    await vi.advanceTimersByTimeAsync(2199);
    expect(phases(h)).toEqual(["saving"]);
    await vi.advanceTimersByTimeAsync(1);
    const url = await answer;
    expect(url).toMatch(/^https:\/\/.+\/guides\/mock-guide-id$/);
    expect(h.events.map(([name]) => name)).toEqual(["app:state", "app:state", "app:guide-created"]);
    expect(h.events[1][1]).toEqual({ phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] });
    expect(h.events[2][1]).toBe(url);
  });

  test("a save finishes even when a new capture started meanwhile, and resets it", async () => {
    const h = make();
    await h.mock.invoke("start_full_screen");
    await vi.advanceTimersByTimeAsync(1600);
    await h.mock.invoke("request_save");
    const answer = h.mock.invoke("save_guide");
    await h.mock.invoke("discard_capture");
    await h.mock.invoke("start_full_screen");
    await vi.advanceTimersByTimeAsync(2200);
    await answer;
    expect(h.mock.state.phase).toBe("idle");
    expect(h.mock.stepTimer).toBeNull();
    expect(h.events.at(-1)?.[0]).toBe("app:guide-created");
  });

  test("pause, resume and cancel_save change the phase from any phase", async () => {
    const h = make();
    await h.mock.invoke("pause_capture");
    expect(h.mock.state.phase).toBe("paused");
    await h.mock.invoke("resume_capture");
    expect(h.mock.state.phase).toBe("recording");
    await h.mock.invoke("discard_capture");
    await h.mock.invoke("cancel_save");
    expect(h.mock.state.phase).toBe("recording");
    await h.mock.invoke("discard_capture");
  });

  test("snapshots and broadcasts are copies", async () => {
    const h = make();
    await h.mock.invoke("start_full_screen");
    const snapshot = (await h.mock.invoke("snapshot")) as AppStateSnapshot;
    snapshot.steps.push({ index: 99, description: "x" });
    (h.events[0][1] as AppStateSnapshot).phase = "saving";
    expect(h.mock.state.steps).toEqual([]);
    expect(h.mock.state.phase).toBe("recording");
    await h.mock.invoke("discard_capture");
  });
});

describe("MockBackend region selector", () => {
  test("open_region_selector turns this page into the selector", async () => {
    const h = make();
    await h.mock.invoke("open_region_selector", { displayId: 2 });
    expect(h.fragments).toEqual(["#/selector"]);
  });

  test("selector_context: display 1 at the window's size, the windows, the saved regions moved", async () => {
    const { mock } = make();
    const context = (await mock.invoke("selector_context")) as {
      display: { id: number; rect: unknown };
      windows: Array<{ id: number }>;
      savedRegions: SavedRegion[];
      lastRegion: unknown;
    };
    expect(context.display).toMatchObject({ id: 1, rect: { x: 0, y: 0, w: 1280, h: 720 }, scale: 2 });
    expect(context.windows.map((w) => w.id)).toEqual([11, 12]);
    expect(context.savedRegions.map((r) => [r.name, r.rect])).toEqual([
      ["Dashboard demo", { x: 140, y: 120, w: 420, h: 300 }],
      ["Checkout flow", { x: 140, y: 120, w: 420, h: 300 }],
    ]);
    expect(context.lastRegion).toBeNull();
  });

  test.each([
    [{ rect: { x: 1, y: 2, w: 300, h: 200 }, windowId: 11, saveName: null }, "window"],
    [{ rect: { x: 1, y: 2, w: 300, h: 200 }, windowId: 0, saveName: null }, "region"],
    [{ rect: { x: 1, y: 2, w: 300, h: 200 }, windowId: null, saveName: null }, "region"],
  ])("selector_confirm %j starts a %s capture and returns to the main view", async (choice, kind) => {
    const h = make();
    await h.mock.invoke("selector_confirm", { choice });
    expect(h.fragments).toEqual([""]);
    expect(h.mock.state).toMatchObject({ phase: "recording", target: { kind, rect: choice.rect } });
    await h.mock.invoke("discard_capture");
  });

  test("a save name of only spaces saves nothing; an existing name is replaced and moves last", async () => {
    const h = make();
    const rect = { x: 5, y: 6, w: 700, h: 500 };
    await h.mock.invoke("selector_confirm", { choice: { rect, windowId: null, saveName: "   " } });
    expect(h.mock.savedRegions.map((r) => r.name)).toEqual(["Dashboard demo", "Checkout flow"]);
    await h.mock.invoke("selector_confirm", { choice: { rect, windowId: null, saveName: "  Dashboard demo " } });
    expect(h.mock.savedRegions).toEqual([
      { name: "Checkout flow", displayId: 1, rect: { x: 300, y: 200, w: 900, h: 640 } },
      { name: "Dashboard demo", displayId: 1, rect },
    ]);
    await h.mock.invoke("discard_capture");
  });

  test("a malformed choice is refused and changes nothing", async () => {
    const h = make();
    await expect(h.mock.invoke("selector_confirm", { choice: { rect: { x: 1 } } })).rejects.toThrow("choice");
    expect(h.fragments).toEqual([]);
    expect(h.mock.state.phase).toBe("idle");
  });

  test("selector_cancel returns to the main view", async () => {
    const h = make();
    await h.mock.invoke("selector_cancel");
    expect(h.fragments).toEqual([""]);
  });

  test("delete_saved_region answers the remaining list; an unknown name leaves it unchanged", async () => {
    const { mock } = make();
    expect(((await mock.invoke("delete_saved_region", { name: "nope" })) as SavedRegion[]).length).toBe(2);
    const rest = (await mock.invoke("delete_saved_region", { name: "Dashboard demo" })) as SavedRegion[];
    expect(rest.map((r) => r.name)).toEqual(["Checkout flow"]);
  });
});
