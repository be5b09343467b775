import { expect, test } from "vitest";
import { badge_label, border_pad } from "../../../src/views/BorderOverlayView";
import { short_guide_link } from "../../../src/views/GuideCreatedView";
import { default_display, region_size_label } from "../../../src/views/HomeView";
import { step_caption } from "../../../src/views/RecordingView";
import { selector_choice, size_label } from "../../../src/views/RegionSelectorView";
import { discard_label, progress_line, step_line } from "../../../src/views/SaveGuideView";
import { account_label, site_url } from "../../../src/views/SettingsView";
import { settle_team_access, team_access_options } from "../../../src/views/team_access";
import type { AppStateSnapshot, DisplayRecord } from "../../../src/types";

function display(id: number, is_primary = false): DisplayRecord {
  return { id, name: `D${id}`, rect: { x: 0, y: 0, w: 1, h: 1 }, scale: 1, is_primary };
}

test("default display: the stored one while listed, else the primary, else the first, else none", () => {
  expect(default_display([display(1), display(2, true)], 1)).toBe(1);
  expect(default_display([display(1), display(2, true)], null)).toBe(2);
  expect(default_display([display(1), display(2, true)], 9)).toBe(2);
  expect(default_display([display(3), display(4)], null)).toBe(3);
  expect(default_display([], 5)).toBeNull();
});

test("team access: public access never stands with None", () => {
  expect(settle_team_access(true, "0")).toBe("20");
  expect(settle_team_access(false, "0")).toBe("0");
  expect(settle_team_access(true, "10")).toBe("10");
  expect(team_access_options(true).map((o) => o.label)).toEqual(["Can view", "Can edit"]);
  expect(team_access_options(false).map((o) => o.value)).toEqual(["0", "10", "20"]);
});

test.each([
  [0, "steps captured", "0 steps", "Discard 0 steps?", "Assembling steps…"],
  [1, "step captured", "1 step", "Discard 1 step?", "Finishing 1 upload…"],
  [2, "steps captured", "2 steps", "Discard 2 steps?", "Finishing 2 uploads…"],
])("%d: singular only for one", (n, caption, line, discard, progress) => {
  expect(step_caption(n)).toBe(caption);
  expect(step_line(n, 0)).toBe(line);
  expect(discard_label(true, n)).toBe(discard);
  expect(progress_line(n)).toBe(progress);
});

test("the save header line adds the uploads still running", () => {
  expect(step_line(3, 2)).toBe("3 steps · 2 still uploading");
  expect(discard_label(false, 3)).toBe("Discard");
});

test.each([
  [null, "REC"],
  [{ phase: "recording", stepCount: 0 }, "REC"],
  [{ phase: "recording", stepCount: 1 }, "1 step"],
  [{ phase: "saving", stepCount: 12 }, "12 steps"],
  [{ phase: "paused", stepCount: 4 }, "Paused"],
])("border badge of %j reads %j", (snapshot, label) => {
  expect(badge_label(snapshot as AppStateSnapshot | null)).toBe(label);
});

test("border pad: 26 when absent or not a number", () => {
  expect(border_pad(new URLSearchParams(""))).toBe(26);
  expect(border_pad(new URLSearchParams("pad=40"))).toBe(40);
  expect(border_pad(new URLSearchParams("pad=wide"))).toBe(26);
});

test("sizes: saved areas without spaces, the selection with them, both rounded", () => {
  expect(region_size_label({ name: "a", displayId: 1, rect: { x: 0, y: 0, w: 1279.6, h: 800.4 } })).toBe("1280×800");
  expect(size_label({ x: 0, y: 0, w: 640.4, h: 359.5 })).toBe("640 × 360");
});

test("the selector's choice keeps the fractions and trims the name", () => {
  const rect = { x: 1.5, y: 2.25, w: 40.75, h: 41 };
  expect(selector_choice(rect, 7, "  Home  ")).toEqual({ rect, windowId: 7, saveName: "Home" });
  expect(selector_choice(rect, null, " \t ")).toEqual({ rect, windowId: null, saveName: null });
});

test("the guide link drops only the first secure www prefix", () => {
  expect(short_guide_link("https://www.example.com/g/1")).toBe("example.com/g/1");
  expect(short_guide_link("http://www.example.com/g/1")).toBe("http://www.example.com/g/1");
  expect(short_guide_link("https://example.com/?next=https://www.x.y")).toBe("https://example.com/?next=x.y");
});

test("settings texts", () => {
  expect(account_label({ uid: "u", email: "a@b.c", displayName: "A" })).toBe("a@b.c");
  expect(account_label({ uid: "u", email: "", displayName: "A" })).toBe("A");
  expect(account_label({ uid: "u", email: null, displayName: null })).toBe("Signed in");
  expect(site_url("/contact")).toBe("https://quorvane.com/contact?utm_source=quorvane-desktop-app");
});
