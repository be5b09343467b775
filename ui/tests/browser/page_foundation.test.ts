// The built document, its stylesheet and the motion settings as a window sees them.
import { describe, expect, test } from "vitest";
import { inject } from "vitest";
import { mock_invoke, open_page, shown_view, use_browser } from "./support/page";

use_browser();

describe("index.html", () => {
  test("loads one module script and one stylesheet by absolute /assets/ paths into an empty #root", async () => {
    const html = await (await fetch(`${inject("base_url")}/index.html`)).text();
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8" \/>/);
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toMatch(/<link rel="icon" type="image\/svg\+xml" href="\/[^"/]+\.svg" \/>/);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[^"]+\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  test("the shell's fallbacks serve the entry page for unknown paths, and the fragment never matters", async () => {
    const base = inject("base_url");
    const root = await (await fetch(`${base}/index.html`)).text();
    expect(await (await fetch(`${base}/`)).text()).toBe(root);
    expect(await (await fetch(`${base}/some/where`)).text()).toBe(root);
  });
});

describe("stylesheet", () => {
  test("the embedded variable font: one WOFF2 face, weights 200 to 800, swap, loaded from /assets/", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    const faces = await page.evaluate(() => {
      const found: Array<Record<string, string>> = [];
      for (const sheet of document.styleSheets) {
        const visit = (rules: CSSRuleList) => {
          for (const rule of rules) {
            if (rule instanceof CSSFontFaceRule) {
              found.push({
                family: rule.style.getPropertyValue("font-family"),
                weight: rule.style.getPropertyValue("font-weight"),
                style: rule.style.getPropertyValue("font-style"),
                display: rule.style.getPropertyValue("font-display"),
                src: rule.style.getPropertyValue("src"),
              });
            } else if ("cssRules" in rule) visit((rule as CSSGroupingRule).cssRules);
          }
        };
        visit(sheet.cssRules);
      }
      return found;
    });
    expect(faces).toHaveLength(1);
    expect(faces[0]).toMatchObject({ family: '"Plus Jakarta Sans"', weight: "200 800", style: "normal", display: "swap" });
    expect(faces[0].src).toMatch(/^url\("?\/assets\/[^)]+\.woff2"?\) format\("woff2-variations"\)$/);

    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('800 16px "Plus Jakarta Sans"'))).toBe(true);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.family.includes("Plus Jakarta Sans")).map((f) => f.status),
    );
    expect(loaded).toEqual(["loaded"]);
    const body = await page.evaluate(() => {
      const s = getComputedStyle(document.body);
      return [s.fontFamily, s.fontSize, s.lineHeight, s.userSelect, s.overflow, s.backgroundColor, s.cursor];
    });
    expect(body).toEqual([
      '"Plus Jakarta Sans", ui-sans-serif, system-ui, -apple-system, "Segoe UI", sans-serif',
      "13px",
      "19.5px",
      "none",
      "hidden",
      "rgba(0, 0, 0, 0)",
      "default",
    ]);
    await context.close();
  });

  test("five keyframes and the registered --ring-angle", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    const found = await page.evaluate(() => {
      const keyframes: string[] = [];
      let ring: Record<string, unknown> | null = null;
      for (const sheet of document.styleSheets) {
        const visit = (rules: CSSRuleList) => {
          for (const rule of rules) {
            if (rule instanceof CSSKeyframesRule) keyframes.push(rule.name);
            else if (rule instanceof CSSPropertyRule && rule.name === "--ring-angle")
              ring = { syntax: rule.syntax, inherits: rule.inherits, initial: rule.initialValue };
            else if ("cssRules" in rule) visit((rule as CSSGroupingRule).cssRules);
          }
        };
        visit(sheet.cssRules);
      }
      return { keyframes, ring };
    });
    for (const name of ["fade-up", "pulse-dot", "border-rotate", "countdown-pop", "spin"]) {
      expect(found.keyframes).toContain(name);
    }
    expect(found.ring).toEqual({ syntax: "<angle>", inherits: false, initial: "0deg" });
    await context.close();
  });
});

describe("motion", () => {
  const views_in_content = (page: import("playwright-core").Page) => page.locator(".main-window-view").count();

  test("a change of view is animated: the old view leaves while the new one enters, 0.18 s", async () => {
    const { page, context } = await open_page({});
    await shown_view(page, "home").waitFor();
    // Slowed down a hundredfold, so the test sees the transition whatever the machine's load.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.01 });
    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await expect.poll(() => views_in_content(page)).toBe(2);
    const timing = (view: string) =>
      shown_view(page, view).evaluate((el) =>
        el.getAnimations().map((a) => {
          const t = (a.effect as KeyframeEffect).getTiming();
          return { duration: t.duration, easing: t.easing };
        }),
      );
    const expected = { duration: 180, easing: "cubic-bezier(0.25, 0.8, 0.3, 1)" };
    await expect.poll(() => timing("recording")).toContainEqual(expected);
    expect(await timing("home")).toContainEqual(expected);
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
    await expect.poll(() => views_in_content(page)).toBe(1);
    await expect.poll(() => shown_view(page, "recording").evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    await context.close();
  });

  test('"noanim" makes every scripted transition take no time', async () => {
    const { page, context } = await open_page({ query: "noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await expect.poll(() => views_in_content(page)).toBe(1);
    // One frame puts the entering view in its place.
    await page.clock.runFor(20);
    expect(
      await shown_view(page, "recording").evaluate((el) => [getComputedStyle(el).opacity, el.getAnimations().length]),
    ).toEqual(["1", 0]);
    await context.close();
  });

  test('"noanim" in the fragment counts too, and leaves the stylesheet animations alone', async () => {
    const { page, context } = await open_page({ fragment: "#/noanim", fake_clock: true });
    await shown_view(page, "home").waitFor();
    await mock_invoke(page, "start_full_screen");
    await shown_view(page, "recording").waitFor();
    await expect.poll(() => views_in_content(page)).toBe(1);
    const spin_duration = await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.className = "spin";
      document.body.append(probe);
      return getComputedStyle(probe).animationDuration;
    });
    expect(spin_duration).toBe("1s");
    await context.close();
  });
});
