import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { open_page, use_browser, type OpenedPage } from "../support/page";
import { calls, mock_hook_script } from "./helpers";

use_browser();

const VIEWPORT = { width: 1280, height: 800 };

// The mock's selector context: Figma (id 11) at 80,60 760x500 over Linear (id 12) at 420,220 700x460,
// and the saved regions "Dashboard demo" and "Checkout flow", each at 140,120 420x300. A confirmation
// only records the call here, so the page stays the selector (the mock would move it to the main view).
//
// One page serves the whole file: each test gets a fresh selector view by a new fragment (a new route
// key remounts the view with its start values), with the answers it asks for.
let shared: OpenedPage | null = null;
const SAMPLE_SAVED_REGIONS_ONLY = "mock.savedRegions = mock.savedRegions.slice(0, 2);";
let opening = 0;

beforeAll(async () => {
  shared = await open_page({ query: "noanim", viewport: VIEWPORT, init_scripts: [mock_hook_script()] });
});

afterAll(async () => {
  await shared?.context.close();
});

async function open_selector(options: { replies?: Record<string, unknown>; setup?: string } = {}) {
  const { page } = shared!;
  const replies = { selector_confirm: null, ...options.replies };
  await page.mouse.up().catch(() => undefined);
  await page.evaluate(
    ([answers, setup, fragment]) => {
      const w = window as any;
      w.__calls = [];
      w.__replies = answers;
      new Function("mock", setup)(w.__QUORVANE_MOCK__);
      location.hash = fragment;
    },
    [replies, options.setup ?? SAMPLE_SAVED_REGIONS_ONLY, `#/selector?opening=${++opening}`] as const,
  );
  await page.getByText("Drag to select an area").or(page.getByTestId("selection")).first().waitFor();
  // The context has been asked for and answered (or refused).
  await expect.poll(async () => (await calls(page, "selector_context")).length).toBe(1);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return { page, errors: shared!.errors, context: { close: async () => undefined } };
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, { steps: 3 });
  await page.mouse.move(to[0], to[1], { steps: 3 });
  await page.mouse.up();
}

async function selection_box(page: Page) {
  const box = page.getByTestId("selection");
  if ((await box.count()) === 0) return null;
  return box.evaluate((element) => {
    const style = (element as HTMLElement).style;
    return {
      x: parseFloat(style.left),
      y: parseFloat(style.top),
      w: parseFloat(style.width),
      h: parseFloat(style.height),
    };
  });
}

async function confirms(page: Page) {
  return (await calls(page, "selector_confirm")).map((call) => call.args.choice);
}

const start_button = (page: Page) => page.getByRole("button", { name: /start recording/i });

