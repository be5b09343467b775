// Page flags, computed once when the script first runs and constant for the life of the page.

export interface FlagSources {
  has_shell_bridge: boolean;
  user_agent: string;
  navigator_platform: string;
  search: string;
  hash: string;
}

export interface PageFlags {
  IN_DESKTOP_SHELL: boolean;
  IS_MAC: boolean;
  REDUCED_MOTION: boolean;
}

export function compute_flags(sources: FlagSources): PageFlags {
  const in_shell = sources.has_shell_bridge;
  return {
    IN_DESKTOP_SHELL: in_shell,
    IS_MAC: in_shell ? sources.user_agent.includes("Mac") : sources.navigator_platform.toLowerCase().includes("mac"),
    REDUCED_MOTION: sources.search.includes("noanim") || sources.hash.includes("noanim"),
  };
}

function read_sources(): FlagSources {
  if (typeof window === "undefined") {
    return { has_shell_bridge: false, user_agent: "", navigator_platform: "", search: "", hash: "" };
  }
  const bridge = (window as { __QUORVANE_SHELL__?: unknown }).__QUORVANE_SHELL__;
  return {
    has_shell_bridge: "__QUORVANE_SHELL__" in window && typeof bridge === "object" && bridge !== null,
    user_agent: window.navigator?.userAgent ?? "",
    navigator_platform: window.navigator?.platform ?? "",
    search: window.location?.search ?? "",
    hash: window.location?.hash ?? "",
  };
}

const flags = compute_flags(read_sources());

export const IN_DESKTOP_SHELL = flags.IN_DESKTOP_SHELL;
export const IS_MAC = flags.IS_MAC;
export const REDUCED_MOTION = flags.REDUCED_MOTION;
