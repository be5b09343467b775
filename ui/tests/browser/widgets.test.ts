import { describe, expect, test } from "vitest";
import type { Locator, Page } from "playwright-core";
import { open_page, save_screenshot, use_browser, type OpenOptions } from "./support/page";
import { luminance, screenshot_pixels } from "./support/pixels";

use_browser();

const GALLERY = "/__fixtures__/widgets.html";

async function open_gallery(options: OpenOptions = {}) {
  const opened = await open_page({ path: GALLERY, viewport: { width: 720, height: 900 }, ...options });
  await opened.page.getByRole("button", { name: "primary lg" }).waitFor();
  return opened;
}

const widget_log = (page: Page) => page.evaluate(() => window.__widget_log as string[]);

function style(locator: Locator, ...properties: string[]): Promise<Record<string, string>> {
  return locator.evaluate(
    (el, props) => Object.fromEntries(props.map((p) => [p, getComputedStyle(el).getPropertyValue(p)])),
    properties,
  );
}

describe("Button", () => {
  test.each([
    ["lg", "44px", "20px", "13.5px", "12px", "10px"],
    ["md", "40px", "16px", "13px", "10px", "8px"],
    ["sm", "32px", "12px", "12px", "8px", "6px"],
  ])(
    "size %s: height %s, padding %s, text %s, corners %s, gap %s",
    async (size, height, padding, font, radius, gap) => {
      const { page, context } = await open_gallery();
      const button = page.getByRole("button", { name: `secondary ${size}` });
      expect(
        await style(
          button,
          "height",
          "padding-left",
          "padding-right",
          "font-size",
          "border-top-left-radius",
          "column-gap",
          "font-weight",
        ),
      ).toEqual({
        height,
        "padding-left": padding,
        "padding-right": padding,
        "font-size": font,
        "border-top-left-radius": radius,
        "column-gap": gap,
        "font-weight": "600",
      });
      await context.close();
    },
  );

  test("variants: gradient primary, bordered secondary, plain ghost, red danger; hover changes", async () => {
    const { page, context } = await open_gallery();
    const primary = page.getByRole("button", { name: "primary md" });
    const secondary = page.getByRole("button", { name: "secondary md" });
    const ghost = page.getByRole("button", { name: "ghost md" });
    const danger = page.getByRole("button", { name: "danger md" });
    expect((await style(primary, "background-image"))["background-image"]).toBe(
      "linear-gradient(135deg, rgb(130, 80, 234), rgb(109, 51, 218))",
    );
    expect((await style(primary, "color")).color).toBe("rgb(255, 255, 255)");
    expect(await style(secondary, "background-color", "color", "border-top-color", "border-top-width")).toEqual({
      "background-color": "rgb(255, 255, 255)",
      color: "rgb(25, 21, 39)",
      "border-top-color": "rgba(25, 21, 39, 0.16)",
      "border-top-width": "1px",
    });
    expect(await style(ghost, "background-color", "color")).toEqual({
      "background-color": "rgba(0, 0, 0, 0)",
      color: "rgb(107, 101, 128)",
    });
    expect((await style(danger, "color")).color).toBe("rgb(229, 72, 77)");

    await secondary.hover();
    await expect
      .poll(async () => (await style(secondary, "background-color"))["background-color"])
      .toBe("rgb(241, 238, 249)");
    await primary.hover();
    await expect.poll(async () => (await style(primary, "filter")).filter).toBe("brightness(1.1)");
    await ghost.hover();
    await expect.poll(async () => (await style(ghost, "color")).color).toBe("rgb(25, 21, 39)");
    await context.close();
  });

  test("a disabled button is faded, ignores clicks and shows no hover change", async () => {
    const { page, context } = await open_gallery({ reduced_motion: "reduce" });
    const button = page.getByRole("button", { name: "Disabled" });
    expect(await button.isDisabled()).toBe(true);
    expect(await style(button, "opacity", "pointer-events")).toEqual({ opacity: "0.45", "pointer-events": "none" });
    const before = await style(button, "background-color");
    const box = (await button.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await button.click({ force: true });
    expect(await style(button, "background-color")).toEqual(before);
    expect(await widget_log(page)).toEqual([]);
    await context.close();
  });

  test("a loading button is disabled, shows the spinner instead of its icon and keeps its label", async () => {
    const { page, context } = await open_gallery();
    const loading = page.getByRole("button", { name: "Loading" });
    expect(await loading.isDisabled()).toBe(true);
    expect(await loading.getAttribute("aria-busy")).toBe("true");
    expect(await loading.locator("[data-spinner]").count()).toBe(1);
    expect(await page.getByTestId("loading-icon").count()).toBe(0);
    expect(await loading.innerText()).toBe("Loading");
    const spinner = loading.locator("[data-spinner]");
    expect(await spinner.evaluate((el) => [el.getAttribute("width"), getComputedStyle(el).animationName])).toEqual([
      "15",
      "spin",
    ]);
    await loading.click({ force: true });
    expect(await widget_log(page)).toEqual([]);

    const plain = page.getByRole("button", { name: "With icon" });
    expect(await plain.getByTestId("plain-icon").count()).toBe(1);
    await plain.click();
    expect(await widget_log(page)).toEqual(["click icon"]);
    await context.close();
  });

  test("press shrinks to 97 % while held, together with the element's own transition", async () => {
    const { page, context } = await open_gallery({ reduced_motion: "reduce" });
    const press = page.getByTestId("press");
    expect((await style(press, "transition-property"))["transition-property"]).toBe("scale, background-color");
    const box = (await press.boundingBox())!;
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await expect.poll(async () => (await style(press, "scale")).scale).toBe("0.97");
    await page.mouse.up();
    await expect.poll(async () => (await style(press, "scale")).scale).toBe("none");
    await context.close();
  });
});

describe("ToggleSwitch, SegmentedControl, TextField and the small widgets", () => {
  test("the switch reports the opposite value and shows what the owner passes back", async () => {
    const { page, context } = await open_gallery({ reduced_motion: "reduce" });
    const toggle = page.getByRole("switch", { name: "Default public access" });
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await style(toggle, "width", "height", "flex-shrink")).toEqual({
      width: "38px",
      height: "22px",
      "flex-shrink": "0",
    });
    const knob = toggle.locator(".toggle-switch-knob");
    expect((await style(knob, "left")).left).toBe("2px");
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await expect.poll(async () => (await style(knob, "left")).left).toBe("18px");
    expect((await style(toggle, "background-color"))["background-color"]).toBe("rgb(130, 80, 234)");
    await toggle.click();
    expect(await widget_log(page)).toEqual(["toggle true", "toggle false"]);
    await context.close();
  });

  test("a click on the selected option still reports it; the options share the width", async () => {
    const { page, context } = await open_gallery();
    const group = page.getByRole("group", { name: "Team access" });
    const edit = group.getByRole("button", { name: "Can edit" });
    const view = group.getByRole("button", { name: "Can view" });
    expect(await edit.getAttribute("aria-pressed")).toBe("true");
    await edit.click();
    await view.click();
    await view.click();
    expect(await widget_log(page)).toEqual(["segment 20", "segment 10", "segment 10"]);
    expect(await view.getAttribute("aria-pressed")).toBe("true");
    expect(await edit.getAttribute("aria-pressed")).toBe("false");
    const widths = await group
      .getByRole("button")
      .evaluateAll((els) => els.map((el) => el.getBoundingClientRect().width));
    expect(new Set(widths.map((w) => Math.round(w))).size).toBe(1);
    expect(await style(view, "height", "font-size")).toEqual({ height: "28px", "font-size": "12px" });
    await context.close();
  });

  test("in both schemes the selected option stands above its track, lighter, not sunk in", async () => {
    const { page, context } = await open_gallery({ reduced_motion: "reduce" });
    const group = page.getByRole("group", { name: "Team access" });
    const selected = (await group.getByRole("button", { name: "Can edit" }).boundingBox())!;
    const other = (await group.getByRole("button", { name: "Can view" }).boundingBox())!;
    const lift: Record<string, number> = {};
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      // Left of each label, inside the option's side padding.
      const [on, off] = await screenshot_pixels(page, [
        [selected.x + 5, selected.y + selected.height / 2],
        [other.x + 5, other.y + other.height / 2],
      ]);
      lift[scheme] = luminance(on) - luminance(off);
    }
    expect(lift.light).toBeGreaterThan(0.01);
    expect(lift.dark).toBeGreaterThan(0.01);
    await context.close();
  });

  test("a text field with an error shows the error instead of the hint", async () => {
    const { page, context } = await open_gallery();
    const title = page.getByRole("textbox", { name: "Title" });
    expect(await page.getByText("Give your guide a title").count()).toBe(1);
    expect(await page.getByText("Shown at the top of the guide").count()).toBe(0);
    expect(await title.getAttribute("aria-invalid")).toBe("true");
    expect((await style(title, "border-top-color"))["border-top-color"]).toBe("rgb(229, 72, 77)");
    expect((await style(page.getByText("Give your guide a title"), "color")).color).toBe("rgb(229, 72, 77)");
    expect(await title.getAttribute("aria-describedby")).toBe(
      await page.getByText("Give your guide a title").getAttribute("id"),
    );

    await title.fill("Onboarding");
    await page.getByText("Shown at the top of the guide").waitFor();
    expect(await page.getByText("Give your guide a title").count()).toBe(0);
    expect(await title.getAttribute("aria-invalid")).toBeNull();
    await title.focus();
    await expect
      .poll(async () => (await style(title, "border-top-color"))["border-top-color"])
      .toBe("rgb(154, 113, 241)");

    const name = page.getByRole("textbox", { name: "Name" });
    expect(await style(name, "height", "border-top-left-radius", "padding-left", "font-size")).toEqual({
      height: "40px",
      "border-top-left-radius": "10px",
      "padding-left": "12px",
      "font-size": "13px",
    });
    await context.close();
  });

  test("KeyHint, BrandMark and SectionLabel", async () => {
    const { page, context } = await open_gallery();
    const key = page.locator("kbd.key-hint");
    expect(await key.innerText()).toBe("Ctrl+Shift+4");
    const key_style = await style(key, "height", "font-size", "font-family", "border-top-left-radius");
    expect(key_style.height).toBe("20px");
    expect(key_style["font-size"]).toBe("10.5px");
    expect(key_style["font-family"]).toContain("ui-monospace");
    const logo = page.locator(".brand-mark img");
    expect(
      await logo.evaluate((img: HTMLImageElement) => [
        img.width,
        img.height,
        img.alt,
        img.draggable,
        img.src.slice(0, 22),
      ]),
    ).toEqual([22, 22, "", false, "data:image/png;base64,"]);
    expect(await logo.evaluate((img: HTMLImageElement) => img.decode().then(() => img.naturalWidth))).toBe(128);
    expect(await page.locator(".brand-mark").innerText()).toBe("Quorvane Desktop");
    const label = page.getByRole("heading", { name: "Buttons" });
    expect(await style(label, "text-transform", "font-size", "font-weight")).toEqual({
      "text-transform": "uppercase",
      "font-size": "10.5px",
      "font-weight": "700",
    });
    await context.close();
  });

  test("a view's own value wins over a shared class", async () => {
    const { page, context } = await open_gallery();
    expect((await style(page.getByTestId("own-radius"), "border-top-left-radius"))["border-top-left-radius"]).toBe(
      "4px",
    );
    expect((await style(page.getByTestId("plain-card"), "border-top-left-radius"))["border-top-left-radius"]).toBe(
      "14px",
    );
    await context.close();
  });
});

