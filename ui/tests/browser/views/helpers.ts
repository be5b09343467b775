// Shared pieces of the view tests.
import { afterAll, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { open_page, type OpenOptions, type OpenedPage } from "../support/page";

// Makes the browser report macOS, so the mock answers the platform "macos".
export const MAC_PLATFORM_SCRIPT = `Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });`;

// The overlay pages are transparent; pictures of them get a stand-in desktop with the mock's two
// sample windows (Figma at 80,60 760x500 over Linear at 420,220 700x460) behind them.
export const DESKTOP_BACKDROP_CSS = `
html {
  background:
    linear-gradient(#1e1e1e, #1e1e1e) 80px 60px / 760px 28px no-repeat,
    linear-gradient(#f7f7f8, #f7f7f8) 80px 60px / 760px 500px no-repeat,
    linear-gradient(#2a2f3d, #2a2f3d) 420px 220px / 700px 28px no-repeat,
    linear-gradient(#eef0f4, #eef0f4) 420px 220px / 700px 460px no-repeat,
    linear-gradient(135deg, #3a6186, #89253e);
}`;

export function mock_state<T = unknown>(page: Page, field: string): Promise<T> {
  return page.evaluate((name) => (window as any).__QUORVANE_MOCK__[name], field) as Promise<T>;
}

// Runs before the page's script: once the page has created its MockBackend, every command it sends is
// recorded in window.__calls, and the commands named in `replies` answer the given value instead
// ({ error: text } rejects with an Error of that text). `setup` is a function body run on the new mock
// (as `mock`) before the recording starts, e.g. to add sample data or replace a command.
export function mock_hook_script(options: { replies?: Record<string, unknown>; setup?: string } = {}): string {
  const replies = JSON.stringify(options.replies ?? {});
  return `(() => {
    window.__calls = [];
    // Tests may change the answers later through window.__replies.
    window.__replies = ${replies};
    const install = (mock) => {
      ((mock) => { ${options.setup ?? ""} })(mock);
      const invoke = mock.invoke.bind(mock);
      mock.invoke = (cmd, args) => {
        window.__calls.push({ cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
        const replies = window.__replies;
        // Answers computed at the call, set by tests as window.__reply_fns[cmd] = (args) => value.
        const compute = window.__reply_fns && window.__reply_fns[cmd];
        if (compute) return Promise.resolve().then(() => compute(args));
        if (cmd in replies) {
          const reply = replies[cmd];
          if (reply && typeof reply === "object" && Object.keys(reply).length === 1 && "error" in reply) {
            return Promise.reject(new Error(reply.error));
          }
          return Promise.resolve(JSON.parse(JSON.stringify(reply)));
        }
        return invoke(cmd, args);
      };
    };
    Object.defineProperty(window, "__QUORVANE_MOCK__", {
      configurable: true,
      set(value) {
        Object.defineProperty(window, "__QUORVANE_MOCK__", { value, writable: true, configurable: true });
        install(value);
      },
      get() { return undefined; },
    });
  })();`;
}

export async function set_reply(page: Page, cmd: string, reply: unknown): Promise<void> {
  await page.evaluate(([name, value]) => ((window as any).__replies[name] = value), [cmd, reply] as const);
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function calls(page: Page, cmd?: string): Promise<Call[]> {
  return page.evaluate(
    (name) => ((window as any).__calls as Call[]).filter((call) => name === undefined || call.cmd === name),
    cmd,
  );
}

export async function toast_text(page: Page): Promise<string | null> {
  const toast = page.locator(".toast-region .toast-text");
  return (await toast.count()) === 0 ? null : toast.innerText();
}

// One page for a whole test file (page loads are the slow part of these tests); each test resets what
// it relies on. Call at the top level of the file, after use_browser().
export function use_shared_page(options: OpenOptions): () => OpenedPage {
  let opened: OpenedPage | null = null;
  beforeAll(async () => {
    opened = await open_page(options);
  });
  afterAll(async () => {
    await opened?.context.close();
  });
  return () => {
    if (!opened) throw new Error("the shared page is not open");
    return opened;
  };
}

// Clears the recorded calls and sets the answers for the next test.
export async function reset_mock(page: Page, replies: Record<string, unknown> = {}): Promise<void> {
  await page.evaluate((answers) => {
    const w = window as any;
    w.__calls = [];
    w.__replies = answers;
    w.__reply_fns = {};
  }, replies);
}
