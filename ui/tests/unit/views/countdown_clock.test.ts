import { expect, test } from "vitest";
import { countdown_radius, countdown_secs, countdown_tick } from "../../../src/views/countdown_clock";

test.each([
  ["", 3],
  ["secs=5", 5],
  ["secs=0", 1],
  ["secs=-4", 1],
  ["secs=abc", 3],
])("secs from %j is %d", (query, secs) => {
  expect(countdown_secs(new URLSearchParams(query))).toBe(secs);
});

test("radius defaults to 0", () => {
  expect(countdown_radius(new URLSearchParams(""))).toBe(0);
  expect(countdown_radius(new URLSearchParams("radius=13"))).toBe(13);
});

test("a deadline 2,500 ms away shows 3, 2, 1, 0 at the whole-second boundaries", () => {
  const deadline = 10_000;
  let now = deadline - 2500;
  const seen: number[] = [];
  const waits: number[] = [];
  for (;;) {
    const { shown, next_in } = countdown_tick(deadline, now);
    seen.push(shown);
    if (next_in === null) break;
    waits.push(next_in);
    now += next_in;
  }
  expect(seen).toEqual([3, 2, 1, 0]);
  expect(waits).toEqual([500, 1000, 1000]);
});

test("a deadline already past shows 0 and stops", () => {
  expect(countdown_tick(1000, 5000)).toEqual({ shown: 0, next_in: null });
});
