import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, open_page, shown_view, use_browser } from "../support/page";
import { fake_shell_script, shell_calls, PENDING } from "../support/fake_shell";
import { home_context, snapshot } from "../support/records";
import type { HomeContext } from "../../../src/types";
import { calls, MAC_PLATFORM_SCRIPT, mock_hook_script, reset_mock, toast_text, use_shared_page } from "./helpers";

use_browser();

const OPEN_SCRIPT = `window.__opened = []; window.open = (url) => { window.__opened.push(url); return null; };`;

interface SettingsOptions {
  context?: Partial<HomeContext>;
  replies?: Record<string, unknown>;
  query?: string;
  init?: string[];
  // A paused clock keeps the mock's timers still; scrolling a control into view needs a running one.
  fake_clock?: boolean;
}

// Most tests share one page with a paused clock: each sets its answers, restores the mock's account,
// lets the main window take the context, and opens the settings afresh from home. Tests that need
// their own URL flags, platform or a running clock open their own page.
const shared = use_shared_page({ query: "noanim", fake_clock: true, init_scripts: [OPEN_SCRIPT, mock_hook_script()] });

const IDLE = { phase: "idle", stepCount: 0, pendingUploads: 0, target: null, steps: [] };

async function open_settings(options: SettingsOptions = {}) {
  const replies = { ...options.replies };
  if (options.context) replies.home_context = home_context({ version: "3.0.0", ...options.context });
  const own_page = options.query !== undefined || options.init !== undefined || options.fake_clock === false;
  const opened = own_page
    ? await open_page({
        query: options.query ?? "noanim",
        fake_clock: options.fake_clock ?? true,
        init_scripts: [...(options.init ?? []), OPEN_SCRIPT, mock_hook_script({ replies })],
      })
    : shared();
  const { page } = opened;
  if (!own_page) {
    await page.clock.runFor(5000);
    await reset_mock(page, replies);
    await page.evaluate(() => {
      const w = window as any;
      w.__opened = [];
      w.__QUORVANE_MOCK__.account = { uid: "u1", email: "alex.morgan@example.com", displayName: null, photoURL: null };
    });
    await mock_emit(page, "app:state", IDLE);
    await expect.poll(async () => (await calls(page, "home_context")).length).toBeGreaterThan(0);
    await page.clock.runFor(50);
    await mock_emit(page, "app:start-blocked");
    await page.clock.runFor(50);
  }
  await shown_view(page, "home").getByRole("button", { name: "Settings" }).click();
  await page.clock.runFor(50).catch(() => undefined);
  await shown_view(page, "settings").getByRole("heading", { name: "Settings" }).waitFor();
  if (!own_page) await reset_mock(page, replies);
  return own_page ? opened : { ...opened, context: { close: async () => undefined } };
}

const view = (page: Page) => shown_view(page, "settings");
const team_group = (page: Page) => view(page).getByRole("group", { name: "Default team access" });
const selected_team = (page: Page) => team_group(page).locator('[aria-pressed="true"]').allInnerTexts();
const defaults_sent = async (page: Page) => (await calls(page, "set_guide_defaults")).map((call) => call.args);

