import { describe, expect, test } from "vitest";
import { open_page, use_browser } from "./support/page";

use_browser();

describe("route choice in the built page", () => {
  test.each([
    ["", "main"],
    ["#/selector", "selector"],
    ["#/selectorXYZ", "selector"],
    ["#/Selector", "main"],
    ["#selector", "main"],
    ["#/border?pad=26&ring=1", "border"],
    ["#/countdown?secs=3&radius=13", "countdown"],
    ["#/nowhere", "main"],
  ])("fragment %j shows the %s route", async (fragment, route) => {
    const { page, context, errors } = await open_page({ fragment });
    await expect.poll(() => page.locator(".root-view").getAttribute("data-route")).toBe(route);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("a fragment change replaces the view with a fresh one", async () => {
    const { page, context } = await open_page();
    await page.locator('[data-main-view="home"]').waitFor();
    await page.evaluate(() => (window.location.hash = "#/selector"));
    await expect.poll(() => page.locator(".root-view").getAttribute("data-route")).toBe("selector");
    await expect.poll(() => page.locator(".main-window").count()).toBe(0);
    await page.evaluate(() => (window.location.hash = ""));
    // The main window starts over from "loading" and asks for its data again.
    await page.locator('[data-main-view="home"]').waitFor();
    await context.close();
  });
});
