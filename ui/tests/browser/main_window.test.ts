import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { main_view, mock_emit, mock_invoke, open_page, shown_view, use_browser } from "./support/page";
import { PENDING, fake_shell_script, shell_emit } from "./support/fake_shell";
import { calls, mock_hook_script } from "./views/helpers";

use_browser();

async function toast_text(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector(".toast-region .toast-text")?.textContent ?? null);
}

describe("main window views follow the capture phase (browser mock)", () => {
  test("signed in and idle starts on home; a capture moves it through recording and save", async () => {
    const { page, context, errors } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();

    await mock_invoke(page, "start_full_screen", { displayId: 1 });
    await expect.poll(() => main_view(page)).toBe("recording");
    await mock_invoke(page, "pause_capture");
    expect(await main_view(page)).toBe("recording");
    await mock_invoke(page, "resume_capture");
    await page.clock.runFor(1600 * 2);
    await mock_invoke(page, "request_save");
    await expect.poll(() => main_view(page)).toBe("save");

    // The save ends in "idle", and the save view stays to show the created guide.
    const saved = mock_invoke(page, "save_guide", { title: "t", isPublic: true, teamAccess: 20 });
    await page.clock.runFor(2200);
    await saved;
    await expect.poll(() => page.evaluate(() => (window as any).__QUORVANE_MOCK__.state.phase)).toBe("idle");
    expect(await main_view(page)).toBe("save");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("discarding a recording returns home", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await mock_invoke(page, "discard_capture");
    await shown_view(page, "home").waitFor();
    await context.close();
  });

  test("signed out starts on onboarding, and capture states leave it there", async () => {
    const { page, context } = await open_page({ query: "onboard&noanim" });
    await shown_view(page, "onboarding").waitFor();
    await mock_emit(page, "app:state", {
      phase: "recording",
      stepCount: 0,
      pendingUploads: 0,
      target: null,
      steps: [],
    });
    await mock_emit(page, "app:permissions-required");
    expect(await main_view(page)).toBe("onboarding");
    // Only a save request leaves onboarding.
    await mock_emit(page, "app:save-requested");
    await shown_view(page, "save").waitFor();
    await context.close();
  });

  test("a running capture at start shows the recording view", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen");
    await mock_invoke(page, "pause_capture");
    // A new page of the same backend state: reload would lose the mock, so re-mount through the route.
    await page.evaluate(() => (window.location.hash = "#/selector"));
    await expect.poll(() => page.locator(".main-window").count()).toBe(0);
    await page.evaluate(() => (window.location.hash = ""));
    await shown_view(page, "recording").waitFor();
    await context.close();
  });

  test("permissions-required shows the permissions view from home; record-armed leaves recording alone", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:permissions-required");
    await shown_view(page, "permissions").waitFor();

    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await mock_emit(page, "app:record-armed", {});
    expect(await main_view(page)).toBe("recording");
    await mock_invoke(page, "discard_capture");
    await shown_view(page, "home").waitFor();
    await context.close();
  });

  test("a save request while the start answers are outstanding shows the save view", async () => {
    const { page, context, errors } = await open_page({
      query: "noanim",
      init_scripts: [fake_shell_script({ replies: { home_context: PENDING, snapshot: PENDING } })],
    });
    expect(await main_view(page)).toBe("loading");
    await expect.poll(() => shell_emit(page, "app:save-requested")).toBe(true);
    await expect.poll(() => main_view(page)).toBe("save");
    // Without a snapshot the save view draws nothing yet.
    expect(await shown_view(page, "save").innerText()).toBe("");
    expect(errors).toEqual([]);
    await context.close();
  });

  test("record-armed leaves the save view alone", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:save-requested");
    await shown_view(page, "save").waitFor();
    await mock_emit(page, "app:record-armed", {});
    await mock_emit(page, "app:state", { phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] });
    expect(await main_view(page)).toBe("save");
    await context.close();
  });

  test("a view that fails to render shows a short message, and the next state draws it again", async () => {
    const { page, context, errors } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    // A state the recording view cannot draw.
    await mock_emit(page, "app:state", {
      phase: "recording",
      stepCount: 1,
      pendingUploads: 0,
      target: null,
      steps: null,
    });
    await shown_view(page, "recording").getByText("Something went wrong showing this view.").waitFor();
    // The rest of the window still works.
    await mock_emit(page, "app:error", "Display not found");
    await expect.poll(() => toast_text(page)).toBe("Display not found");
    await mock_invoke(page, "pause_capture");
    await shown_view(page, "recording").getByText("Paused", { exact: false }).first().waitFor();
    expect(await page.getByText("Something went wrong showing this view.").count()).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("the context is asked again on focus, on an idle state and on signed-in", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await page.evaluate(() => {
      const mock = (window as any).__QUORVANE_MOCK__;
      const invoke = mock.invoke.bind(mock);
      (window as any).__asked = 0;
      mock.invoke = (cmd: string, args: unknown) => {
        if (cmd === "home_context") (window as any).__asked++;
        return invoke(cmd, args);
      };
    });
    const asked = () => page.evaluate(() => (window as any).__asked as number);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(asked).toBe(1);
    await mock_invoke(page, "discard_capture"); // an idle "app:state"
    await expect.poll(asked).toBe(2);
    await mock_emit(page, "app:signed-in", { uid: "u1" });
    await expect.poll(asked).toBe(3);
    await mock_invoke(page, "pause_capture"); // not idle: no refresh
    await mock_emit(page, "app:error", "x");
    expect(await asked()).toBe(3);
    await context.close();
  });
});

