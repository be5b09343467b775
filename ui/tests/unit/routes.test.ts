import { describe, expect, test } from "vitest";
import { current_route, fragment_params } from "../../src/foundation/routes";

describe("current_route", () => {
  test.each([
    ["", "main"],
    ["#", "main"],
    ["#/", "main"],
    ["#/selector", "selector"],
    ["#/selector-and-more", "selector"],
    ["#/selector?x=1", "selector"],
    ["#/Selector", "main"],
    ["#/SELECTOR", "main"],
    ["#selector", "main"],
    ["#/border", "border"],
    ["#/border?pad=26&ring=1", "border"],
    ["#/countdown?secs=3&radius=13", "countdown"],
    ["#/countdownish", "countdown"],
    [" #/border", "main"],
    ["#/home", "main"],
  ])("%j -> %s", (hash, route) => {
    expect(current_route(hash)).toBe(route);
  });
});

describe("fragment_params", () => {
  test("reads the text after the first question mark", () => {
    const params = fragment_params("#/border?pad=26&ring=0");
    expect(params.get("pad")).toBe("26");
    expect(params.get("ring")).toBe("0");
  });

  test("a fragment without a question mark has no parameters", () => {
    expect([...fragment_params("#/border").keys()]).toEqual([]);
  });

  test("stops at the second question mark", () => {
    const params = fragment_params("#/countdown?secs=5&radius=13?secs=9&extra=1");
    expect(params.get("secs")).toBe("5");
    expect(params.get("radius")).toBe("13");
    expect(params.has("extra")).toBe(false);
  });

  test("decodes like URL search parameters", () => {
    expect(fragment_params("#/x?name=a%20b+c").get("name")).toBe("a b c");
  });

  test("an empty parameter section gives no parameters", () => {
    expect([...fragment_params("#/countdown?").keys()]).toEqual([]);
  });
});
