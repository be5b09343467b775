// The view of a window is chosen by its URL fragment; the fragment never reaches the shell.

export type Route = "selector" | "border" | "countdown" | "main";

const ROUTE_PREFIXES: ReadonlyArray<[string, Route]> = [
  ["#/selector", "selector"],
  ["#/border", "border"],
  ["#/countdown", "countdown"],
];

function location_hash(): string {
  return typeof window === "undefined" ? "" : window.location.hash;
}

export function current_route(hash: string = location_hash()): Route {
  for (const [prefix, route] of ROUTE_PREFIXES) {
    if (hash.startsWith(prefix)) return route;
  }
  return "main";
}

// The overlay parameters live inside the fragment: the text between its first "?" and its second
// "?" (or its end). The URL's own query string is for development flags only.
export function fragment_params(hash: string = location_hash()): URLSearchParams {
  const parts = hash.split("?");
  return new URLSearchParams(parts.length > 1 ? parts[1] : "");
}
