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
  test("the embedded variable font: one WOFF2 face in three subsets, weights 200 to 800, swap, loaded from /assets/", async () => {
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
    expect(faces).toHaveLength(3);
    for (const face of faces) {
      expect(face).toMatchObject({
        family: '"Plus Jakarta Sans"',
        weight: "200 800",
        style: "normal",
        display: "swap",
      });
      expect(face.src).toMatch(/^url\("?\/assets\/[^)]+\.woff2"?\) format\("woff2-variations"\)$/);
    }
    expect(new Set(faces.map((face) => face.src)).size).toBe(3);

    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('800 16px "Plus Jakarta Sans"'))).toBe(true);
    // A subset loads only once the page shows one of its characters; the home view's English needs
    // the basic Latin one alone.
    const loaded = await page.evaluate(() =>
      [...document.fonts]
        .filter((f) => f.family.includes("Plus Jakarta Sans"))
        .map((f) => f.status)
        .sort(),
    );
    expect(loaded).toEqual(["loaded", "unloaded", "unloaded"]);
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

  // The face's own space is 0.17 em: words would run together at the views' small sizes.
  test("a word space is about a quarter em at every size, in text, headings and buttons", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    const spaces = await page.evaluate(async () => {
      await document.fonts.load('13px "Plus Jakarta Sans"', "a b");
      const space = (tag: string, size: string) => {
        const element = document.body.appendChild(document.createElement(tag));
        element.style.fontSize = size;
        // As wide as its text.
        element.style.display = "inline-block";
        const width = (text: string) => {
          element.textContent = text;
          return element.getBoundingClientRect().width;
        };
        const result = (width("a b") - width("ab")) / parseFloat(size);
        element.remove();
        return Math.round(result * 100) / 100;
      };
      return {
        text: space("span", "13px"),
        small: space("span", "10.5px"),
        heading: space("h1", "22px"),
        button: space("button", "13px"),
      };
    });
    for (const value of Object.values(spaces)) {
      expect(value).toBeGreaterThanOrEqual(0.24);
      expect(value).toBeLessThanOrEqual(0.3);
    }
    await context.close();
  });

  test("Polish, Turkish, Czech and Vietnamese names are drawn in the page's own face, glyph by glyph", async () => {
    const { page, context } = await open_page({ query: "noanim" });
    await shown_view(page, "home").waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const faces_used: Record<string, string[]> = {};
    for (const [language, text] of [
      ["Polish", "Zażółć gęślą jaźń, Łódź"],
      ["Turkish", "İstanbul'da ılık çağ, Şişli"],
      ["Czech", "Příliš žluťoučký kůň úpěl ďábelské ódy"],
      ["Vietnamese", "Tiếng Việt có dấu: Đà Nẵng, Huế"],
    ]) {
      await page.evaluate(
        async ([id, probe]) => {
          const element = document.createElement("p");
          element.id = id;
          element.style.fontWeight = "700";
          element.textContent = probe;
          document.body.append(element);
          await document.fonts.load('700 13px "Plus Jakarta Sans"', probe);
          await document.fonts.ready;
        },
        [`probe-${language}`, text] as const,
      );
      const { root } = await cdp.send("DOM.getDocument");
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: `#probe-${language}` });
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      // One entry per font file used; the subsets are files of the same face.
      faces_used[language] = [...new Set(fonts.map((font) => `${font.familyName}, custom: ${font.isCustomFont}`))];
    }
    const own_face = ["Plus Jakarta Sans, custom: true"];
    expect(faces_used).toEqual({ Polish: own_face, Turkish: own_face, Czech: own_face, Vietnamese: own_face });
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
    // The start-up view may still be leaving; slowed down, it would still be there below.
    await expect.poll(() => views_in_content(page)).toBe(1);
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
