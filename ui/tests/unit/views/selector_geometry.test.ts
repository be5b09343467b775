import { describe, expect, test } from "vitest";
import {
  is_valid_selection,
  normalize_rect,
  point_in_rect,
  popover_position,
  resize_rect,
  window_at,
} from "../../../src/views/selector_geometry";

describe("normalize_rect", () => {
  test.each([
    [10, 20, 110, 70, { x: 10, y: 20, w: 100, h: 50 }],
    [110, 70, 10, 20, { x: 10, y: 20, w: 100, h: 50 }],
    [110, 20, 10, 70, { x: 10, y: 20, w: 100, h: 50 }],
    [5, 5, 5, 5, { x: 5, y: 5, w: 0, h: 0 }],
  ])("(%d,%d)-(%d,%d)", (ax, ay, bx, by, expected) => {
    expect(normalize_rect(ax, ay, bx, by)).toEqual(expected);
  });
});

describe("resize_rect", () => {
  const rect = { x: 100, y: 100, w: 200, h: 100 };
  test.each([
    ["e", 50, 999, { x: 100, y: 100, w: 250, h: 100 }],
    ["w", 50, 999, { x: 150, y: 100, w: 150, h: 100 }],
    ["n", 999, -30, { x: 100, y: 70, w: 200, h: 130 }],
    ["s", 999, 30, { x: 100, y: 100, w: 200, h: 130 }],
    ["se", 10, 20, { x: 100, y: 100, w: 210, h: 120 }],
    ["nw", -10, -20, { x: 90, y: 80, w: 210, h: 120 }],
    ["ne", 10, 10, { x: 100, y: 110, w: 210, h: 90 }],
    ["sw", 10, 10, { x: 110, y: 100, w: 190, h: 110 }],
    // Dragged past the opposite side, the rectangle turns over and that side stays put.
    ["e", -260, 0, { x: 40, y: 100, w: 60, h: 100 }],
    ["n", 0, 150, { x: 100, y: 200, w: 200, h: 50 }],
    // No minimum size.
    ["e", -170, 0, { x: 100, y: 100, w: 30, h: 100 }],
  ] as const)("%s by (%d,%d)", (edge, dx, dy, expected) => {
    expect(resize_rect(rect, edge, dx, dy)).toEqual(expected);
  });
});

test("point_in_rect includes all four edges", () => {
  const rect = { x: 10, y: 10, w: 20, h: 20 };
  expect(point_in_rect(10, 10, rect)).toBe(true);
  expect(point_in_rect(30, 30, rect)).toBe(true);
  expect(point_in_rect(30.01, 20, rect)).toBe(false);
  expect(point_in_rect(20, 9.99, rect)).toBe(false);
});

test("a selection needs 40 by 40 to be valid", () => {
  expect(is_valid_selection({ x: 0, y: 0, w: 40, h: 40 })).toBe(true);
  expect(is_valid_selection({ x: 0, y: 0, w: 39.9, h: 200 })).toBe(false);
  expect(is_valid_selection({ x: 0, y: 0, w: 200, h: 39 })).toBe(false);
  expect(is_valid_selection(null)).toBe(false);
});

describe("popover_position", () => {
  test("centred below the selection when there is room", () => {
    expect(popover_position({ x: 400, y: 100, w: 200, h: 100 }, 1280, 800)).toEqual({ left: 340, top: 214 });
  });

  test("kept 12 px inside the side edges", () => {
    expect(popover_position({ x: 0, y: 100, w: 100, h: 100 }, 1280, 800).left).toBe(12);
    expect(popover_position({ x: 1200, y: 100, w: 80, h: 100 }, 1280, 800).left).toBe(1280 - 332);
  });

  test("above the selection when its bottom lies 128 px or less above the page's bottom", () => {
    // 800 - 128 = 672: no room below.
    expect(popover_position({ x: 400, y: 472, w: 200, h: 200 }, 1280, 800).top).toBe(472 - 122);
    // One pixel more room, and it goes below.
    expect(popover_position({ x: 400, y: 471, w: 200, h: 200 }, 1280, 800).top).toBe(685);
  });

  test("a selection filling the height puts the popover 12 px from the top, over it", () => {
    expect(popover_position({ x: 0, y: 0, w: 1280, h: 800 }, 1280, 800)).toEqual({ left: 480, top: 12 });
  });
});

test("window_at picks the first listed window that contains the point", () => {
  const windows = [
    { id: 11, rect: { x: 80, y: 60, w: 760, h: 500 } },
    { id: 12, rect: { x: 420, y: 220, w: 700, h: 460 } },
  ];
  expect(window_at(windows, 500, 300)?.id).toBe(11);
  expect(window_at(windows, 1000, 600)?.id).toBe(12);
  expect(window_at(windows, 10, 10)).toBeNull();
  expect(window_at(undefined, 500, 300)).toBeNull();
});
