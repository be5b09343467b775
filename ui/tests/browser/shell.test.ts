// The page inside the desktop shell: a fake bridge stands in for the injected one.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { main_view, open_page, shown_view, use_browser, type OpenOptions } from "./support/page";
import {
  PENDING,
  fake_shell_script,
  shell_calls,
  shell_emit,
  shell_reply,
  type FakeShellOptions,
} from "./support/fake_shell";
import { home_context, snapshot } from "./support/records";

use_browser();

const EVENTS = [
  "app:state",
  "app:error",
  "app:sign-in-required",
  "app:permissions-required",
  "app:save-requested",
  "app:start-blocked",
  "app:record-armed",
  "app:signed-in",
];

async function open_in_shell(shell: FakeShellOptions, options: OpenOptions = {}) {
  const replies = {
    home_context: home_context(),
    snapshot: snapshot("idle"),
    is_translocated: false,
    ...shell.replies,
  };
  const opened = await open_page({
    query: "noanim",
    ...options,
    init_scripts: [fake_shell_script({ ...shell, replies }), ...(options.init_scripts ?? [])],
  });
  const console_lines: string[] = [];
  opened.page.on("console", (message) => console_lines.push(message.text()));
  return { ...opened, console_lines };
}

async function listening_to_all(page: Page) {
  await expect
    .poll(async () => (await shell_calls(page, "event|listen")).map((call) => call.args.event).sort())
    .toEqual([...EVENTS].sort());
}

const toast_text = (page: Page) =>
  page.evaluate(() => document.querySelector(".toast-region .toast-text")?.textContent ?? null);

describe("inside the desktop shell", () => {
  test("no mock; client modules load on first use, each after a modulepreload of its dependency", async () => {
    const requests: string[] = [];
    const { page, context } = await open_in_shell({}, {});
    page.on("request", (request) => requests.push(new URL(request.url()).pathname));
    await shown_view(page, "home").waitFor();
    await listening_to_all(page);
    expect(await page.evaluate(() => "__QUORVANE_MOCK__" in window)).toBe(false);

    const preloads = await page.evaluate(() =>
      [...document.querySelectorAll('link[rel="modulepreload"]')].map((link) => ({
        href: new URL((link as HTMLLinkElement).href).pathname,
        crossorigin: link.hasAttribute("crossorigin"),
      })),
    );
    expect(preloads.filter((p) => /^\/assets\/core-.*\.js$/.test(p.href))).toEqual([
      { href: expect.stringMatching(/^\/assets\/core-/), crossorigin: true },
    ]);
    const loaded = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((entry) => new URL(entry.name).pathname),
    );
    const client = (name: string) => loaded.some((path) => new RegExp(`^/assets/${name}-[^/]+\\.js$`).test(path));
    expect(client("core")).toBe(true);
    expect(client("event")).toBe(true);
    expect(client("updater")).toBe(false);
    expect(client("process")).toBe(false);
    expect(client("opener")).toBe(false);

    const program_calls = (await shell_calls(page)).filter((call) => !call.cmd.includes("|")).map((c) => c.cmd);
    expect(program_calls.sort()).toEqual(["home_context", "snapshot"]);
    await context.close();
  });

  test("events from the shell drive the views", async () => {
    const { page, context } = await open_in_shell({});
    await shown_view(page, "home").waitFor();
    await listening_to_all(page);
    expect(await shell_emit(page, "app:state", snapshot("recording", 2))).toBe(true);
    await shown_view(page, "recording").waitFor();
    await shell_emit(page, "app:save-requested");
    await shown_view(page, "save").waitFor();
    await shell_emit(page, "app:start-blocked");
    await shown_view(page, "home").waitFor();
    await shell_emit(page, "app:error", "missing_permissions");
    await expect.poll(() => toast_text(page)).toBe("Quorvane needs Accessibility and Screen Recording permissions.");
    await context.close();
  });

  test.each([
    ["account and phase paused", "recording", { snapshot: snapshot("paused", 1) }],
    ["account and phase saving", "save", { snapshot: snapshot("saving", 3) }],
    [
      "no account and phase recording",
      "onboarding",
      { home_context: home_context({ account: null }), snapshot: snapshot("recording") },
    ],
    [
      "macOS with a permission missing",
      "onboarding",
      {
        home_context: home_context({ platform: "macos", permissions: { accessibility: false, screenRecording: true } }),
      },
    ],
  ])("start with %s shows %s", async (_name, view, replies) => {
    const { page, context } = await open_in_shell({ replies });
    await shown_view(page, view).waitFor();
    await context.close();
  });

  test.each([
    [false, "Ctrl+Shift+4"],
    [true, "⌥⌘4"],
  ])("inside the shell the user agent decides the shortcut labels (Mac: %s)", async (mac, label) => {
    const { page, context } = await open_in_shell({ user_agent_mac: mac });
    await shown_view(page, "home").waitFor();
    expect(await page.locator("kbd").first().innerText()).toBe(label);
    await context.close();
  });

  test("a failed start answer leaves the page on loading, without a retry", async () => {
    const { page, context } = await open_in_shell({ replies: { snapshot: { error: "boom" } } }, { fake_clock: true });
    await expect.poll(async () => (await shell_calls(page, "snapshot")).length).toBe(1);
    await page.clock.runFor(5000);
    expect(await main_view(page)).toBe("loading");
    expect(await page.locator(".main-window-view").innerText()).toBe("");
    expect((await shell_calls(page, "snapshot")).length).toBe(1);
    await context.close();
  });
});

