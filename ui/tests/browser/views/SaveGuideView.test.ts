import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, open_page, shown_view, use_browser } from "../support/page";
import { calls, mock_hook_script, reset_mock, toast_text, use_shared_page } from "./helpers";

use_browser();

function state(phase: string, count: number, pending = 0) {
  return {
    phase,
    stepCount: count,
    pendingUploads: pending,
    target: { kind: "display", displayId: 1 },
    steps: Array.from({ length: count }, (_, index) => ({ index, description: `Step ${index}` })),
  };
}

// Clipboard writes are recorded in window.__copied; a write is refused while window.__refuse_copy is set.
const CLIPBOARD_SCRIPT = `(() => {
  window.__copied = [];
  Object.defineProperty(Clipboard.prototype, "writeText", {
    value(text) {
      if (window.__refuse_copy) return Promise.reject(new DOMException("denied", "NotAllowedError"));
      window.__copied.push(text);
      return Promise.resolve();
    },
  });
  window.__opened = [];
  window.open = (url) => { window.__opened.push(url); return null; };
})();`;

// One page with a paused clock, so the mock changes nothing by itself; "save_guide" only records the
// call. Each test enters the save view afresh, by way of the recording view.
const shared = use_shared_page({
  query: "noanim",
  fake_clock: true,
  init_scripts: [CLIPBOARD_SCRIPT, mock_hook_script()],
});

async function open_save(phase = "pendingSave", count = 3, pending = 0, replies: Record<string, unknown> = {}) {
  const opened = shared();
  const { page } = opened;
  // Lets a toast or a timer of the previous test run out.
  await page.clock.runFor(5000);
  await reset_mock(page, { save_guide: null, cancel_save: null, ...replies });
  await page.evaluate(() => {
    const w = window as any;
    w.__copied = [];
    w.__opened = [];
    w.__refuse_copy = false;
  });
  await mock_emit(page, "app:state", state("recording", count));
  await shown_view(page, "recording").waitFor();
  await mock_emit(page, "app:state", state(phase, count, pending));
  await page.clock.runFor(50);
  await shown_view(page, "save").waitFor();
  return { ...opened, context: { close: async () => undefined } };
}

const view = (page: Page) => shown_view(page, "save");
const title = (page: Page) => view(page).getByRole("textbox", { name: "Title" });
const selected_team = (page: Page) =>
  view(page).getByRole("group", { name: "Team access" }).locator('[aria-pressed="true"]').allInnerTexts();
const team_options = (page: Page) =>
  view(page).getByRole("group", { name: "Team access" }).getByRole("button").allInnerTexts();
const public_switch = (page: Page) => view(page).getByRole("switch", { name: "Public access" });

