// PNG pictures of every view in both colour schemes, written to ui/screenshots/ for review. Each
// picture is taken once the view shows what it is named after, so a broken view fails here too.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_invoke, open_page, save_screenshot, shown_view, use_browser } from "../support/page";
import { DESKTOP_BACKDROP_CSS, MAC_PLATFORM_SCRIPT } from "./helpers";

use_browser();

const SCHEMES = ["light", "dark"] as const;

// Scripted animations off ("noanim") and the stylesheet's settled as well, so each picture is still.
const STILL = { query: "noanim", reduced_motion: "reduce" as const, fake_clock: true };

// One picture per colour scheme of the same moment. The page's clock is paused: a few frames let the
// entering view reach its place first.
async function shot(page: Page, name: string) {
  await page.clock.runFor(400);
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ colorScheme: scheme });
    // Animations the compositor runs finish on its own frames.
    await page.waitForTimeout(100);
    await save_screenshot(page, `${name}-${scheme}`);
  }
}

async function backdrop(page: Page) {
  await page.addStyleTag({ content: DESKTOP_BACKDROP_CSS });
}

describe("screenshots in both colour schemes", () => {
  test("onboarding: welcome, permissions and sign-in", async () => {
    const { page, context, errors } = await open_page({
      ...STILL,
      query: "onboard&noanim",
      init_scripts: [MAC_PLATFORM_SCRIPT],
    });
    await page.getByRole("heading", { name: "Welcome to Quorvane" }).waitFor();
    await shot(page, "onboarding-welcome");
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("heading", { name: "Two permissions" }).waitFor();
    await shot(page, "onboarding-permissions");
    await page.getByRole("button", { name: "Grant" }).first().click();
    await page.clock.runFor(2400);
    await page.getByRole("img", { name: "Accessibility granted" }).waitFor();
    await shot(page, "onboarding-permissions-one-granted");
    await page.getByRole("button", { name: "Grant" }).click();
    await page.clock.runFor(2400);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Sign in to Quorvane" }).waitFor();
    await shot(page, "onboarding-sign-in");
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await page.getByText("Waiting for your browser").waitFor();
    await shot(page, "onboarding-sign-in-waiting");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("home, with two displays and saved areas", async () => {
    const { page, context, errors } = await open_page({ ...STILL });
    await shown_view(page, "home").waitFor();
    await page.getByRole("button", { name: "Record full screen" }).waitFor();
    await shot(page, "home");
    const row = await page.getByRole("button", { name: /^Dashboard demo/ }).boundingBox();
    expect(row).not.toBeNull();
    await page.mouse.move(row!.x + 40, row!.y + row!.height / 2);
    await shot(page, "home-saved-area-hover");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("settings", async () => {
    const { page, context, errors } = await open_page({ ...STILL });
    await page.getByRole("button", { name: "Settings" }).click();
    await shown_view(page, "settings").waitFor();
    await page.getByText("Acme Inc").waitFor();
    await shot(page, "settings");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("recording, recording and paused", async () => {
    const { page, context, errors } = await open_page({ ...STILL });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen", { displayId: 1 });
    await shown_view(page, "recording").waitFor();
    await shot(page, "recording-empty");
    await page.clock.runFor(1600 * 7);
    await expect.poll(() => page.getByTestId("step-count").innerText()).toBe("7");
    await shot(page, "recording");
    await page.getByRole("button", { name: "Pause" }).click();
    await page.getByRole("button", { name: "Resume" }).waitFor();
    await shot(page, "recording-paused");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("save guide: form, armed discard, title error, progress and created guide", async () => {
    const { page, context, errors } = await open_page({ ...STILL });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen", { displayId: 1 });
    await page.clock.runFor(1600 * 4);
    await mock_invoke(page, "request_save");
    await shown_view(page, "save").waitFor();
    await page.getByText("Acme Inc").waitFor();
    await shot(page, "save-guide");
    await page.getByRole("button", { name: "Create guide" }).click();
    await page.getByText("Give your guide a title.").waitFor();
    await page.getByRole("button", { name: "Discard", exact: true }).click();
    await page.getByRole("button", { name: "Discard 4 steps?" }).waitFor();
    await page.getByRole("switch", { name: "Public access" }).click();
    await shot(page, "save-guide-error-armed");
    await page.getByRole("textbox", { name: "Title" }).fill("How to invite your team");
    await page.getByRole("button", { name: "Create guide" }).click();
    await page.getByText("Creating your guide").waitFor();
    await shot(page, "save-guide-progress");
    await page.clock.runFor(2200);
    await page.getByRole("heading", { name: "Guide created" }).waitFor();
    await shot(page, "guide-created");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("region selector: nothing selected, a window under the pointer, a selection with its popover", async () => {
    const { page, context, errors } = await open_page({
      ...STILL,
      fragment: "#/selector",
      viewport: { width: 1280, height: 800 },
    });
    await backdrop(page);
    await page.getByText("Drag to select an area").waitFor();
    await page.getByRole("button", { name: "Dashboard demo" }).waitFor();
    await page.mouse.move(1200, 740);
    await shot(page, "selector-idle");
    await page.mouse.move(300, 300);
    await page.getByText("Figma", { exact: true }).waitFor();
    await shot(page, "selector-window-hover");
    await page.mouse.move(420, 260);
    await page.mouse.down();
    await page.mouse.move(700, 420, { steps: 4 });
    await page.mouse.move(900, 500, { steps: 4 });
    await page.mouse.up();
    await page.getByRole("textbox", { name: "Area name" }).fill("Checkout");
    await shot(page, "selector-selection");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("border overlay, recording and paused; countdown overlay", async () => {
    const border = await open_page({
      ...STILL,
      fragment: "#/border?pad=26&ring=1",
      viewport: { width: 640, height: 400 },
    });
    await backdrop(border.page);
    await border.page.getByText("REC").waitFor();
    await shot(border.page, "border");
    await border.page.evaluate(() => {
      const mock = (window as unknown as { __QUORVANE_MOCK__: { emit: Function } }).__QUORVANE_MOCK__;
      mock.emit("app:state", { phase: "recording", stepCount: 3, pendingUploads: 0, target: null, steps: [] });
    });
    await border.page.getByText("3 steps").waitFor();
    await shot(border.page, "border-steps");
    await border.page.evaluate(() => {
      const mock = (window as unknown as { __QUORVANE_MOCK__: { emit: Function } }).__QUORVANE_MOCK__;
      mock.emit("app:state", { phase: "paused", stepCount: 3, pendingUploads: 0, target: null, steps: [] });
    });
    await border.page.getByText("Paused").waitFor();
    await shot(border.page, "border-paused");
    expect(border.errors).toEqual([]);
    await border.context.close();

    const countdown = await open_page({
      ...STILL,
      fragment: "#/countdown?secs=3&radius=13",
      viewport: { width: 640, height: 400 },
    });
    await backdrop(countdown.page);
    await countdown.page.getByText("3", { exact: true }).waitFor();
    await shot(countdown.page, "countdown");
    expect(countdown.errors).toEqual([]);
    await countdown.context.close();
  });
});