describe("background update check", () => {
  const UPDATE = { version: "3.1.0", date: "2025-03-01", body: "Fixes", rid: 4 };

  test("runs 8 s after start and shows the banner; restart installs and relaunches", async () => {
    const { page, context } = await open_in_shell({ replies: { "updater|check": UPDATE } }, { fake_clock: true });
    await shown_view(page, "home").waitFor();
    await page.clock.runFor(7_900);
    expect(await shell_calls(page, "updater|")).toEqual([]);
    await page.clock.runFor(200);
    await page.getByText("Version 3.1.0 is ready").waitFor();
    expect(
      (await shell_calls(page)).map((c) => c.cmd).filter((c) => c === "is_translocated" || c.startsWith("updater|")),
    ).toEqual(["is_translocated", "updater|check"]);

    await page.getByRole("button", { name: "Restart to update" }).click();
    await expect
      .poll(async () => (await shell_calls(page)).filter((c) => /^(updater|process)\|/.test(c.cmd)).slice(1))
      .toEqual([
        { cmd: "updater|download_and_install", args: { rid: 4 } },
        { cmd: "process|restart", args: {} },
      ]);
    await context.close();
  });

  test("the install button is busy while installing", async () => {
    const { page, context } = await open_in_shell(
      { replies: { "updater|check": UPDATE, "updater|download_and_install": PENDING } },
      { fake_clock: true },
    );
    await shown_view(page, "home").waitFor();
    await page.clock.runFor(8_000);
    const button = page.getByRole("button", { name: "Restart to update" });
    await button.click();
    await expect.poll(() => button.isDisabled()).toBe(true);
    expect(await button.locator("[data-spinner]").count()).toBe(1);
    await context.close();
  });

  test("a failed install says so and frees the button", async () => {
    const { page, context, console_lines } = await open_in_shell(
      { replies: { "updater|check": UPDATE, "updater|download_and_install": { error: "signature mismatch" } } },
      { fake_clock: true },
    );
    await shown_view(page, "home").waitFor();
    await page.clock.runFor(8_000);
    await page.getByRole("button", { name: "Restart to update" }).click();
    await expect.poll(() => toast_text(page)).toBe("Couldn't install that update. Please try again.");
    expect(await page.getByRole("button", { name: "Restart to update" }).isEnabled()).toBe(true);
    expect(console_lines.some((line) => line.startsWith("update install failed"))).toBe(true);
    expect((await shell_calls(page, "process|")).length).toBe(0);
    await context.close();
  });

  test("skipped while a capture runs; the next check comes 6 h after the page start", async () => {
    const { page, context } = await open_in_shell(
      { replies: { snapshot: snapshot("recording", 1), "updater|check": UPDATE } },
      { fake_clock: true },
    );
    await shown_view(page, "recording").waitFor();
    await page.clock.runFor(8_000);
    expect(await shell_calls(page, "is_translocated")).toEqual([]);
    await listening_to_all(page);
    await shell_emit(page, "app:state", snapshot("idle"));
    await shown_view(page, "home").waitFor();
    await page.clock.fastForward(21_600_000 - 8_000 - 1_000);
    expect(await shell_calls(page, "updater|")).toEqual([]);
    await page.clock.fastForward(1_000);
    await page.getByText("Version 3.1.0 is ready").waitFor();
    await context.close();
  });

  test("a translocated program is not checked", async () => {
    const translocated = await open_in_shell(
      { replies: { is_translocated: true, "updater|check": UPDATE } },
      { fake_clock: true },
    );
    await shown_view(translocated.page, "home").waitFor();
    await translocated.page.clock.runFor(8_000);
    await expect.poll(async () => (await shell_calls(translocated.page, "is_translocated")).length).toBe(1);
    expect(await shell_calls(translocated.page, "updater|")).toEqual([]);
    await translocated.context.close();
  });

  test("a failed check only writes to the console", async () => {
    const failing = await open_in_shell(
      { replies: { "updater|check": { error: "manifest unreachable" } } },
      { fake_clock: true },
    );
    await shown_view(failing.page, "home").waitFor();
    await failing.page.clock.runFor(8_000);
    await expect
      .poll(() => failing.console_lines.some((l) => l.startsWith("background update check failed")))
      .toBe(true);
    expect(await toast_text(failing.page)).toBeNull();
    expect(await failing.page.getByText("is ready").count()).toBe(0);
    await failing.context.close();
  });

  test("a later check without an update leaves the banner; other views hide it without forgetting it", async () => {
    const { page, context } = await open_in_shell({ replies: { "updater|check": UPDATE } }, { fake_clock: true });
    await shown_view(page, "home").waitFor();
    await page.clock.runFor(8_000);
    await page.getByText("Version 3.1.0 is ready").waitFor();
    await shell_reply(page, "updater|check", null);
    await page.clock.fastForward(21_600_000);
    await expect.poll(async () => (await shell_calls(page, "updater|check")).length).toBe(2);
    expect(await page.getByText("Version 3.1.0 is ready").count()).toBe(1);

    await listening_to_all(page);
    await shell_emit(page, "app:state", snapshot("recording"));
    await shown_view(page, "recording").waitFor();
    expect(await page.getByText("is ready").count()).toBe(0);
    await shell_emit(page, "app:state", snapshot("idle"));
    await shown_view(page, "home").waitFor();
    await page.getByText("Version 3.1.0 is ready").waitFor();
    await context.close();
  });
});
