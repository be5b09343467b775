// Opening the built page in a fresh browser context, with the mock's URL flags or a fake shell.
import { afterAll, beforeAll, inject } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

export interface OpenOptions {
  // Defaults to the built page, "/index.html"; the widget gallery is "/__fixtures__/widgets.html".
  path?: string;
  // Query string flags before the fragment, e.g. "onboard" or "update&noanim".
  query?: string;
  // The fragment, with its "#", e.g. "#/border?pad=26&ring=1".
  fragment?: string;
  color_scheme?: "light" | "dark";
  reduced_motion?: "reduce" | "no-preference";
  viewport?: { width: number; height: number };
  // Install Playwright's clock, paused, before the page loads: page time moves only by clock.runFor.
  fake_clock?: boolean;
  // Scripts that run before the page's own (e.g. a fake desktop shell bridge).
  init_scripts?: string[];
}

// The main window is 404 x 668.
export const MAIN_WINDOW_VIEWPORT = { width: 404, height: 668 };

let browser: Browser | null = null;

const FAKE_CLOCK_START = Date.parse("2025-03-01T10:00:00Z");
const FAKE_CLOCK_PAUSE_AFTER_MS = 60_000;

// Call once at the top of a test file.
export function use_browser(): void {
  beforeAll(async () => {
    browser = await chromium.connect(inject("ws_endpoint"));
  });
  afterAll(async () => {
    await browser?.close();
    browser = null;
  });
}

export function page_url(options: OpenOptions = {}): string {
  const query = options.query ? `?${options.query}` : "";
  return `${inject("base_url")}${options.path ?? "/index.html"}${query}${options.fragment ?? ""}`;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  errors: string[];
}

export async function open_page(options: OpenOptions = {}): Promise<OpenedPage> {
  if (!browser) throw new Error("call use_browser() in the test file first");
  const context = await browser.newContext({
    viewport: options.viewport ?? MAIN_WINDOW_VIEWPORT,
    colorScheme: options.color_scheme ?? "light",
    reducedMotion: options.reduced_motion ?? "no-preference",
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  if (options.fake_clock) {
    await page.clock.install({ time: FAKE_CLOCK_START });
    // The installed clock runs in real time until paused, and pausing can only move it forward: on a
    // busy machine a second may pass between the two calls, so pause well ahead.
    await page.clock.pauseAt(FAKE_CLOCK_START + FAKE_CLOCK_PAUSE_AFTER_MS);
  }
  for (const script of options.init_scripts ?? []) await page.addInitScript(script);
  await page.goto(page_url(options));
  return { context, page, errors };
}

// Runs a command or emits an event on the page's MockBackend (browser runs only).
export async function mock_invoke(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    ([c, a]) => (window as unknown as { __QUORVANE_MOCK__: { invoke: Function } }).__QUORVANE_MOCK__.invoke(c, a),
    [cmd, args] as const,
  );
}

export async function mock_emit(page: Page, event: string, payload: unknown = null): Promise<void> {
  await page.evaluate(
    ([e, p]) => (window as unknown as { __QUORVANE_MOCK__: { emit: Function } }).__QUORVANE_MOCK__.emit(e, p),
    [event, payload] as const,
  );
}

export async function save_screenshot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: `${inject("screenshot_dir")}/${name}.png` });
}

export async function main_view(page: Page): Promise<string | null> {
  return page.locator(".main-window").getAttribute("data-view");
}

// The content area's current view: a leaving showing of the same view stands before it.
export function shown_view(page: Page, view: string) {
  return page.locator(`[data-main-view="${view}"]`).last();
}
