import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { mock_emit, shown_view, use_browser } from "../support/page";
import { calls, mock_hook_script, reset_mock, use_shared_page } from "./helpers";

use_browser();

function state(phase: string, count: number, describe_step = (index: number) => `Click on "Item ${index + 1}"`) {
  return {
    phase,
    stepCount: count,
    pendingUploads: 0,
    target: { kind: "display", displayId: 1 },
    steps: Array.from({ length: count }, (_, index) => ({ index, description: describe_step(index) })),
  };
}

// One page with a paused clock, so the mock adds no steps of its own: the view shows only the states
// sent here. Each test enters the recording view afresh from home.
const shared = use_shared_page({ query: "noanim", fake_clock: true, init_scripts: [mock_hook_script()] });

async function open_recording(replies: Record<string, unknown> = {}) {
  const opened = shared();
  const { page } = opened;
  await reset_mock(page, replies);
  await mock_emit(page, "app:state", state("idle", 0));
  await shown_view(page, "home").waitFor();
  await mock_emit(page, "app:state", state("recording", 0));
  await page.clock.runFor(50);
  await shown_view(page, "recording").getByText("Save capture").waitFor();
  return { ...opened, context: { close: async () => undefined } };
}

const view = (page: Page) => shown_view(page, "recording");
const rows = (page: Page) => view(page).getByTestId("step-row").allInnerTexts();
const list_top = (page: Page) =>
  view(page)
    .getByTestId("step-list")
    .evaluate((e) => e.scrollTop);

describe("recording view", () => {
  test("no steps, one step, five steps: the number, the caption, the rows newest first", async () => {
    const { page, context, errors } = await open_recording();
    expect(await view(page).getByTestId("step-count").innerText()).toBe("0");
    await view(page).getByText("steps captured", { exact: true }).waitFor();
    await view(page)
      .getByText("Start walking through your workflow and we'll start writing the guide for you", { exact: true })
      .waitFor();
    expect(await view(page).getByRole("button", { name: "Save capture" }).isDisabled()).toBe(true);

    await mock_emit(page, "app:state", state("recording", 1));
    expect(await view(page).getByTestId("step-count").innerText()).toBe("1");
    await view(page).getByText("step captured", { exact: true }).waitFor();
    expect(await rows(page)).toEqual(['1\nClick on "Item 1"']);
    expect(await view(page).getByRole("button", { name: "Save capture" }).isDisabled()).toBe(false);

    await mock_emit(page, "app:state", state("recording", 5));
    expect((await rows(page)).map((row) => row.split("\n")[0])).toEqual(["5", "4", "3", "2", "1"]);
    await view(page).getByText("steps captured", { exact: true }).waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  test("the buttons send their commands at once, without confirmation; Pause twice sends pause twice", async () => {
    const { page, context } = await open_recording({ pause_capture: null, discard_capture: null, request_save: null });
    await mock_emit(page, "app:state", state("recording", 2));
    await view(page).getByRole("button", { name: "Pause" }).click();
    await view(page).getByRole("button", { name: "Pause" }).click();
    await view(page).getByRole("button", { name: "Discard" }).click();
    await view(page).getByRole("button", { name: "Save capture" }).click();
    const sent = (await calls(page))
      .map((call) => call.cmd)
      .filter((cmd) => cmd !== "home_context" && cmd !== "snapshot");
    expect(sent).toEqual(["pause_capture", "pause_capture", "discard_capture", "request_save"]);
    expect(await view(page).locator(".recording-hint").innerText()).toMatch(
      /^Ctrl\+Shift\+4\s*finishes from anywhere$/,
    );
    await context.close();
  });

  test("paused: the badge reads PAUSED with a still grey dot, and Resume sends resume_capture", async () => {
    const { page, context } = await open_recording({ resume_capture: null });
    await mock_emit(page, "app:state", state("paused", 3));
    const badge = view(page).getByTestId("recording-badge");
    expect(await badge.innerText()).toBe("PAUSED");
    expect(
      await badge
        .locator(".recording-badge-dot")
        .evaluate((dot) => [getComputedStyle(dot).animationName, getComputedStyle(dot).backgroundColor]),
    ).toEqual(["none", "rgb(157, 151, 176)"]);
    await view(page).getByRole("button", { name: "Resume" }).click();
    expect(await calls(page, "resume_capture")).toHaveLength(1);

    await mock_emit(page, "app:state", state("recording", 3));
    expect(await badge.innerText()).toBe("RECORDING");
    expect(await badge.locator(".recording-badge-dot").evaluate((dot) => getComputedStyle(dot).animationName)).toBe(
      "pulse-dot",
    );
    await context.close();
  });

  test("the list follows new steps to the top only while it is scrolled less than 24 px down", async () => {
    const { page, context } = await open_recording();
    const list = view(page).getByTestId("step-list");
    await mock_emit(page, "app:state", state("recording", 30));
    await mock_emit(page, "app:state", state("recording", 31));
    expect(await list_top(page)).toBe(0);
    expect((await rows(page))[0].startsWith("31")).toBe(true);

    await list.evaluate((e) => (e.scrollTop = 30));
    await list.dispatchEvent("scroll");
    await mock_emit(page, "app:state", state("recording", 32));
    // Not taken to the top; the browser keeps the rows the user looks at in place.
    expect(await list_top(page)).toBeGreaterThanOrEqual(30);

    await list.evaluate((e) => (e.scrollTop = 20));
    await list.dispatchEvent("scroll");
    await mock_emit(page, "app:state", state("recording", 33));
    await expect.poll(() => list_top(page)).toBe(0);
    await context.close();
  });

  test("a long description is cut on one line with an ellipsis", async () => {
    const { page, context } = await open_recording();
    await mock_emit(
      page,
      "app:state",
      state("recording", 1, () => `Click on "${"A very long element name ".repeat(6)}"`),
    );
    const text = view(page).locator(".recording-step-text");
    expect(
      await text.evaluate((e) => [
        getComputedStyle(e).textOverflow,
        getComputedStyle(e).whiteSpace,
        e.scrollWidth > e.clientWidth,
      ]),
    ).toEqual(["ellipsis", "nowrap", true]);
    await context.close();
  });
});
