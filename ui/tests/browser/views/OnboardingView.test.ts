import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, open_page, shown_view, use_browser } from "../support/page";
import { home_context } from "../support/records";
import { calls, MAC_PLATFORM_SCRIPT, mock_hook_script, set_reply } from "./helpers";
import { screenshot_pixels, type Rgba } from "../support/pixels";

use_browser();

async function open_onboarding(options: { mac?: boolean; replies?: Record<string, unknown> } = {}) {
  const opened = await open_page({
    query: "onboard&noanim",
    fake_clock: true,
    init_scripts: [...(options.mac ? [MAC_PLATFORM_SCRIPT] : []), mock_hook_script({ replies: options.replies })],
  });
  await shown_view(opened.page, "onboarding").waitFor();
  return opened;
}

const flow = (page: Page) => shown_view(page, "onboarding");
const dots = (page: Page) => flow(page).locator(".onboarding-dot").count();
const heading = (page: Page) => flow(page).getByRole("heading").first().innerText();
const continue_button = (page: Page) =>
  flow(page).getByRole("button", { name: /^(Continue|Waiting for permissions…)$/ });

describe("onboarding", () => {
  test("on Windows: two dots, and Get started leads straight to the sign-in, which ends the flow", async () => {
    const { page, context, errors } = await open_onboarding();
    expect(await dots(page)).toBe(2);
    expect(await heading(page)).toBe("Welcome to Quorvane");
    // A sign-in reported while the welcome shows leaves it there.
    await mock_emit(page, "app:signed-in", { uid: "u1", email: "a@b.c", displayName: null });
    expect(await heading(page)).toBe("Welcome to Quorvane");

    await flow(page).getByRole("button", { name: "Get started" }).click();
    expect(await heading(page)).toBe("Sign in to Quorvane");
    expect(await flow(page).getByRole("button", { name: "Didn't open? Try again" }).count()).toBe(0);
    await flow(page).getByRole("button", { name: "Sign in with browser" }).click();
    await flow(page).getByText("Waiting for your browser").waitFor();
    expect(await flow(page).getByRole("button", { name: "Sign in with browser" }).isDisabled()).toBe(true);
    await flow(page).getByRole("button", { name: "Didn't open? Try again" }).waitFor();
    // The mock completes the sign-in 1,400 ms later; the flow ends on home.
    await page.clock.runFor(1400);
    await shown_view(page, "home").waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  test("sign-in failures: a refused start, then any app:error, end the waiting and show the text; trying again clears it", async () => {
    const { page, context } = await open_onboarding({
      replies: { begin_browser_sign_in: { error: "Could not open the browser" } },
    });
    await flow(page).getByRole("button", { name: "Get started" }).click();
    await flow(page).getByRole("button", { name: "Sign in with browser" }).click();
    await flow(page).getByText("Could not open the browser", { exact: true }).waitFor();
    expect(await flow(page).getByText("Waiting for your browser").count()).toBe(0);

    await set_reply(page, "begin_browser_sign_in", null);
    // A start within a second of the last one is dropped (see the double-click test).
    await page.clock.runFor(1000);
    await flow(page).getByRole("button", { name: "Sign in with browser" }).click();
    await flow(page).getByText("Waiting for your browser").waitFor();
    expect(await flow(page).getByText("Could not open the browser").count()).toBe(0);

    await mock_emit(page, "app:error", "This sign-in link expired. Please try again.");
    await flow(page)
      .getByRole("alert")
      .getByText("This sign-in link expired. Please try again.", { exact: true })
      .waitFor();
    expect(await flow(page).getByText("Waiting for your browser").count()).toBe(0);
    expect(await flow(page).getByRole("button", { name: "Sign in with browser" }).isDisabled()).toBe(false);

    await page.clock.runFor(1000);
    await flow(page).getByRole("button", { name: "Sign in with browser" }).click();
    await page.clock.runFor(1000);
    await flow(page).getByRole("button", { name: "Didn't open? Try again" }).click();
    expect(await calls(page, "begin_browser_sign_in")).toHaveLength(4);
    await context.close();
  });

  test("a double click on sign in with browser starts one sign-in; the button stays at the bottom, under the pointer", async () => {
    const { page, context } = await open_onboarding({ replies: { begin_browser_sign_in: null } });
    await flow(page).getByRole("button", { name: "Get started" }).click();
    const main_button = flow(page).getByRole("button", { name: "Sign in with browser" });
    const step_area = flow(page).locator(".onboarding-step-area");
    // The step slides in with a CSS animation the fake clock does not hold; measure once it ends.
    await step_area.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    const area = (await step_area.boundingBox())!;
    const before = (await main_button.boundingBox())!;
    expect(before.y + before.height).toBeCloseTo(area.y + area.height, 0);
    await main_button.dblclick();
    await flow(page).getByText("Waiting for your browser").waitFor();
    expect(await main_button.boundingBox()).toEqual(before);
    expect(await calls(page, "begin_browser_sign_in")).toHaveLength(1);
    // "Try again" shows 8 px above the main button, not where the pointer is; within the second it
    // is dropped like the double click, after it it starts a new sign-in.
    const retry = flow(page).getByRole("button", { name: "Didn't open? Try again" });
    const retry_box = (await retry.boundingBox())!;
    expect(retry_box.y + retry_box.height + 8).toBeCloseTo(before.y, 0);
    await retry.click();
    expect(await calls(page, "begin_browser_sign_in")).toHaveLength(1);
    await page.clock.runFor(1000);
    await retry.click();
    expect(await calls(page, "begin_browser_sign_in")).toHaveLength(2);
    await context.close();
  });

  // On the light background, where the shadow shows most.
  test("the welcome logo's shadow is round like the badge, with no square tile", async () => {
    const { page, context } = await open_page({ query: "onboard&noanim", reduced_motion: "reduce" });
    await page.getByRole("heading", { name: "Welcome to Quorvane" }).waitFor();
    const logo = (await flow(page).locator(".welcome-logo").boundingBox())!;
    // The shadow falls 8 px below the badge: measure around that centre, 50 px out, to the left and
    // down-left. Both points lie outside the image, where a square's shadow would be darker at the
    // corner than at the side.
    const x = logo.x + logo.width / 2;
    const y = logo.y + logo.height / 2 + 8;
    const [side, corner, far] = await screenshot_pixels(page, [
      [x - 50, y],
      [x - 35.36, y + 35.36],
      [4, y],
    ]);
    const difference = (a: Rgba, b: Rgba) => a.slice(0, 3).reduce((sum, value, i) => sum + Math.abs(value - b[i]), 0);
    expect(difference(side, far)).toBeGreaterThan(3);
    expect(difference(corner, side)).toBeLessThanOrEqual(3);
    await context.close();
  });

  test("on macOS: three dots; Continue waits until a poll reports both permissions", async () => {
    const { page, context } = await open_onboarding({ mac: true });
    expect(await dots(page)).toBe(3);
    await flow(page).getByRole("button", { name: "Get started" }).click();
    expect(await heading(page)).toBe("Two permissions");
    expect(await continue_button(page).innerText()).toBe("Waiting for permissions…");
    expect(await continue_button(page).isDisabled()).toBe(true);

    await flow(page).getByRole("button", { name: "Grant" }).first().click();
    expect((await calls(page)).filter((c) => c.cmd.includes("permission") && c.cmd !== "get_permissions")).toEqual([
      { cmd: "request_permission", args: { kind: "accessibility" } },
      { cmd: "open_permission_settings", args: { kind: "accessibility" } },
    ]);
    // Granted by the mock after 1,200 ms and seen by the next poll.
    await page.clock.runFor(2400);
    await flow(page).getByRole("img", { name: "Accessibility granted" }).waitFor();
    expect(await continue_button(page).isDisabled()).toBe(true);
    await flow(page).getByRole("button", { name: "Grant" }).click();
    await page.clock.runFor(2400);
    await expect.poll(() => continue_button(page).innerText()).toBe("Continue");
    expect(await continue_button(page).isDisabled()).toBe(false);
    const continue_box = await continue_button(page).boundingBox();
    await continue_button(page).click();
    await expect.poll(() => heading(page)).toBe("Sign in to Quorvane");
    // The sign-in's button takes Continue's place at the bottom (once the step has slid in).
    await flow(page)
      .locator(".onboarding-step-area")
      .evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    expect(await flow(page).getByRole("button", { name: "Sign in with browser" }).boundingBox()).toEqual(continue_box);
    await context.close();
  });

  test("on macOS with an account and a permission missing the flow starts at the permissions and goes on to sign-in", async () => {
    const missing = { accessibility: true, screenRecording: false };
    const { page, context } = await open_onboarding({
      mac: true,
      replies: { home_context: home_context({ platform: "macos", permissions: missing }), get_permissions: missing },
    });
    expect(await heading(page)).toBe("Two permissions");
    await set_reply(page, "get_permissions", { accessibility: true, screenRecording: true });
    await page.clock.runFor(1200);
    await expect.poll(() => continue_button(page).innerText()).toBe("Continue");

    // A later poll that reports one missing again turns its row back and disables Continue.
    await set_reply(page, "get_permissions", missing);
    await page.clock.runFor(1200);
    await flow(page).getByRole("button", { name: "Grant" }).waitFor();
    expect(await continue_button(page).isDisabled()).toBe(true);

    await set_reply(page, "get_permissions", { accessibility: true, screenRecording: true });
    await page.clock.runFor(1200);
    // A failed refresh keeps the step; a good one moves on to sign-in, not home.
    await set_reply(page, "home_context", { error: "down" });
    await continue_button(page).click();
    await page.clock.runFor(100);
    expect(await heading(page)).toBe("Two permissions");
    await set_reply(page, "home_context", home_context({ platform: "macos" }));
    await continue_button(page).click();
    await expect.poll(() => heading(page)).toBe("Sign in to Quorvane");
    await context.close();
  });
});