describe("region selector", () => {
  test("asks for its context once at start; drawing an area shows its size and the popover", async () => {
    const { page, context, errors } = await open_selector();
    await page.getByRole("button", { name: "Dashboard demo" }).waitFor();
    expect((await calls(page)).map((call) => call.cmd)).toEqual(["selector_context"]);

    await drag(page, [900, 150], [1200.5, 330]);
    expect(await selection_box(page)).toEqual({ x: 900, y: 150, w: 300.5, h: 180 });
    expect(await page.getByTestId("size-label").innerText()).toBe("301 × 180");
    expect(await start_button(page).innerText()).toBe("Start recording");
    // With a selection the hint bar and the chips give way.
    expect(await page.getByText("Drag to select an area").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Dashboard demo" }).count()).toBe(0);

    await page.keyboard.press("Enter");
    expect(await confirms(page)).toEqual([
      { rect: { x: 900, y: 150, w: 300.5, h: 180 }, windowId: null, saveName: null },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  test.each([
    ["a 40 by 40 area is kept", [900, 100], [940, 140], { x: 900, y: 100, w: 40, h: 40 }],
    ["a 39 by 200 area is dropped", [900, 100], [939, 300], null],
    ["a 5 by 100 drag is no click and is dropped", [900, 100], [905, 200], null],
  ] as const)("%s", async (_name, from, to, expected) => {
    const { page, context } = await open_selector();
    await drag(page, [...from], [...to]);
    expect(await selection_box(page)).toEqual(expected);
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toHaveLength(expected ? 1 : 0);
    await context.close();
  });

  test("a click on two overlapping windows picks the topmost; moving keeps it, resizing drops it", async () => {
    const { page, context } = await open_selector();
    await page.mouse.move(600, 400);
    expect(await page.getByTestId("window-highlight").innerText()).toBe("Figma");
    await page.mouse.down();
    await page.mouse.move(603, 402);
    await page.mouse.up();
    expect(await selection_box(page)).toEqual({ x: 80, y: 60, w: 760, h: 500 });
    expect(await page.getByTestId("window-highlight").count()).toBe(0);

    // A press inside the selection released without moving changes nothing.
    await page.mouse.click(300, 300);
    await page.keyboard.press("Enter");
    // Moving it keeps the picked window.
    await drag(page, [300, 300], [350, 320]);
    expect(await selection_box(page)).toEqual({ x: 130, y: 80, w: 760, h: 500 });
    await page.keyboard.press("Enter");
    // Resizing by a handle forgets it.
    const handle = await page.locator('[data-handle="se"]').boundingBox();
    await drag(page, [handle!.x + 6, handle!.y + 6], [handle!.x - 94, handle!.y + 6]);
    expect(await selection_box(page)).toEqual({ x: 130, y: 80, w: 660, h: 500 });
    await page.keyboard.press("Enter");

    expect(await confirms(page)).toEqual([
      { rect: { x: 80, y: 60, w: 760, h: 500 }, windowId: 11, saveName: null },
      { rect: { x: 130, y: 80, w: 760, h: 500 }, windowId: 11, saveName: null },
      { rect: { x: 130, y: 80, w: 660, h: 500 }, windowId: null, saveName: null },
    ]);
    await context.close();
  });

  test("a click where no window lies selects nothing", async () => {
    const { page, context } = await open_selector();
    await page.mouse.click(1200, 760);
    expect(await selection_box(page)).toBeNull();
    await page.getByText("Drag to select an area").waitFor();
    await context.close();
  });

  test("dragging the right handle past the left side turns the area over", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    await drag(page, [1100, 200], [850, 200]);
    expect(await selection_box(page)).toEqual({ x: 850, y: 100, w: 50, h: 200 });
    await context.close();
  });

  test("an area resized under 40 keeps its label, loses the popover, and Enter does nothing until it is 40 again", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    await drag(page, [1100, 200], [930, 200]);
    expect(await selection_box(page)).toEqual({ x: 900, y: 100, w: 30, h: 200 });
    expect(await page.getByTestId("size-label").innerText()).toBe("30 × 200");
    expect(await start_button(page).count()).toBe(0);
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toEqual([]);

    await drag(page, [930, 200], [940, 200]);
    await start_button(page).waitFor();
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toEqual([{ rect: { x: 900, y: 100, w: 40, h: 200 }, windowId: null, saveName: null }]);
    await context.close();
  });

  test("the name is trimmed, and only white space saves nothing", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    const name = page.getByRole("textbox", { name: "Area name" });
    await name.fill("   ");
    expect(await start_button(page).innerText()).toBe("Start recording");
    await name.press("Enter");
    await name.fill("  Checkout  ");
    expect(await start_button(page).innerText()).toBe("Save & start recording");
    // Enter in the name field sends exactly one confirmation.
    await name.press("Enter");
    expect(await confirms(page)).toEqual([
      { rect: { x: 900, y: 100, w: 200, h: 200 }, windowId: null, saveName: null },
      { rect: { x: 900, y: 100, w: 200, h: 200 }, windowId: null, saveName: "Checkout" },
    ]);
    await context.close();
  });

  test("Enter on the focused start button confirms once; the start button confirms as well", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    await start_button(page).focus();
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toHaveLength(1);
    await start_button(page).click();
    expect(await confirms(page)).toHaveLength(2);
    await context.close();
  });

  test("Escape cancels, also in the middle of a drag; so does the cancel button", async () => {
    const { page, context } = await open_selector();
    await page.mouse.move(900, 100);
    await page.mouse.down();
    await page.mouse.move(1000, 200, { steps: 2 });
    await page.keyboard.press("Escape");
    expect(await calls(page, "selector_cancel")).toHaveLength(1);
    await page.mouse.up();
    await context.close();

    const second = await open_selector();
    await drag(second.page, [900, 100], [1100, 300]);
    await second.page.getByRole("button", { name: "Cancel" }).click();
    expect(await calls(second.page, "selector_cancel")).toHaveLength(1);
    // The mock then takes the page back to the main window.
    await second.page.locator('[data-route="main"]').waitFor();
    await second.context.close();
  });

  test("Escape and Enter that belong to an input method's composition neither cancel nor confirm", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    const name = page.getByRole("textbox", { name: "Area name" });
    await name.focus();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "にほん", selectionStart: 3, selectionEnd: 3 });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
    expect(await calls(page, "selector_cancel")).toEqual([]);
    expect(await confirms(page)).toEqual([]);
    // Once the text is committed, the keys are the page's again.
    await cdp.send("Input.insertText", { text: "日本" });
    await cdp.detach();
    expect(await name.inputValue()).toBe("日本");
    await page.keyboard.press("Escape");
    expect(await calls(page, "selector_cancel")).toHaveLength(1);
    await context.close();
  });

  test("a secondary-button press does nothing; a handle takes any button", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    await page.mouse.move(200, 700);
    await page.mouse.down({ button: "right" });
    await page.mouse.move(300, 750, { steps: 2 });
    await page.mouse.up({ button: "right" });
    expect(await selection_box(page)).toEqual({ x: 900, y: 100, w: 200, h: 200 });

    await page.mouse.move(1100, 300);
    await page.mouse.down({ button: "right" });
    await page.mouse.move(1150, 350, { steps: 2 });
    await page.mouse.up({ button: "right" });
    expect(await selection_box(page)).toEqual({ x: 900, y: 100, w: 250, h: 250 });
    await context.close();
  });

  test("a moved area may leave the page and is sent unchanged", async () => {
    const { page, context } = await open_selector();
    await drag(page, [900, 100], [1100, 300]);
    await drag(page, [1000, 200], [1200, 150]);
    expect(await selection_box(page)).toEqual({ x: 1100, y: 50, w: 200, h: 200 });
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toEqual([
      { rect: { x: 1100, y: 50, w: 200, h: 200 }, windowId: null, saveName: null },
    ]);
    await context.close();
  });

  test("a saved-area chip selects its area and forgets a picked window; only the first four get chips", async () => {
    const { page, context } = await open_selector({
      setup: `mock.savedRegions = mock.savedRegions.slice(0, 2).concat(["Three", "Four", "Five"].map((name) => ({ name, displayId: 1, rect: { x: 0, y: 0, w: 1, h: 1 } })));`,
    });
    const chips = page.locator(".selector-chip");
    await chips.first().waitFor();
    expect(await chips.allInnerTexts()).toEqual(["Dashboard demo", "Checkout flow", "Three", "Four"]);
    await page.getByRole("button", { name: "Checkout flow" }).click();
    expect(await selection_box(page)).toEqual({ x: 140, y: 120, w: 420, h: 300 });
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toEqual([
      { rect: { x: 140, y: 120, w: 420, h: 300 }, windowId: null, saveName: null },
    ]);
    await context.close();
  });

  test("a last region is selected at start; a click where no window lies clears it and brings back the hint", async () => {
    const { page, context } = await open_selector({
      replies: {
        selector_context: {
          display: {
            id: 1,
            name: "Built-in Display",
            rect: { x: 0, y: 0, w: 1280, h: 800 },
            scale: 2,
            is_primary: true,
          },
          windows: [{ id: 5, title: "Untitled — Notes", app_name: "", rect: { x: 0, y: 400, w: 600, h: 400 } }],
          savedRegions: [],
          lastRegion: { name: "__last", displayId: 1, rect: { x: 700, y: 80, w: 320.25, h: 200 } },
        },
      },
    });
    await start_button(page).waitFor();
    expect(await selection_box(page)).toEqual({ x: 700, y: 80, w: 320.25, h: 200 });
    expect(await page.getByText("Drag to select an area").count()).toBe(0);

    await page.mouse.click(1200, 200);
    expect(await selection_box(page)).toBeNull();
    await page.getByText("Drag to select an area").waitFor();
    // A window without an application name is labelled by its title.
    await page.mouse.move(300, 600);
    expect(await page.getByTestId("window-highlight").innerText()).toBe("Untitled — Notes");
    await context.close();
  });

  test("a selection near the bottom gets the popover above it", async () => {
    const { page, context } = await open_selector();
    await drag(page, [700, 500], [900, 700]);
    const popover = await page.locator(".selector-popover").boundingBox();
    expect(popover!.y).toBeCloseTo(500 - 108 - 14, 0);
    expect(popover!.x).toBeCloseTo(800 - 160, 0);
    await context.close();
  });

  test("without a context drawing, naming and confirming still work", async () => {
    const { page, context, errors } = await open_selector({
      replies: { selector_context: { error: "Selector is not open" } },
    });
    expect(await page.locator(".selector-chip").count()).toBe(0);
    await page.mouse.move(600, 400);
    expect(await page.getByTestId("window-highlight").count()).toBe(0);
    await page.mouse.click(600, 400);
    expect(await selection_box(page)).toBeNull();
    await drag(page, [100, 100], [300, 300]);
    await page.getByRole("textbox", { name: "Area name" }).fill("Top left");
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toEqual([
      { rect: { x: 100, y: 100, w: 200, h: 200 }, windowId: null, saveName: "Top left" },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("a context without its lists breaks nothing", async () => {
    const { page, errors } = await open_selector({ replies: { selector_context: { lastRegion: null } } });
    await page.mouse.click(600, 400);
    await drag(page, [100, 100], [300, 300]);
    await page.keyboard.press("Enter");
    expect(await confirms(page)).toHaveLength(1);
    expect(errors).toEqual([]);
  });
});