describe("toast", () => {
  test("shows an app:error through friendly_error for 4200 ms", async () => {
    const { page, context } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:error", "capture failed: not_signed_in");
    await expect.poll(() => toast_text(page)).toBe("Sign in to start recording.");
    expect(await page.getByRole("status").innerText()).toContain("Sign in to start recording.");
    await page.clock.runFor(4199);
    expect(await toast_text(page)).toBe("Sign in to start recording.");
    await page.clock.runFor(50);
    await expect.poll(() => toast_text(page)).toBeNull();
    await context.close();
  });

  test("a newer text replaces the shown one and stays 4200 ms from its own arrival", async () => {
    const { page, context } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:error", "Display not found");
    await expect.poll(() => toast_text(page)).toBe("Display not found");
    await page.clock.runFor(3000);
    await mock_emit(page, "app:error", "A capture is already running");
    await expect.poll(() => toast_text(page)).toBe("A capture is already running");
    expect(await page.locator(".toast").count()).toBe(1);
    await page.clock.runFor(4199);
    expect(await toast_text(page)).toBe("A capture is already running");
    await page.clock.runFor(50);
    await expect.poll(() => toast_text(page)).toBeNull();
    await context.close();
  });

  test("with animations on, a newer text takes the shown toast's place at once", async () => {
    const { page, context } = await open_page({ fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:error", "Display not found");
    await page.clock.runFor(400);
    await expect.poll(() => toast_text(page)).toBe("Display not found");
    // No frame runs between the two: a leaving card would still stand above the new one.
    await mock_emit(page, "app:error", "A capture is already running");
    await expect.poll(() => page.locator(".toast").allInnerTexts()).toEqual(["A capture is already running"]);
    await page.clock.runFor(4199);
    expect(await toast_text(page)).toBe("A capture is already running");
    await context.close();
  });

  test("the same text again neither restarts the timer nor shows twice", async () => {
    const { page, context } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:error", "Display not found");
    await expect.poll(() => toast_text(page)).toBe("Display not found");
    await page.clock.runFor(3000);
    await mock_emit(page, "app:error", "Display not found");
    expect(await page.locator(".toast").count()).toBe(1);
    await page.clock.runFor(1250);
    await expect.poll(() => toast_text(page)).toBeNull();
    await context.close();
  });

  test("an empty error text shows no toast; an absent one shows the fallback", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:error", "");
    expect(await toast_text(page)).toBeNull();
    await mock_emit(page, "app:error", null);
    await expect.poll(() => toast_text(page)).toBe("Something went wrong");
    await context.close();
  });

  test("the save request without steps reports the mock's text", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await mock_invoke(page, "request_save");
    await expect.poll(() => toast_text(page)).toBe("Nothing was captured — no steps recorded.");
    await shown_view(page, "home").waitFor();
    await context.close();
  });
});