describe("colour schemes and motion", () => {
  const TOKENS: Record<string, [string, string]> = {
    "--color-bg": ["#f6f4fb", "#0f0d16"],
    "--color-surface": ["#fff", "#171420"],
    "--color-surface-2": ["#f1eef9", "#1e1a2b"],
    "--color-ink": ["#191527", "#f1eefa"],
    "--color-ink-2": ["#6b6580", "#a09ab4"],
    "--color-ink-3": ["#9d97b0", "#6e6885"],
    "--color-line": ["#1915271a", "#f1eefa17"],
    "--color-line-strong": ["#19152729", "#f1eefa29"],
    "--color-brand-500": ["#8250ea", "#8250ea"],
    "--color-danger": ["#e5484d", "#e5484d"],
    "--color-teal-550": ["#0e9384", "#0e9384"],
  };
  const read_tokens = (page: Page) =>
    page.evaluate(
      (names) =>
        Object.fromEntries(
          names.map((n) => [n, getComputedStyle(document.documentElement).getPropertyValue(n).trim()]),
        ),
      Object.keys(TOKENS),
    );

  test("every token switches with the system scheme at once, without a reload", async () => {
    const { page, context } = await open_gallery({ color_scheme: "light" });
    expect(await read_tokens(page)).toEqual(Object.fromEntries(Object.entries(TOKENS).map(([k, v]) => [k, v[0]])));
    await save_screenshot(page, "widgets-light");
    await page.evaluate(() => ((window as any).__same_page = true));
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await read_tokens(page)).toEqual(Object.fromEntries(Object.entries(TOKENS).map(([k, v]) => [k, v[1]])));
    expect(await page.evaluate(() => (window as any).__same_page)).toBe(true);
    expect((await style(page.locator("main"), "background-color"))["background-color"]).toBe("rgb(15, 13, 22)");
    await save_screenshot(page, "widgets-dark");
    await context.close();
  });

  test("reduced motion stops spinners and makes transitions immediate; otherwise they run", async () => {
    const normal = await open_gallery({ reduced_motion: "no-preference" });
    const spinner = (page: Page) => page.locator("main > div [data-spinner]").last();
    expect(await style(spinner(normal.page), "animation-duration", "animation-iteration-count")).toEqual({
      "animation-duration": "1s",
      "animation-iteration-count": "infinite",
    });
    expect((await style(normal.page.getByRole("switch"), "transition-duration"))["transition-duration"]).toBe("0.2s");
    await normal.context.close();

    const reduced = await open_gallery({ reduced_motion: "reduce" });
    expect(await style(spinner(reduced.page), "animation-duration", "animation-iteration-count")).toEqual({
      "animation-duration": "1e-05s",
      "animation-iteration-count": "1",
    });
    expect((await style(reduced.page.getByRole("switch"), "transition-duration"))["transition-duration"]).toBe(
      "1e-05s",
    );
    // The rule also beats inline styles.
    expect((await style(reduced.page.getByTestId("press"), "transition-duration"))["transition-duration"]).toBe(
      "1e-05s",
    );
    await reduced.context.close();
  });
});

describe("page functions in a browser", () => {
  test("open_external_url opens a new tab and loads no shell client", async () => {
    const { page, context } = await open_gallery();
    const [tab] = await Promise.all([
      context.waitForEvent("page"),
      page.getByRole("button", { name: "Open external" }).click(),
    ]);
    await tab.waitForLoadState();
    expect(new URL(tab.url()).hash).toBe("#opened");
    const clients = await page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .filter((e) => /\/assets\/(core|event|opener|process|updater)-/.test(e.name)),
    );
    expect(clients).toEqual([]);
    await context.close();
  });

  test.each([
    ["MacIntel", "⌥⌘4"],
    ["Win32", "Ctrl+Shift+4"],
  ])("navigator platform %s gives the save label %s", async (platform, label) => {
    const { page, context } = await open_gallery({
      init_scripts: [
        `Object.defineProperty(Navigator.prototype, "platform", { get: () => ${JSON.stringify(platform)} });`,
      ],
    });
    expect(await page.locator("kbd.key-hint").innerText()).toBe(label);
    await context.close();
  });
});
