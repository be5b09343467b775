// The bridge object that the desktop shell injects before any page script.
export interface QuorvaneShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, callback: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __QUORVANE_SHELL__?: QuorvaneShellBridge;
  }
}
