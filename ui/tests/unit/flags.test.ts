import { describe, expect, test } from "vitest";
import { compute_flags, type FlagSources } from "../../src/foundation/flags";

const browser: FlagSources = {
  has_shell_bridge: false,
  user_agent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)",
  navigator_platform: "Win32",
  search: "",
  hash: "",
};

describe("compute_flags", () => {
  test("the shell bridge decides IN_DESKTOP_SHELL", () => {
    expect(compute_flags(browser).IN_DESKTOP_SHELL).toBe(false);
    expect(compute_flags({ ...browser, has_shell_bridge: true }).IN_DESKTOP_SHELL).toBe(true);
  });

  test.each([
    // In the shell the user agent decides, with "Mac" in this exact case.
    [true, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", "MacIntel", false],
    [true, "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Win32", true],
    [true, "mozilla (macintosh; intel mac os x)", "MacIntel", false],
    // In a browser the platform string decides, in any case.
    [false, "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Win32", false],
    [false, "Mozilla/5.0 (Windows NT 10.0)", "MacIntel", true],
    [false, "", "MACPPC", true],
    [false, "", "Linux x86_64", false],
  ])("in shell %s, user agent %j, platform %j -> IS_MAC %s", (in_shell, user_agent, platform, is_mac) => {
    const flags = compute_flags({ ...browser, has_shell_bridge: in_shell, user_agent, navigator_platform: platform });
    expect(flags.IS_MAC).toBe(is_mac);
  });

  test.each([
    ["", "", false],
    ["?noanim", "", true],
    ["?update&noanim=1", "", true],
    ["?x=supernoanimation", "", true],
    ["", "#/border?pad=26&noanim", true],
    ["", "#/noanim", true],
    ["?NOANIM", "", false],
    ["?onboard", "#/selector", false],
  ])("search %j, hash %j -> REDUCED_MOTION %s", (search, hash, reduced) => {
    expect(compute_flags({ ...browser, search, hash }).REDUCED_MOTION).toBe(reduced);
  });
});
