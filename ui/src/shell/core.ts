// Command bridge: every call to the shell, program commands and "<service>|<command>" alike.
import type { QuorvaneShellBridge } from "./bridge";

function bridge(): QuorvaneShellBridge {
  const shell = window.__QUORVANE_SHELL__;
  if (!shell) throw new Error("desktop shell bridge is not available");
  return shell;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function subscribe(event: string, callback: (payload: unknown) => void): () => void {
  return bridge().subscribe(event, callback);
}
