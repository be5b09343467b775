// A picture of each of the main window's seven views in both colour schemes, in ui/screenshots/.
// Each picture is taken once its view shows, and a page error on the way fails the test.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, mock_invoke, open_page, save_screenshot, shown_view, use_browser } from "./support/page";
import { PENDING, fake_shell_script } from "./support/fake_shell";

use_browser();

const STILL = { query: "noanim", reduced_motion: "reduce" as const, fake_clock: true };

async function shot(page: Page, view: string, scheme: string) {
  await shown_view(page, view).waitFor();
  await page.clock.runFor(400);
  await save_screenshot(page, `main-${view}-${scheme}`);
}

describe.each(["light", "dark"] as const)("main window views, %s scheme", (color_scheme) => {
  test("loading, while the start answers are outstanding", async () => {
    const { page, context, errors } = await open_page({
      ...STILL,
      color_scheme,
      init_scripts: [fake_shell_script({ replies: { home_context: PENDING, snapshot: PENDING } })],
    });
    await shot(page, "loading", color_scheme);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("onboarding", async () => {
    const { page, context, errors } = await open_page({ ...STILL, query: "onboard&noanim", color_scheme });
    await shot(page, "onboarding", color_scheme);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("home with the update banner, permissions and settings", async () => {
    const { page, context, errors } = await open_page({ ...STILL, query: "update&noanim", color_scheme });
    await page.getByText("Version 9.9.9 is ready").waitFor();
    await shot(page, "home", color_scheme);
    await page.getByRole("button", { name: "Settings" }).click();
    await shot(page, "settings", color_scheme);
    await mock_emit(page, "app:permissions-required");
    await shot(page, "permissions", color_scheme);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("recording and save, with the sign-in dialog and a toast", async () => {
    const { page, context, errors } = await open_page({ ...STILL, color_scheme });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen", { displayId: 1 });
    await page.clock.runFor(1600 * 4);
    await shot(page, "recording", color_scheme);
    await mock_invoke(page, "request_save");
    await shot(page, "save", color_scheme);
    await mock_emit(page, "app:sign-in-required");
    await page.getByRole("dialog", { name: "Sign in" }).waitFor();
    await mock_emit(page, "app:error", "Could not reach Quorvane: connection refused");
    await page.getByText("Could not reach Quorvane").waitFor();
    await page.clock.runFor(400);
    await save_screenshot(page, `main-sign-in-dialog-${color_scheme}`);
    expect(errors).toEqual([]);
    await context.close();
  });
});
