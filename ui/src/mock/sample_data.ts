// Sample data of the browser development backend.
import type { DisplayRecord, SavedRegion, SelectableWindow, Workspace } from "../types";
import { MAKER_SITE_ORIGIN } from "../foundation/site";

// The mock spells the photo key the way the web sign-in once did; the program writes photoUrl.
export interface MockProfile {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoURL: string | null;
}

export const SAMPLE_PROFILE: MockProfile = {
  uid: "u1",
  email: "alex.morgan@example.com",
  displayName: null,
  photoURL: null,
};

export const SAMPLE_SAVED_REGIONS: SavedRegion[] = [
  { name: "Dashboard demo", displayId: 1, rect: { x: 120, y: 90, w: 1280, h: 800 } },
  { name: "Checkout flow", displayId: 1, rect: { x: 300, y: 200, w: 900, h: 640 } },
];

export const SAMPLE_DISPLAYS: DisplayRecord[] = [
  { id: 1, name: "Built-in Display", rect: { x: 0, y: 0, w: 1512, h: 982 }, scale: 2, is_primary: true },
  { id: 2, name: "LG UltraFine", rect: { x: 1512, y: 0, w: 2560, h: 1440 }, scale: 2, is_primary: false },
];

export const SAMPLE_WINDOWS: SelectableWindow[] = [
  { id: 11, title: "Figma — Quorvane app", app_name: "Figma", rect: { x: 80, y: 60, w: 760, h: 500 } },
  { id: 12, title: "Linear", app_name: "Linear", rect: { x: 420, y: 220, w: 700, h: 460 } },
];

export const SAMPLE_SELECTOR_REGION_RECT = { x: 140, y: 120, w: 420, h: 300 };

export const SAMPLE_WORKSPACE: Workspace = { id: "team_123", name: "Acme Inc" };

export const SAMPLE_GUIDE_URL = `${MAKER_SITE_ORIGIN}/guides/mock-guide-id`;

export const MOCK_STEP_TEXTS: readonly string[] = [
  'Click on "New project"',
  'Click on "Share"',
  'Click on the "Search" field',
  'Click on "Invite teammates"',
  'Select "Can edit"',
  'Click on "Send invite"',
];

export const MOCK_VERSION = "3.0.0";
