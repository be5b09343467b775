// Records exchanged with the program (its commands and "app:" events).

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Profile {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoUrl?: string | null;
}

export interface Workspace {
  id: string;
  name: string;
}

export interface DisplayRecord {
  id: number;
  name: string;
  rect: Rect;
  scale: number;
  is_primary: boolean;
}

export interface SavedRegion {
  name: string;
  displayId: number;
  rect: Rect;
}

export interface Permissions {
  accessibility: boolean;
  screenRecording: boolean;
}

export type PermissionKind = keyof Permissions;

export interface HomeContext {
  account: Profile | null;
  permissions: Permissions;
  displays: DisplayRecord[];
  savedRegions: SavedRegion[];
  hasLastRegion: boolean;
  selectedDisplay: number | null;
  defaultIsPublic: boolean;
  defaultTeamAccess: number;
  showTrayIcon: boolean;
  version: string;
  platform: string;
}

export type CapturePhase = "idle" | "recording" | "paused" | "pendingSave" | "saving";

// No page reads the target; it is passed through as the program sends it.
export type CaptureTarget = { kind: "display" | "region" | "window" } & Record<string, unknown>;

export interface StepEntry {
  index: number;
  description: string;
}

export interface AppStateSnapshot {
  phase: CapturePhase;
  stepCount: number;
  pendingUploads: number;
  target: CaptureTarget | null;
  steps: StepEntry[];
}

export interface SelectableWindow {
  id: number;
  title: string;
  app_name: string;
  rect: Rect;
}

export interface SelectorContext {
  display: DisplayRecord;
  windows: SelectableWindow[];
  savedRegions: SavedRegion[];
  lastRegion: SavedRegion | null;
}

export interface SelectorChoice {
  rect: Rect;
  windowId: number | null;
  saveName: string | null;
}

export interface GuideDefaults {
  isPublic: boolean;
  teamAccess: number;
}
