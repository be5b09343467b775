// Stands in for the whole program when the page runs in a plain browser: answers every command with
// sample data, plays a capture with fake steps and sends the same "app:" events.
import type { AppStateSnapshot, CaptureTarget, GuideDefaults, Permissions, Rect, SavedRegion } from "../types";
import {
  MOCK_STEP_TEXTS,
  MOCK_VERSION,
  SAMPLE_DISPLAYS,
  SAMPLE_GUIDE_URL,
  SAMPLE_PROFILE,
  SAMPLE_SAVED_REGIONS,
  SAMPLE_SELECTOR_REGION_RECT,
  SAMPLE_WINDOWS,
  SAMPLE_WORKSPACE,
  type MockProfile,
} from "./sample_data";

export const MOCK_STEP_INTERVAL_MS = 1600;
export const MOCK_SIGN_IN_DELAY_MS = 1400;
export const MOCK_PERMISSION_GRANT_DELAY_MS = 1200;
export const MOCK_SAVE_DURATION_MS = 2200;
export const NOTHING_CAPTURED_TEXT = "Nothing was captured — no steps recorded.";

// What the mock needs of the page it runs in; tests pass their own.
export interface MockEnvironment {
  query(): string;
  set_fragment(fragment: string): void;
  inner_size(): { width: number; height: number };
  is_mac: boolean;
  warn(...data: unknown[]): void;
  random(): number;
}

export function browser_environment(is_mac: boolean): MockEnvironment {
  return {
    query: () => window.location.search,
    set_fragment: (fragment) => {
      window.location.hash = fragment;
    },
    inner_size: () => ({ width: window.innerWidth, height: window.innerHeight }),
    is_mac,
    warn: (...data) => console.warn(...data),
    random: () => Math.random(),
  };
}

type Callback = (payload: unknown) => void;
type Args = Record<string, unknown>;

function initial_state(): AppStateSnapshot {
  return { phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] };
}

function is_rect(value: unknown): value is Rect {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return ["x", "y", "w", "h"].every((key) => typeof r[key] === "number" && Number.isFinite(r[key]));
}

export class MockBackend {
  readonly listeners = new Map<string, Set<Callback>>();
  permissions: Permissions;
  stepTimer: ReturnType<typeof setInterval> | null = null;
  state: AppStateSnapshot = initial_state();
  savedRegions: SavedRegion[] = structuredClone(SAMPLE_SAVED_REGIONS);
  guideDefaults: GuideDefaults = { isPublic: true, teamAccess: 20 };
  showTrayIcon = true;
  account: MockProfile | null;

  private readonly env: MockEnvironment;

  constructor(env: MockEnvironment) {
    this.env = env;
    const onboard = env.query().includes("onboard");
    this.permissions = { accessibility: !onboard, screenRecording: !onboard };
    this.account = onboard ? null : { ...SAMPLE_PROFILE };
  }