describe("settings view", () => {
  test("public access on turns None into Can edit and stores both; off again offers None and keeps Can edit", async () => {
    const { page, context, errors } = await open_settings({
      context: { defaultIsPublic: false, defaultTeamAccess: 0 },
    });
    expect(await selected_team(page)).toEqual(["None"]);
    const toggle = view(page).getByRole("switch", { name: "Default public access" });
    await toggle.click();
    expect(await team_group(page).getByRole("button").allInnerTexts()).toEqual(["Can view", "Can edit"]);
    expect(await selected_team(page)).toEqual(["Can edit"]);
    await toggle.click();
    expect(await team_group(page).getByRole("button").allInnerTexts()).toEqual(["None", "Can view", "Can edit"]);
    expect(await selected_team(page)).toEqual(["Can edit"]);
    await team_group(page).getByRole("button", { name: "Can view" }).click();
    expect(await defaults_sent(page)).toEqual([
      { isPublic: true, teamAccess: 20 },
      { isPublic: false, teamAccess: 20 },
      { isPublic: false, teamAccess: 10 },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("a default the program could not save says so, and the choice stays", async () => {
    const text = "Couldn't save your settings: open(settings.json.tmp) failed: Permission denied.";
    const { page, context } = await open_settings({
      context: { defaultIsPublic: true, defaultTeamAccess: 20 },
      replies: { set_guide_defaults: { error: text } },
    });
    await team_group(page).getByRole("button", { name: "Can view" }).click();
    await expect.poll(() => toast_text(page)).toBe(text);
    expect(await selected_team(page)).toEqual(["Can view"]);
    await context.close();
  });

  test("stored public access with None shows no option chosen until a default changes", async () => {
    const { page, context } = await open_settings({ context: { defaultIsPublic: true, defaultTeamAccess: 0 } });
    expect(await selected_team(page)).toEqual([]);
    expect(await defaults_sent(page)).toEqual([]);
    await team_group(page).getByRole("button", { name: "Can view" }).click();
    expect(await selected_team(page)).toEqual(["Can view"]);
    await context.close();
  });

  test.each([
    [{ uid: "u", email: "", displayName: "Sam Lee", photoUrl: null }, "Sam Lee"],
    [{ uid: "u", email: null, displayName: "", photoUrl: null }, "Signed in"],
    [{ uid: "u", email: "sam@example.com", displayName: "Sam", photoUrl: null }, "sam@example.com"],
  ])("account %j reads %j", async (account, label) => {
    const { page, context } = await open_settings({ context: { account } });
    expect(await view(page).getByTestId("account-name").innerText()).toBe(label);
    await context.close();
  });

  test("signing out stays on settings, shows the signed-out row, drops the workspace row and says so", async () => {
    const { page, context } = await open_settings();
    await view(page).getByText("Acme Inc").waitFor();
    await view(page).getByRole("button", { name: "Sign out" }).click();
    await view(page).getByText("Not signed in").waitFor();
    await view(page).getByText("Sign in with your browser").waitFor();
    expect(await view(page).getByText("Workspace").count()).toBe(0);
    await expect.poll(() => toast_text(page)).toBe("Signed out.");
    await context.close();
  });

  test("a browser sign-in: the workspace row waits with a loader and a disabled Change, then shows the workspace", async () => {
    const { page, context } = await open_settings();
    await view(page).getByRole("button", { name: "Sign out" }).click();
    await view(page).getByText("Not signed in").waitFor();
    await page.clock.runFor(5000);

    // The mock reports "app:auth-pending" at once and signs in 1,400 ms later.
    await view(page).getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => toast_text(page)).toBe("Finish signing in from your browser.");
    await view(page).getByRole("status", { name: "Signing in" }).waitFor();
    expect(await view(page).getByRole("button", { name: "Change" }).isDisabled()).toBe(true);
    await page.clock.runFor(1400);
    await view(page).getByTestId("workspace-name").waitFor();
    expect(await view(page).getByTestId("workspace-name").innerText()).toBe("Acme Inc");
    expect(await view(page).getByRole("button", { name: "Change" }).isDisabled()).toBe(false);
    await view(page).getByText("alex.morgan@example.com").waitFor();
    await context.close();
  });

  test("app:error during a pending sign-in removes the loader; the row stays only with a known workspace", async () => {
    const { page, context } = await open_settings();
    await view(page).getByText("Acme Inc").waitFor();
    await mock_emit(page, "app:auth-pending");
    await view(page).getByRole("status", { name: "Signing in" }).waitFor();
    await mock_emit(page, "app:error", "That sign-in link was already used.");
    await view(page).getByText("Acme Inc").waitFor();
    expect(await view(page).getByRole("button", { name: "Change" }).isDisabled()).toBe(false);

    const other = await open_settings({ replies: { current_workspace: null } });
    await mock_emit(other.page, "app:auth-pending");
    await view(other.page).getByRole("status", { name: "Signing in" }).waitFor();
    await mock_emit(other.page, "app:error", "Sign-in failed. Please try again.");
    await expect.poll(() => view(other.page).getByText("Workspace").count()).toBe(0);
    await other.context.close();
    await context.close();
  });

  test("Change starts a browser sign-in and reports its failure unchanged", async () => {
    const { page, context } = await open_settings({
      replies: { begin_browser_sign_in: { error: "URL outside the allowed scope" } },
    });
    await view(page).getByText("Acme Inc").waitFor();
    await view(page).getByRole("button", { name: "Change" }).click();
    await expect.poll(() => toast_text(page)).toBe("URL outside the allowed scope");
    expect(await view(page).getByRole("button", { name: "Change" }).isDisabled()).toBe(false);
    await context.close();
  });

  test("a double click on Change starts one browser sign-in", async () => {
    const { page, context } = await open_settings({ replies: { begin_browser_sign_in: null } });
    await view(page).getByText("Acme Inc").waitFor();
    await view(page).getByRole("button", { name: "Change" }).dblclick();
    await expect.poll(() => toast_text(page)).toBe("Pick a workspace in your browser to switch.");
    expect(await calls(page, "begin_browser_sign_in")).toHaveLength(1);
    await context.close();
  });

  test("on Windows the App card begins with the version; Check now outside the shell says so; the links carry utm_source", async () => {
    const { page, context } = await open_settings({ fake_clock: false });
    const app_card = view(page).locator(".settings-app");
    expect(await app_card.innerText()).toMatch(/^Version\s+3\.0\.0\s+Updates\s+Check now$/);
    await view(page).getByRole("button", { name: "Check now" }).click();
    await expect.poll(() => toast_text(page)).toBe("Updates only work in the packaged app.");
    expect(await view(page).getByRole("button", { name: "Check now" }).isDisabled()).toBe(false);

    await view(page).getByRole("button", { name: "quorvane.com" }).click();
    await view(page).getByRole("button", { name: "Contact us" }).click();
    expect(await page.evaluate(() => (window as any).__opened)).toEqual([
      "https://quorvane.com/?utm_source=quorvane-desktop-app",
      "https://quorvane.com/contact?utm_source=quorvane-desktop-app",
    ]);
    await view(page).getByRole("button", { name: "Back" }).click();
    await shown_view(page, "home").waitFor();
    await context.close();
  });

  test("translocated, Check now asks to move the app first", async () => {
    const { page, context } = await open_settings({ query: "noanim&translocated", fake_clock: false });
    await view(page).getByRole("button", { name: "Check now" }).click();
    await expect
      .poll(() => toast_text(page))
      .toBe("Move Quorvane Desktop into your Applications folder first, then check again.");
    await context.close();
  });

  test("on macOS the menu-bar switch comes first and sends set_tray_visible", async () => {
    const { page, context } = await open_settings({ init: [MAC_PLATFORM_SCRIPT] });
    const toggle = view(page).getByRole("switch", { name: "Show menu bar icon" });
    expect(await view(page).locator(".settings-app").innerText()).toMatch(
      /^Menu bar icon\s+Shortcuts and the Dock keep working without it/,
    );
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect((await calls(page, "set_tray_visible")).map((call) => call.args)).toEqual([{ visible: false }]);
    await context.close();
  });
});

describe("settings view at the main window's 404 x 668", () => {
  // The scroll area and what its edges cut, as the user sees them.
  const layout = (page: Page) =>
    view(page)
      .locator(".settings-scroll")
      .evaluate((area) => {
        const box = area.getBoundingClientRect();
        const cards = [...area.querySelectorAll<HTMLElement>(".card")].map((card) => card.getBoundingClientRect());
        const footer = document.querySelector(".settings-footer")!.getBoundingClientRect();
        return {
          top: area.scrollTop,
          end: area.scrollHeight - area.clientHeight,
          bottom: box.bottom,
          footer_top: footer.top,
          cut_cards: cards.filter((card) => card.top < box.bottom - 0.5 && card.bottom > box.bottom + 0.5).length,
          last_card_bottom: cards[cards.length - 1].bottom,
        };
      });

  test.each([
    ["without", "noanim"],
    ["with", "update&noanim"],
  ])(
    "%s the update banner the area takes the free height, scrolls freely and ends with the App card",
    async (_, query) => {
      const { page, context } = await open_settings({ query, fake_clock: false });
      if (query.includes("update")) await page.getByText("Version 9.9.9 is ready").waitFor();
      const area = view(page).locator(".settings-scroll");
      await area.getByRole("button", { name: "Check now" }).waitFor({ state: "attached" });

      // Down to 16 px above the footer's line, which keeps its place at the bottom of the window; the
      // view does not fit, and the card cut by the edge shows that more follows.
      const start = await layout(page);
      expect(start.bottom + 16).toBeCloseTo(start.footer_top, 0);
      const footer = await view(page).locator(".settings-footer").boundingBox();
      expect(Math.round(footer!.y + footer!.height)).toBe(668 - 16);
      expect(start.end).toBeGreaterThan(0);
      expect(start.cut_cards).toBe(1);

      // Small wheel steps move it and it stays where they left it.
      const box = (await area.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let step = 0; step < 6; step++) await page.mouse.wheel(0, 20);
      const expected = Math.min(120, start.end);
      await expect.poll(async () => (await layout(page)).top).toBeCloseTo(expected, 0);
      await page.waitForTimeout(300);
      expect((await layout(page)).top).toBeCloseTo(expected, 0);

      // At the end the App card shows whole, "Check now" included.
      await area.evaluate((element) => (element.scrollTop = element.scrollHeight));
      const end = await layout(page);
      expect(end.top).toBeCloseTo(end.end, 0);
      expect(end.last_card_bottom).toBeLessThanOrEqual(end.bottom + 0.5);
      expect(end.cut_cards).toBe(0);
      const check_now = (await area.getByRole("button", { name: "Check now" }).boundingBox())!;
      expect(check_now.y + check_now.height).toBeLessThanOrEqual(end.bottom);
      await context.close();
    },
  );
});

describe("settings view in the desktop shell: Check now", () => {
  async function open_in_shell(replies: Record<string, unknown>) {
    const opened = await open_page({
      query: "noanim",
      init_scripts: [
        fake_shell_script({ replies: { home_context: home_context(), snapshot: snapshot(), ...replies } }),
      ],
    });
    await shown_view(opened.page, "home").getByRole("button", { name: "Settings" }).click();
    await view(opened.page).getByRole("heading", { name: "Settings" }).waitFor();
    return opened;
  }

  test.each([
    [null, "You're on the latest version.", []],
    [{ error: "manifest unreachable" }, "Couldn't reach the update server. Please try again later.", []],
  ])("updater answer %j: %s", async (answer, text, installs) => {
    const { page, context } = await open_in_shell({ "updater|check": answer });
    await view(page).getByRole("button", { name: "Check now" }).click();
    await expect.poll(() => toast_text(page)).toBe(text);
    expect(await shell_calls(page, "updater|download_and_install")).toEqual(installs);
    expect(await view(page).getByRole("button", { name: "Check now" }).isDisabled()).toBe(false);
    await context.close();
  });

  test("a newer release is announced, installed and the program restarted", async () => {
    const { page, context } = await open_in_shell({
      "updater|check": { version: "3.1.0", date: null, body: "", rid: 4 },
      "process|restart": PENDING,
    });
    await view(page).getByRole("button", { name: "Check now" }).click();
    await expect.poll(() => toast_text(page)).toBe("Update 3.1.0 available — downloading…");
    await expect.poll(() => shell_calls(page, "process|restart")).toHaveLength(1);
    expect(await shell_calls(page, "updater|download_and_install")).toEqual([
      { cmd: "updater|download_and_install", args: { rid: 4 } },
    ]);
    // Still checking while the program restarts.
    expect(await view(page).getByRole("button", { name: "Check now" }).isDisabled()).toBe(true);
    await context.close();
  });

  test("a failed install says so", async () => {
    const { page, context } = await open_in_shell({
      "updater|check": { version: "3.1.0", rid: 4 },
      "updater|download_and_install": { error: "signature mismatch" },
    });
    await view(page).getByRole("button", { name: "Check now" }).click();
    await expect.poll(() => toast_text(page)).toBe("Couldn't install that update. Please try again.");
    expect(await shell_calls(page, "process|restart")).toEqual([]);
    await context.close();
  });
});
