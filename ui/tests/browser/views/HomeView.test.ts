import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, shown_view, use_browser } from "../support/page";
import { home_context } from "../support/records";
import type { DisplayRecord, SavedRegion } from "../../../src/types";
import { calls, mock_hook_script, reset_mock, set_reply, toast_text, use_shared_page } from "./helpers";

use_browser();

function display(id: number, name: string, is_primary: boolean): DisplayRecord {
  return { id, name, rect: { x: 0, y: 0, w: 1920, h: 1080 }, scale: 1, is_primary };
}

function region(name: string, w = 800, h = 600): SavedRegion {
  return { name, displayId: 1, rect: { x: 0, y: 0, w, h } };
}

// One page with a paused clock for the whole file. Each test sets its answers, lets the main window
// take the new context, then shows home afresh (by way of another view), so the view starts from it.
const shared = use_shared_page({ query: "noanim", fake_clock: true, init_scripts: [mock_hook_script()] });

const IDLE = { phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] };

async function open_home(replies: Record<string, unknown> = {}) {
  const opened = shared();
  const { page } = opened;
  // Lets the previous test's toast run out, and closes a dialog it left open.
  await page.clock.runFor(5000);
  await page.keyboard.press("Escape");
  await reset_mock(page, replies);
  await page.evaluate(() => {
    (window as any).__QUORVANE_MOCK__.savedRegions = [
      { name: "Dashboard demo", displayId: 1, rect: { x: 120, y: 90, w: 1280, h: 800 } },
      { name: "Checkout flow", displayId: 1, rect: { x: 300, y: 200, w: 900, h: 640 } },
    ];
  });
  await mock_emit(page, "app:state", IDLE);
  await expect.poll(async () => (await calls(page, "home_context")).length).toBe(1);
  await page.clock.runFor(50);
  await mock_emit(page, "app:save-requested");
  await shown_view(page, "save").waitFor();
  await mock_emit(page, "app:start-blocked");
  await page.clock.runFor(50);
  await shown_view(page, "home").getByRole("button", { name: "Record full screen" }).waitFor();
  await reset_mock(page, replies);
  return { ...opened, context: { close: async () => undefined } };
}

const picker = (page: Page) => page.getByRole("combobox", { name: "Display" });

async function start_args(page: Page) {
  await page.getByRole("button", { name: "Record full screen" }).click();
  await page.getByRole("button", { name: "Select area or window" }).click();
  await expect.poll(async () => (await calls(page, "open_region_selector")).length).toBe(1);
  return [(await calls(page, "start_full_screen"))[0].args, (await calls(page, "open_region_selector"))[0].args];
}

