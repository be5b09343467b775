import { describe, expect, test } from "vitest";
import { error_text, friendly_error } from "../../src/foundation/friendly_error";

const SIGN_IN = "Sign in to start recording.";
const PERMISSIONS = "Quorvane needs Accessibility and Screen Recording permissions.";

describe("friendly_error", () => {
  test.each([
    [null, "Something went wrong"],
    [undefined, "Something went wrong"],
    ["not_signed_in", SIGN_IN],
    ["capture start failed: not_signed_in (session)", SIGN_IN],
    [new Error("not_signed_in"), SIGN_IN],
    ["missing_permissions", PERMISSIONS],
    ["missing_permissions and not_signed_in", SIGN_IN],
    ["Saved region not found", "Saved region not found"],
    [new Error("A capture is already running"), "A capture is already running"],
    ["", ""],
    ["NOT_SIGNED_IN", "NOT_SIGNED_IN"],
    [42, "42"],
  ])("%j -> %j", (error, text) => {
    expect(friendly_error(error)).toBe(text);
  });
});

describe("error_text", () => {
  test("keeps strings and takes an Error's message", () => {
    expect(error_text("Display not found")).toBe("Display not found");
    expect(error_text(new Error("Selector is not open"))).toBe("Selector is not open");
  });

  test("writes other values out instead of [object Object]", () => {
    expect(error_text({ code: 3 })).toBe('{"code":3}');
    expect(error_text(false)).toBe("false");
  });
});
