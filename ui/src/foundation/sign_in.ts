// Starting the browser sign-in. Each start gets a fresh link and invalidates the one before it, so
// a double click or a second button that appears under the pointer would leave the first browser
// tab failing; a repeated start shortly after the last one is dropped.
import { useCallback, useRef } from "react";
import { invoke_command } from "./backend";

// A start is being begun while its command is outstanding, and at least this long.
export const SIGN_IN_REPEAT_GUARD_MS = 1000;

// Returns a start function: it sends "begin_browser_sign_in" and gives its promise, or gives null
// without sending when the previous start of this component is still being begun.
export function use_browser_sign_in(): () => Promise<unknown> | null {
  const outstanding = useRef(false);
  const last_start = useRef(Number.NEGATIVE_INFINITY);

  return useCallback(() => {
    const now = performance.now();
    if (outstanding.current || now - last_start.current < SIGN_IN_REPEAT_GUARD_MS) return null;
    outstanding.current = true;
    last_start.current = now;
    return invoke_command("begin_browser_sign_in").finally(() => {
      outstanding.current = false;
    });
  }, []);
}