describe("save guide view", () => {
  test("a blank title is refused; a trimmed title is sent with the sharing settings", async () => {
    const { page, context, errors } = await open_save();
    await view(page).getByText("Acme Inc").waitFor();
    // The title field has the focus.
    expect(await title(page).evaluate((e) => e === document.activeElement)).toBe(true);
    await title(page).fill("   ");
    await view(page).getByRole("button", { name: "Create guide" }).click();
    await view(page).getByText("Give your guide a title.").waitFor();
    await title(page).press("Enter");
    expect(await calls(page, "save_guide")).toEqual([]);
    await title(page).pressSequentially("a");
    expect(await view(page).getByText("Give your guide a title.").count()).toBe(0);

    await title(page).fill("  How to invite your team  ");
    await view(page).getByRole("button", { name: "Can view" }).click();
    await title(page).press("Enter");
    expect((await calls(page, "save_guide")).map((call) => call.args)).toEqual([
      { title: "How to invite your team", isPublic: true, teamAccess: 10 },
    ]);
    await view(page).getByText("Creating your guide").waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  test("defaults off and None: turning public access on chooses Can edit, and off again keeps it", async () => {
    const { page, context } = await open_save("pendingSave", 3, 0, {
      get_guide_defaults: { isPublic: false, teamAccess: 0 },
    });
    await expect.poll(() => selected_team(page)).toEqual(["None"]);
    expect(await public_switch(page).getAttribute("aria-checked")).toBe("false");
    await public_switch(page).click();
    expect(await team_options(page)).toEqual(["Can view", "Can edit"]);
    expect(await selected_team(page)).toEqual(["Can edit"]);
    await public_switch(page).click();
    expect(await team_options(page)).toEqual(["None", "Can view", "Can edit"]);
    expect(await selected_team(page)).toEqual(["Can edit"]);
    await title(page).fill("T");
    await view(page).getByRole("button", { name: "Create guide" }).click();
    expect((await calls(page, "save_guide"))[0].args).toEqual({ title: "T", isPublic: false, teamAccess: 20 });
    await context.close();
  });

  test("defaults public with None choose Can edit at once; no workspace, no workspace row", async () => {
    const { page, context } = await open_save("pendingSave", 3, 0, {
      get_guide_defaults: { isPublic: true, teamAccess: 0 },
      current_workspace: null,
    });
    await expect.poll(() => calls(page, "get_guide_defaults")).toHaveLength(1);
    await expect.poll(() => selected_team(page)).toEqual(["Can edit"]);
    expect(await view(page).getByText("Workspace").count()).toBe(0);
    await context.close();
  });

  test.each([
    [1, 0, "1 step", "Discard 1 step?"],
    [3, 2, "3 steps · 2 still uploading", "Discard 3 steps?"],
  ])("%d steps, %d uploading: the header line and the armed discard", async (count, pending, line, armed) => {
    const { page, context } = await open_save("pendingSave", count, pending, { discard_capture: null });
    await view(page).getByText(line, { exact: true }).waitFor();
    await view(page).getByRole("button", { name: "Discard", exact: true }).click();
    await view(page).getByRole("button", { name: armed }).waitFor();
    // Left alone for 3200 ms it disarms.
    await page.clock.runFor(3199);
    expect(await view(page).getByRole("button", { name: armed }).count()).toBe(1);
    await page.clock.runFor(1);
    await view(page).getByRole("button", { name: "Discard", exact: true }).waitFor();
    expect(await calls(page, "discard_capture")).toEqual([]);

    // A second click in time discards and goes home without waiting.
    await view(page).getByRole("button", { name: "Discard", exact: true }).click();
    await view(page).getByRole("button", { name: armed }).click();
    expect(await calls(page, "discard_capture")).toHaveLength(1);
    await shown_view(page, "home").waitFor();
    await context.close();
  });

  test("Keep recording, from the header arrow and the button, sends cancel_save", async () => {
    const { page, context } = await open_save();
    await view(page).getByRole("button", { name: "Keep recording" }).first().click();
    await view(page).getByRole("button", { name: "Keep recording" }).last().click();
    expect(await calls(page, "cancel_save")).toHaveLength(2);
    await context.close();
  });

  test("a failing save shows its text unchanged and brings the form back as it was", async () => {
    const { page, context } = await open_save("pendingSave", 3, 0, {
      save_guide: { error: "Request failed with status 500" },
    });
    await expect.poll(() => calls(page, "get_guide_defaults")).toHaveLength(1);
    await public_switch(page).click();
    await view(page).getByRole("button", { name: "None" }).click();
    await title(page).fill("My guide");
    await view(page).getByRole("button", { name: "Create guide" }).click();
    await expect.poll(() => toast_text(page)).toBe("Request failed with status 500");
    expect(await title(page).inputValue()).toBe("My guide");
    expect(await public_switch(page).getAttribute("aria-checked")).toBe("false");
    expect(await selected_team(page)).toEqual(["None"]);
    expect(await title(page).evaluate((e) => e === document.activeElement)).toBe(true);
    await context.close();
  });

  test("the toast of a failed save lets clicks through to the buttons under it", async () => {
    const { page, context } = await open_save("pendingSave", 3, 0, { save_guide: { error: "Nothing to save" } });
    await title(page).fill("My guide");
    await view(page).getByRole("button", { name: "Create guide" }).click();
    await expect.poll(() => toast_text(page)).toBe("Nothing to save");
    const toast = (await page.locator(".toast").boundingBox())!;
    for (const name of ["Keep recording", "Discard"]) {
      // The bottom row's button (the header's arrow has the same name).
      const button = (await view(page).getByRole("button", { name, exact: true }).last().boundingBox())!;
      const x = button.x + button.width / 2;
      const y = button.y + button.height / 2;
      // The toast stands over the button's middle.
      expect(x > toast.x && x < toast.x + toast.width && y > toast.y && y < toast.y + toast.height).toBe(true);
      await page.mouse.click(x, y);
    }
    expect(await calls(page, "cancel_save")).toHaveLength(1);
    await view(page).getByRole("button", { name: "Discard 3 steps?" }).waitFor();
    expect(await toast_text(page)).toBe("Nothing to save");
    await context.close();
  });

  test("shown while saving: the progress follows the uploads until the guide is created", async () => {
    const { page, context } = await open_save("saving", 3, 2);
    await view(page).getByText("Finishing 2 uploads…").waitFor();
    await mock_emit(page, "app:state", state("saving", 3, 1));
    await view(page).getByText("Finishing 1 upload…").waitFor();
    await mock_emit(page, "app:state", state("saving", 3, 0));
    await view(page).getByText("Assembling steps…").waitFor();
    expect(await view(page).getByRole("button").count()).toBe(0);

    await mock_emit(page, "app:state", state("idle", 0));
    await mock_emit(page, "app:guide-created", "https://www.example.com/guides/abc");
    await view(page).getByRole("heading", { name: "Guide created" }).waitFor();
    await mock_emit(page, "app:state", state("idle", 0));
    expect(await shown_view(page, "save").getByRole("heading", { name: "Guide created" }).count()).toBe(1);
    await context.close();
  });

  test("the created guide: the short link copies the full address, Open guide opens it, Done goes home", async () => {
    const { page, context } = await open_save();
    await mock_emit(page, "app:guide-created", "https://www.example.com/guides/abc");
    const link = view(page).getByRole("button", { name: /example\.com/ });
    expect(await link.innerText()).toBe("example.com/guides/abc");

    await page.evaluate(() => ((window as any).__refuse_copy = true));
    await link.click();
    expect(await view(page).getByRole("img", { name: "Copied" }).count()).toBe(0);
    await page.evaluate(() => ((window as any).__refuse_copy = false));
    await link.click();
    await view(page).getByRole("img", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => (window as any).__copied)).toEqual(["https://www.example.com/guides/abc"]);
    await page.clock.runFor(1799);
    expect(await view(page).getByRole("img", { name: "Copied" }).count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => view(page).getByRole("img", { name: "Copied" }).count()).toBe(0);

    await view(page).getByRole("button", { name: "Open guide" }).click();
    expect(await page.evaluate(() => (window as any).__opened)).toEqual(["https://www.example.com/guides/abc"]);
    await view(page).getByRole("button", { name: "Done" }).click();
    await shown_view(page, "home").waitFor();
    await context.close();
  });

  test("a link without the www prefix shows whole", async () => {
    const { page, context } = await open_save();
    await mock_emit(page, "app:guide-created", "https://quorvane.com/guides/mock-guide-id");
    expect(
      await view(page)
        .getByRole("button", { name: /quorvane\.com/ })
        .innerText(),
    ).toBe("https://quorvane.com/guides/mock-guide-id");
    await context.close();
  });
});

// The window of a capture that goes on is minimized, where the page's frames may stand still: the save
// view that "Keep recording" left may still be on its way out when the next stop asks for the title.
describe("save guide view, asked for again", () => {
  test.each([
    ["before the old view has left", false],
    ["after the old view has left", true],
  ])("%s: an empty title with the focus, no old error, the defaults fetched again", async (_, settle) => {
    const { page, context } = await open_page({ fake_clock: true, init_scripts: [mock_hook_script()] });
    await page.clock.runFor(100);
    await shown_view(page, "home").waitFor();
    await reset_mock(page, { cancel_save: null });
    // The program's order: the request, then the new state.
    const ask_for_title = async () => {
      await mock_emit(page, "app:save-requested");
      await mock_emit(page, "app:state", state("pendingSave", 2));
      await page.clock.runFor(20);
    };
    await ask_for_title();
    // A title of spaces: the old title and the old error stand together.
    await title(page).fill("   ");
    await view(page).getByRole("button", { name: "Create guide" }).click();
    await view(page).getByText("Give your guide a title.").waitFor();

    await view(page).getByRole("button", { name: "Keep recording" }).last().click();
    expect(await calls(page, "cancel_save")).toHaveLength(1);
    await mock_emit(page, "app:state", state("recording", 2));
    await page.clock.runFor(settle ? 1000 : 20);
    await ask_for_title();

    expect(await title(page).inputValue()).toBe("");
    expect(await view(page).getByText("Give your guide a title.").count()).toBe(0);
    expect(await title(page).evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await calls(page, "get_guide_defaults")).toHaveLength(2);
    await context.close();
  });
});