describe("home view", () => {
  test("the picker lists the displays with the primary marked; the chosen display goes with both starts", async () => {
    const { page, context, errors } = await open_home({ start_full_screen: null, open_region_selector: null });
    expect(
      await picker(page)
        .locator("option")
        .evaluateAll((options) => options.map((o) => o.textContent)),
    ).toEqual(["Built-in Display  ·  Primary", "LG UltraFine"]);
    expect(await picker(page).inputValue()).toBe("1");
    await picker(page).selectOption("2");
    expect(await start_args(page)).toEqual([{ displayId: 2 }, { displayId: 2 }]);
    // Nothing is sent for the choice itself.
    expect((await calls(page)).map((call) => call.cmd)).not.toContain("set_selected_display");
    expect(await page.getByText("Ctrl+Shift+3").count()).toBe(1);
    expect(await page.locator(".home-footer").innerText()).toMatch(/^Ctrl\+Shift\+4\s*to finish a capture\s*v3\.0\.0$/);
    expect(errors).toEqual([]);
    await context.close();
  });

  test.each([
    ["one display: no picker, its id is sent", [display(7, "Only", false)], 9, 7],
    ["no display: no picker, null is sent", [], null, null],
  ])("%s", async (_name, displays, selected, expected) => {
    const { page, context } = await open_home({
      home_context: home_context({ displays, selectedDisplay: selected }),
      start_full_screen: null,
      open_region_selector: null,
    });
    expect(await picker(page).count()).toBe(0);
    expect(await start_args(page)).toEqual([{ displayId: expected }, { displayId: expected }]);
    await context.close();
  });

  test.each([
    ["the primary display", [display(1, "A", false), display(2, "B", true), display(3, "C", false)], "2"],
    ["the first display when none is primary", [display(1, "A", false), display(2, "B", false)], "1"],
  ])("without a stored display the picker shows %s", async (_name, displays, expected) => {
    const { page, context } = await open_home({ home_context: home_context({ displays, selectedDisplay: null }) });
    expect(await picker(page).inputValue()).toBe(expected);
    await context.close();
  });

  test("a picked display survives new contexts while it is listed, then gives way to the default", async () => {
    const displays = [display(1, "A", true), display(2, "B", false)];
    const { page, context } = await open_home({ home_context: home_context({ displays, selectedDisplay: 1 }) });
    await picker(page).selectOption("2");
    await mock_emit(page, "app:state", { phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] });
    await expect.poll(async () => (await calls(page, "home_context")).length).toBeGreaterThan(0);
    await page.clock.runFor(50);
    expect(await picker(page).inputValue()).toBe("2");

    await set_reply(
      page,
      "home_context",
      home_context({ displays: [display(1, "A", true), display(3, "C", false)], selectedDisplay: 1 }),
    );
    await mock_emit(page, "app:state", { phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] });
    await expect.poll(() => picker(page).inputValue()).toBe("1");
    await context.close();
  });

  test("a saved area starts by its name and shows its stored size rounded", async () => {
    const { page, context } = await open_home({
      home_context: home_context({ savedRegions: [region("Odd size", 1279.6, 800.4), region("Other")] }),
      start_saved_region: null,
    });
    const row = page.getByTestId("saved-area").first();
    expect(await row.innerText()).toMatch(/^Odd size\s*1280×800$/);
    await page.getByRole("button", { name: /^Odd size/ }).click();
    await expect
      .poll(() => calls(page, "start_saved_region"))
      .toEqual([{ cmd: "start_saved_region", args: { name: "Odd size" } }]);
    await context.close();
  });

  test("deleting saved areas: the list follows the answer, and the section goes with the last one", async () => {
    const { page, context } = await open_home();
    expect(await page.getByTestId("saved-area").count()).toBe(2);
    await page.getByRole("button", { name: "Delete Dashboard demo" }).click();
    await expect.poll(() => page.getByTestId("saved-area").count()).toBe(1);
    expect(await calls(page, "delete_saved_region")).toEqual([
      { cmd: "delete_saved_region", args: { name: "Dashboard demo" } },
    ]);
    // The context is refreshed after the answer.
    const sent = (await calls(page)).map((call) => call.cmd);
    expect(sent.lastIndexOf("home_context")).toBeGreaterThan(sent.indexOf("delete_saved_region"));

    await page.getByRole("button", { name: "Delete Checkout flow" }).click();
    await expect.poll(() => page.getByText("Saved areas").count()).toBe(0);
    // The footer stays at the bottom of the window: 16 px from it.
    const footer = await page.locator(".home-footer").boundingBox();
    expect(footer!.y + footer!.height).toBeCloseTo(668 - 16, 0);
    await context.close();
  });

  test("a deletion the program could not save says so and the list follows the refreshed context", async () => {
    const text = "Couldn't save your settings: write(settings.json.tmp) failed: No space left on device.";
    const { page, context } = await open_home({ delete_saved_region: { error: text } });
    await page.getByRole("button", { name: "Delete Dashboard demo" }).click();
    await expect.poll(() => toast_text(page)).toBe(text);
    const sent = (await calls(page)).map((call) => call.cmd);
    expect(sent.lastIndexOf("home_context")).toBeGreaterThan(sent.indexOf("delete_saved_region"));
    await context.close();
  });

  test("twenty saved areas: all are listed in a scrolling list; the footer stays in place", async () => {
    const savedRegions = Array.from({ length: 20 }, (_, i) => region(`Area ${i + 1}`));
    const { page, context } = await open_home({ home_context: home_context({ savedRegions }) });
    expect(await page.getByTestId("saved-area").count()).toBe(20);
    const list = page.locator(".home-saved-list");
    expect(await list.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    const footer = await page.locator(".home-footer").boundingBox();
    expect(footer!.y + footer!.height).toBeCloseTo(668 - 16, 0);
    expect(await list.evaluate((e) => ((e.scrollTop = e.scrollHeight), e.scrollTop))).toBeGreaterThan(0);
    expect(await page.getByRole("button", { name: /^Area 20/ }).isVisible()).toBe(true);
    await context.close();
  });

  test.each([
    ["Saved region not found", "toast"],
    ["capture refused: not_signed_in (token)", "dialog"],
    ["missing_permissions", "permissions"],
  ])("a start failing with %j shows the %s", async (failure, outcome) => {
    const { page, context } = await open_home({ start_saved_region: { error: failure } });
    await page.getByRole("button", { name: /^Dashboard demo/ }).click();
    if (outcome === "toast") {
      await expect.poll(() => toast_text(page)).toBe("Saved region not found");
    } else if (outcome === "dialog") {
      await page.getByRole("dialog", { name: "Sign in" }).waitFor();
      expect(await toast_text(page)).toBeNull();
    } else {
      await shown_view(page, "permissions").waitFor();
    }
    await context.close();
  });

  test("signed out, a start opens the sign-in dialog; the settings button opens the settings", async () => {
    const { page, context } = await open_home({ start_full_screen: { error: "not_signed_in" } });
    await page.getByRole("button", { name: "Record full screen" }).click();
    await page.getByRole("dialog", { name: "Sign in" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Settings" }).click();
    await shown_view(page, "settings").waitFor();
    await context.close();
  });
});
