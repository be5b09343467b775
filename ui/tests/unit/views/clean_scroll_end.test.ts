import { expect, test } from "vitest";
import { clean_scroll_height } from "../../../src/views/clean_scroll_end";

// Rows ending at 40, 100, 180 and 260 px of a 260 px tall content.
const ENDS = [100, 40, 260, 180];

test.each([
  [300, null], // everything fits: no limit
  [260, null],
  [259.6, null], // within half a pixel counts as fitting
  [250, 180], // the last row that fits whole
  [180, 180],
  [179, 100],
  [30, 30], // not even the first row fits: the space as it is
])("in %d px the area ends at %s", (available, height) => {
  expect(clean_scroll_height(ENDS, 260, available)).toBe(height);
});
