import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, open_page, use_browser, type OpenedPage } from "../support/page";
import { calls, mock_hook_script } from "./helpers";
import { screenshot_pixels } from "../support/pixels";

use_browser();

const WINDOW = { width: 652, height: 452 };

function state(phase: string, stepCount: number) {
  return { phase, stepCount, pendingUploads: 0, target: null, steps: [] };
}

// One page with a paused clock serves the whole file; each test shows its overlay afresh by going to
// its fragment through another one (a new route key remounts the view with its start values).
let shared: OpenedPage | null = null;

beforeAll(async () => {
  shared = await open_page({ query: "x", viewport: WINDOW, fake_clock: true, init_scripts: [mock_hook_script()] });
});

afterAll(async () => {
  await shared?.context.close();
});

// `answer` computes the reply of "countdown_begin" in the page when given (as a function's source).
async function open_overlay(
  fragment: string,
  options: { answer?: string; reduced_motion?: "reduce"; unpainted?: boolean } = {},
) {
  const { page } = shared!;
  await page.emulateMedia({ reducedMotion: options.reduced_motion ?? "no-preference" });
  await page.evaluate((answer) => {
    (window as any).__reply_fns = answer ? { countdown_begin: new Function(`return (${answer})();`) } : {};
  }, options.answer ?? "");
  for (const hash of ["#/border?between", fragment]) {
    await page.evaluate(
      (target) =>
        new Promise((resolve) => {
          window.addEventListener("hashchange", resolve, { once: true });
          (window as any).__calls = [];
          location.hash = target;
        }),
      hash,
    );
  }
  await page.locator(fragment.startsWith("#/border") ? ".border-overlay" : ".countdown-overlay").waitFor();
  if (fragment.startsWith("#/countdown") && !options.unpainted) await until_painted(page);
  return { page, errors: shared!.errors, context: { close: async () => undefined } };
}

// The countdown page calls "countdown_begin" once its first frame is drawn: the paused clock moves a
// millisecond at a time until it has, so that it stands at the moment of the call.
async function until_painted(page: Page) {
  for (let ms = 0; ms < 200 && (await calls(page, "countdown_begin")).length === 0; ms++) await page.clock.runFor(1);
}

async function box(page: Page, test_id: string) {
  const found = await page.getByTestId(test_id).boundingBox();
  expect(found).not.toBeNull();
  return found!;
}

async function takes_no_pointer(page: Page, test_id: string): Promise<boolean> {
  const { x, y, width } = await box(page, test_id);
  return page.evaluate(([px, py, id]) => !document.elementFromPoint(px, py)?.closest(`[data-testid="${id}"]`), [
    x + width / 2,
    y + 1,
    test_id,
  ] as const);
}

describe("border overlay", () => {
  test.each([
    ["#/border?pad=26&ring=1", 23, 36],
    ["#/border", 23, 36],
    ["#/border?pad=40&ring=1", 37, 50],
  ])(
    "%s: the ring lies pad - 3 px inside the window edge, the badge 10 px inside the area",
    async (fragment, inset, badge_inset) => {
      const { page, context, errors } = await open_overlay(fragment);
      await page.getByText("REC").waitFor();
      const ring = await box(page, "border-ring");
      expect(ring).toEqual({ x: inset, y: inset, width: WINDOW.width - 2 * inset, height: WINDOW.height - 2 * inset });
      // Only the 3 px band of the ring shows: the content box is masked out.
      expect(
        await page.getByTestId("border-ring").evaluate((element) => {
          const style = getComputedStyle(element);
          return [style.paddingTop, style.maskComposite, style.maskClip, style.borderTopLeftRadius];
        }),
      ).toEqual(["3px", "exclude, exclude", "content-box, border-box", "16px"]);
      const badge = await box(page, "border-badge");
      expect(badge.y).toBe(badge_inset);
      expect(badge.x + badge.width).toBe(WINDOW.width - badge_inset);
      expect(errors).toEqual([]);
      await context.close();
    },
  );

  test("ring 0 hides the ring but not the badge", async () => {
    const { page, context } = await open_overlay("#/border?pad=26&ring=0");
    await page.getByText("REC").waitFor();
    expect(await page.getByTestId("border-ring").count()).toBe(0);
    await context.close();
  });

  test("badge 0 draws the ring without the badge", async () => {
    const { page, context } = await open_overlay("#/border?pad=26&ring=1&badge=0");
    await page.getByTestId("border-ring").waitFor();
    expect(await page.getByTestId("border-badge").count()).toBe(0);
    await context.close();
  });

  test("the badge follows app:state; the page sends no command and takes no pointer input", async () => {
    const { page, context } = await open_overlay("#/border?pad=26&ring=1");
    const label = page.getByTestId("border-badge");
    await page.getByText("REC").waitFor();
    const look = () =>
      page.evaluate(() => {
        const ring = document.querySelector('[data-testid="border-ring"]')!;
        const dot = document.querySelector(".border-badge-dot")!;
        return [getComputedStyle(ring).animationName, getComputedStyle(dot).animationName];
      });
    expect(await look()).toEqual(["border-rotate", "pulse-dot"]);

    const cases: Array<[string, number, string]> = [
      ["recording", 0, "REC"],
      ["recording", 1, "1 step"],
      ["recording", 2, "2 steps"],
      ["pendingSave", 12, "12 steps"],
      ["paused", 12, "Paused"],
      ["paused", 0, "Paused"],
    ];
    for (const [phase, count, text] of cases) {
      await mock_emit(page, "app:state", state(phase, count));
      expect(await label.innerText()).toBe(text);
      expect(await look()).toEqual(phase === "paused" ? ["none", "none"] : ["border-rotate", "pulse-dot"]);
    }
    expect(await calls(page)).toEqual([]);
    expect(await takes_no_pointer(page, "border-badge")).toBe(true);
    expect(await takes_no_pointer(page, "border-ring")).toBe(true);
    await context.close();
  });

  test("the recording ring glows on both sides of its band; the paused ring does not", async () => {
    const { page } = await open_overlay("#/border?pad=26&ring=1");
    await page.getByText("REC").waitFor();
    // On the left edge, away from the badge: 4 px outside the band, and 4 px inside it.
    const middle = WINDOW.height / 2;
    const beside = [
      [23 - 4, middle],
      [23 + 3 + 4, middle],
    ] as const;
    const alpha = async () => (await screenshot_pixels(page, beside, { transparent: true })).map((pixel) => pixel[3]);
    for (const value of await alpha()) expect(value).toBeGreaterThan(5);
    await mock_emit(page, "app:state", state("paused", 3));
    await page.getByText("Paused").waitFor();
    expect(await alpha()).toEqual([0, 0]);
  });

  test("with the system's reduced motion the ring does not turn", async () => {
    const { page, context } = await open_overlay("#/border?pad=26&ring=1", { reduced_motion: "reduce" });
    await page.getByText("REC").waitFor();
    const duration = await page
      .getByTestId("border-ring")
      .evaluate((element) => getComputedStyle(element).animationDuration);
    expect(parseFloat(duration)).toBeLessThan(0.001);
    await context.close();
  });
});