describe("sign-in dialog", () => {
  const dialog = (page: Page) => page.getByRole("dialog", { name: "Sign in" });

  test("opens on app:sign-in-required in any view and closes on Escape, backdrop and Not now", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();

    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    expect(await dialog(page).getAttribute("aria-modal")).toBe("true");
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });

    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    await dialog(page).getByText("Takes a second.", { exact: false }).click();
    expect(await dialog(page).count()).toBe(1);
    await page.getByTestId("sign-in-backdrop").click({ position: { x: 5, y: 5 } });
    await dialog(page).waitFor({ state: "detached" });

    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    await page.getByRole("button", { name: "Not now" }).click();
    await dialog(page).waitFor({ state: "detached" });
    await context.close();
  });

  test("keyboard focus starts on the sign-in button and stays inside the dialog", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);
    await expect.poll(focused).toBe("Sign in with browser");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Not now");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Sign in with browser");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Not now");
    await context.close();
  });

  test("sign in with browser: waiting line, then closed by app:signed-in", async () => {
    const { page, context } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    expect(await page.getByText("Waiting for you to finish in your browser.").count()).toBe(0);
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await page.getByText("Waiting for you to finish in your browser.").waitFor();
    // The button is usable again once the start answered.
    expect(await page.getByRole("button", { name: "Sign in with browser" }).isEnabled()).toBe(true);
    await page.clock.runFor(1400); // the mock signs in
    await dialog(page).waitFor({ state: "detached" });

    // A new opening starts fresh, without the waiting line.
    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    expect(await page.getByText("Waiting for you to finish in your browser.").count()).toBe(0);
    await context.close();
  });

  test("a double click on sign in with browser starts one sign-in; a click a second later starts another", async () => {
    const { page, context } = await open_page({
      query: "noanim",
      fake_clock: true,
      init_scripts: [mock_hook_script({ replies: { begin_browser_sign_in: null } })],
    });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:sign-in-required");
    const button = dialog(page).getByRole("button", { name: "Sign in with browser" });
    await button.dblclick();
    await page.getByText("Waiting for you to finish in your browser.").waitFor();
    expect(await calls(page, "begin_browser_sign_in")).toHaveLength(1);
    await page.clock.runFor(1000);
    await button.click();
    await expect.poll(async () => (await calls(page, "begin_browser_sign_in")).length).toBe(2);
    await context.close();
  });

  test("a failed sign-in start closes the dialog and shows the text unchanged", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await page.evaluate(() => {
      const mock = (window as any).__QUORVANE_MOCK__;
      const invoke = mock.invoke.bind(mock);
      mock.invoke = (cmd: string, args: unknown) =>
        cmd === "begin_browser_sign_in" ? Promise.reject(new Error("not_signed_in: browser gone")) : invoke(cmd, args);
    });
    await mock_emit(page, "app:sign-in-required");
    await page.getByRole("button", { name: "Sign in with browser" }).click();
    await dialog(page).waitFor({ state: "detached" });
    await expect.poll(() => toast_text(page)).toBe("not_signed_in: browser gone");
    await context.close();
  });

  test("a later app:error shows in the toast while the dialog stays open", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_emit(page, "app:sign-in-required");
    await dialog(page).waitFor();
    await mock_emit(page, "app:error", "That sign-in link was already used.");
    await expect.poll(() => toast_text(page)).toBe("That sign-in link was already used.");
    expect(await dialog(page).count()).toBe(1);
    await context.close();
  });
});

describe("update banner in a browser", () => {
  test('"update" shows version 9.9.9 on home and settings only; its button says updates need the app', async () => {
    const { page, context } = await open_page({ query: "update&noanim" });
    await shown_view(page, "home").waitFor();
    const banner = page.getByText("Version 9.9.9 is ready");
    await banner.waitFor();
    await page.getByRole("button", { name: "Restart to update" }).click();
    await expect.poll(() => toast_text(page)).toBe("Updates only work in the packaged app.");

    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    expect(await banner.count()).toBe(0);
    await mock_invoke(page, "discard_capture");
    await shown_view(page, "home").waitFor();
    await banner.waitFor();
    await context.close();
  });

  test("without the flag there is no banner and no update check", async () => {
    const { page, context } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    const requests: string[] = [];
    page.on("request", (request) => requests.push(request.url()));
    await page.clock.runFor(10_000);
    expect(await page.getByText("is ready").count()).toBe(0);
    expect(requests.filter((url) => /\/assets\/(core|event|opener|process|updater)-/.test(url))).toEqual([]);
    await context.close();
  });
});

describe("top strip", () => {
  test("is a 44 px window drag region", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    const strip = page.locator(".main-window > .drag-region");
    expect((await strip.boundingBox())?.height).toBe(44);
    const region = await strip.evaluate((el) => getComputedStyle(el).getPropertyValue("app-region"));
    expect(region).toBe("drag");
    await context.close();
  });
});

describe("operations handed to the hosted views", () => {
  test("a home start refused with not_signed_in opens the sign-in dialog, not the toast", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "sign_out");
    await page.getByRole("button", { name: "Record full screen" }).click();
    await page.getByRole("dialog", { name: "Sign in" }).waitFor();
    expect(await toast_text(page)).toBeNull();
    expect(await main_view(page)).toBe("home");
    await context.close();
  });

  test("a home start refused with missing_permissions shows the permissions view, whose Continue returns home", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await page.evaluate(() => ((window as any).__QUORVANE_MOCK__.permissions.screenRecording = false));
    await page.getByRole("button", { name: "Record full screen" }).click();
    await shown_view(page, "permissions").waitFor();
    await page.evaluate(() => ((window as any).__QUORVANE_MOCK__.permissions.screenRecording = true));
    await page.getByRole("button", { name: "Continue" }).click({ timeout: 10_000 });
    await shown_view(page, "home").waitFor();
    await context.close();
  });

  test("settings opens from home and its back arrow returns home with a fresh context", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await shown_view(page, "settings").waitFor();
    await mock_invoke(page, "delete_saved_region", { name: "Checkout flow" });
    await page.getByRole("button", { name: "Back" }).click();
    await shown_view(page, "home").waitFor();
    await expect.poll(() => page.getByText("Checkout flow").count()).toBe(0);
    expect(await page.getByText("Dashboard demo").count()).toBe(1);
    await context.close();
  });

  test("record-armed on settings returns home", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await shown_view(page, "settings").waitFor();
    await mock_emit(page, "app:record-armed", {});
    await shown_view(page, "home").waitFor();
    await context.close();
  });
});