  listen(event: string, callback: Callback): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(callback);
    return () => {
      this.listeners.get(event)?.delete(callback);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const callback of [...set]) callback(payload);
  }

  broadcast(): void {
    this.emit("app:state", structuredClone(this.state));
  }

  startFakeSteps(): void {
    this.stopFakeSteps();
    this.stepTimer = setInterval(() => this.add_fake_step(), MOCK_STEP_INTERVAL_MS);
  }

  stopFakeSteps(): void {
    if (this.stepTimer !== null) {
      clearInterval(this.stepTimer);
      this.stepTimer = null;
    }
  }

  async invoke(cmd: string, args: Args = {}): Promise<unknown> {
    const query = this.env.query();
    switch (cmd) {
      case "snapshot":
        return structuredClone(this.state);
      case "home_context":
        return {
          account: this.account ? { ...this.account } : null,
          permissions: { ...this.permissions },
          displays: structuredClone(SAMPLE_DISPLAYS),
          savedRegions: structuredClone(this.savedRegions),
          hasLastRegion: true,
          selectedDisplay: 1,
          defaultIsPublic: this.guideDefaults.isPublic,
          defaultTeamAccess: this.guideDefaults.teamAccess,
          showTrayIcon: this.showTrayIcon,
          version: MOCK_VERSION,
          platform: this.env.is_mac ? "macos" : "windows",
        };
      case "set_tray_visible":
        this.showTrayIcon = Boolean(args.visible);
        return undefined;
      case "begin_browser_sign_in":
        this.emit("app:auth-pending", null);
        setTimeout(() => {
          this.account = { ...SAMPLE_PROFILE };
          this.emit("app:signed-in", { ...this.account });
        }, MOCK_SIGN_IN_DELAY_MS);
        return undefined;
      case "sign_out":
        this.account = null;
        return undefined;
      case "current_workspace":
        return this.account ? { ...SAMPLE_WORKSPACE } : null;
      case "armed_record":
        return query.includes("armed") ? {} : null;
      case "clear_armed_record":
        return undefined;
      case "get_guide_defaults":
        return { ...this.guideDefaults };
      case "set_guide_defaults":
        this.guideDefaults = { isPublic: args.isPublic as boolean, teamAccess: args.teamAccess as number };
        return undefined;
      case "get_permissions":
        return { ...this.permissions };
      case "request_permission": {
        const kind = args.kind;
        setTimeout(() => {
          if (kind === "accessibility" || kind === "screenRecording") this.permissions[kind] = true;
        }, MOCK_PERMISSION_GRANT_DELAY_MS);
        return undefined;
      }
      case "open_permission_settings":
        return undefined;
      case "start_full_screen":
      case "start_saved_region":
      case "start_last_region":
        this.check_can_start();
        this.start_fake_capture({ kind: "display", displayId: 1 });
        return undefined;
      case "open_region_selector":
        this.check_can_start();
        this.env.set_fragment("#/selector");
        return undefined;
      case "selector_context": {
        const { width, height } = this.env.inner_size();
        return {
          display: { ...SAMPLE_DISPLAYS[0], rect: { x: 0, y: 0, w: width, h: height } },
          windows: structuredClone(SAMPLE_WINDOWS),
          savedRegions: this.savedRegions.map((region) => ({ ...region, rect: { ...SAMPLE_SELECTOR_REGION_RECT } })),
          lastRegion: null,
        };
      }
      case "selector_confirm":
        return this.selector_confirm(args.choice);
      case "selector_cancel":
        this.env.set_fragment("");
        return undefined;
      case "delete_saved_region":
        this.savedRegions = this.savedRegions.filter((region) => region.name !== args.name);
        return structuredClone(this.savedRegions);
      case "pause_capture":
        this.state.phase = "paused";
        this.broadcast();
        return undefined;
      case "resume_capture":
        this.state.phase = "recording";
        this.broadcast();
        return undefined;
      case "request_save":
        if (this.state.stepCount === 0) {
          this.state.phase = "idle";
          this.state.target = null;
          this.broadcast();
          this.emit("app:error", NOTHING_CAPTURED_TEXT);
        } else {
          this.state.phase = "pendingSave";
          this.stopFakeSteps();
          this.broadcast();
          this.emit("app:save-requested", null);
        }
        return undefined;
      case "cancel_save":
        this.state.phase = "recording";
        this.broadcast();
        this.startFakeSteps();
        return undefined;
      case "discard_capture":
        this.stopFakeSteps();
        this.state = initial_state();
        this.broadcast();
        return undefined;
      case "save_guide":
        return this.save_guide();
      case "hide_main_window":
        return undefined;
      case "is_translocated":
        return new URLSearchParams(query).has("translocated");
      case "countdown_begin": {
        const secs = args.secs ?? 3;
        if (typeof secs !== "number" || !Number.isInteger(secs) || secs < 0) {
          throw new Error("invalid args `secs` for command `countdown_begin`: expected a whole number");
        }
        return Date.now() + secs * 1000;
      }
      default:
        this.env.warn("[mock] unhandled command", cmd, args);
        return undefined;
    }
  }

  private check_can_start(): void {
    if (!this.account) throw new Error("not_signed_in");
    if (!this.permissions.accessibility || !this.permissions.screenRecording) {
      throw new Error("missing_permissions");
    }
  }

  private start_fake_capture(target: CaptureTarget): void {
    this.state = { phase: "recording", stepCount: 0, pendingUploads: 0, target, steps: [] };
    this.broadcast();
    this.startFakeSteps();
  }

  private add_fake_step(): void {
    if (this.state.phase !== "recording") return;
    const index = this.state.steps.length;
    this.state.steps.push({ index, description: MOCK_STEP_TEXTS[index % MOCK_STEP_TEXTS.length] });
    this.state.stepCount = this.state.steps.length;
    this.state.pendingUploads = Math.round(this.env.random() * 2);
    this.broadcast();
  }

  private selector_confirm(choice: unknown): undefined {
    if (typeof choice !== "object" || choice === null || !is_rect((choice as Args).rect)) {
      throw new Error("invalid args `choice` for command `selector_confirm`: expected a selector choice");
    }
    const { rect, windowId, saveName } = choice as { rect: Rect; windowId?: unknown; saveName?: unknown };
    const name = typeof saveName === "string" ? saveName.trim() : "";
    if (name !== "") {
      this.savedRegions = this.savedRegions.filter((region) => region.name !== name);
      this.savedRegions.push({ name, displayId: 1, rect: { ...rect } });
    }
    this.env.set_fragment("");
    const kind = windowId !== null && windowId !== undefined && windowId !== 0 ? "window" : "region";
    this.start_fake_capture({ kind, rect: { ...rect } });
    return undefined;
  }

  private save_guide(): Promise<string> {
    this.state.phase = "saving";
    this.broadcast();
    return new Promise((resolve) => {
      setTimeout(() => {
        this.stopFakeSteps();
        this.state = initial_state();
        this.broadcast();
        this.emit("app:guide-created", SAMPLE_GUIDE_URL);
        resolve(SAMPLE_GUIDE_URL);
      }, MOCK_SAVE_DURATION_MS);
    });
  }
}