describe("countdown overlay", () => {
  const number = (page: Page) => page.getByTestId("countdown-number").innerText();

  test("calls countdown_begin once and counts down to the answered deadline", async () => {
    const { page, context, errors } = await open_overlay("#/countdown?secs=3&radius=13");
    await page.getByText("Recording starts in").waitFor();
    await expect.poll(() => calls(page)).toEqual([{ cmd: "countdown_begin", args: { secs: 3 } }]);
    expect(await number(page)).toBe("3");
    const shown: string[] = [];
    for (let second = 0; second < 4; second++) {
      await page.clock.runFor(999);
      shown.push(await number(page));
      await page.clock.runFor(1);
      shown.push(await number(page));
    }
    // Each new value at the exact whole-second boundary; then 0 stays.
    expect(shown).toEqual(["3", "2", "2", "1", "1", "0", "0", "0"]);
    expect(await calls(page)).toHaveLength(1);
    expect(
      await page
        .locator(".countdown-overlay")
        .evaluate((element) => [
          getComputedStyle(element).borderTopLeftRadius,
          getComputedStyle(element).pointerEvents,
        ]),
    ).toEqual(["13px", "none"]);
    expect(errors).toEqual([]);
    await context.close();
  });

  test("calls countdown_begin only once its first frame is drawn", async () => {
    // The clock stands still: no animation frame comes until it moves.
    const { page, context } = await open_overlay("#/countdown?secs=3", { unpainted: true });
    await page.getByText("Recording starts in").waitFor();
    expect(await calls(page, "countdown_begin")).toEqual([]);
    await until_painted(page);
    expect(await calls(page, "countdown_begin")).toEqual([{ cmd: "countdown_begin", args: { secs: 3 } }]);
    expect(await page.getByTestId("countdown-number").innerText()).toBe("3");
    await context.close();
  });

  test("a deadline 2,500 ms away shows 3, then 2 after 500 ms, then 1 and 0 a second apart", async () => {
    const { page, context } = await open_overlay("#/countdown?secs=3&radius=0", { answer: "() => Date.now() + 2500" });
    await expect.poll(() => calls(page, "countdown_begin")).toHaveLength(1);
    expect(await number(page)).toBe("3");
    await page.clock.runFor(499);
    expect(await number(page)).toBe("3");
    await page.clock.runFor(1);
    expect(await number(page)).toBe("2");
    await page.clock.runFor(1000);
    expect(await number(page)).toBe("1");
    await page.clock.runFor(1000);
    expect(await number(page)).toBe("0");
    expect(await page.locator(".countdown-overlay").evaluate((e) => getComputedStyle(e).borderTopLeftRadius)).toBe(
      "0px",
    );
    await context.close();
  });

  test("a failed call counts down on the page's own clock", async () => {
    const { page, context } = await open_overlay("#/countdown?secs=2", {
      answer: `() => { throw new Error("invalid args"); }`,
    });
    await expect.poll(() => calls(page, "countdown_begin")).toEqual([{ cmd: "countdown_begin", args: { secs: 2 } }]);
    expect(await number(page)).toBe("2");
    await page.clock.runFor(1000);
    expect(await number(page)).toBe("1");
    await page.clock.runFor(1000);
    expect(await number(page)).toBe("0");
    await context.close();
  });

  test("secs 0 behaves as 1; a deadline already past shows 0 at once", async () => {
    const first = await open_overlay("#/countdown?secs=0");
    await expect
      .poll(() => calls(first.page, "countdown_begin"))
      .toEqual([{ cmd: "countdown_begin", args: { secs: 1 } }]);
    expect(await number(first.page)).toBe("1");
    await first.context.close();

    const second = await open_overlay("#/countdown?secs=3", { answer: "() => Date.now() - 5000" });
    await expect.poll(() => number(second.page)).toBe("0");
    await second.context.close();
  });

  test("without secs the page counts 3 seconds", async () => {
    const { page, context } = await open_overlay("#/countdown");
    await expect.poll(() => calls(page, "countdown_begin")).toEqual([{ cmd: "countdown_begin", args: { secs: 3 } }]);
    expect(await number(page)).toBe("3");
    await context.close();
  });
});
