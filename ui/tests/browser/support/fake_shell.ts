// A stand-in for the desktop shell's injected bridge, installed before the page's script, so the
// page runs its in-shell paths (client modules, update checks) against scripted answers.
import type { Page } from "playwright-core";

export interface FakeShellOptions {
  // Answers of program and service commands, by name. A command without an answer resolves with null;
  // "pending" never settles; { error: text } rejects with the text.
  replies?: Record<string, unknown>;
  user_agent_mac?: boolean;
}

export const PENDING = "__pending__";

export function fake_shell_script(options: FakeShellOptions = {}): string {
  const config = JSON.stringify({ replies: options.replies ?? {}, mac: options.user_agent_mac ?? false });
  return `(() => {
    const config = ${config};
    if (config.mac) {
      Object.defineProperty(navigator, "userAgent", {
        value: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15",
      });
    }
    const replies = config.replies;
    const subscribers = new Map();
    const listening = new Map();
    let next_listener = 1;
    const state = {
      calls: [],
      reply(cmd, value) { replies[cmd] = value; },
      // Delivers an event the way the shell does: only while some listener asked for it.
      emit(event, payload) {
        if (!listening.has(event) || listening.get(event).size === 0) return false;
        for (const cb of [...(subscribers.get(event) ?? [])]) cb(payload);
        return true;
      },
      listening(event) { return listening.get(event)?.size ?? 0; },
    };
    window.__fakeShell = state;
    window.__QUORVANE_SHELL__ = {
      invoke(cmd, args) {
        state.calls.push({ cmd, args: args ?? {} });
        if (cmd === "event|listen") {
          const id = next_listener++;
          if (!listening.has(args.event)) listening.set(args.event, new Set());
          listening.get(args.event).add(id);
          return Promise.resolve(id);
        }
        if (cmd === "event|unlisten") {
          listening.get(args.event)?.delete(args.id);
          return Promise.resolve(null);
        }
        const reply = replies[cmd];
        if (reply === "${PENDING}") return new Promise(() => {});
        if (reply && typeof reply === "object" && "error" in reply && Object.keys(reply).length === 1) {
          return Promise.reject(reply.error);
        }
        return Promise.resolve(reply === undefined ? null : JSON.parse(JSON.stringify(reply)));
      },
      subscribe(event, callback) {
        if (!subscribers.has(event)) subscribers.set(event, new Set());
        subscribers.get(event).add(callback);
        return () => subscribers.get(event).delete(callback);
      },
    };
  })();`;
}

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

export async function shell_calls(page: Page, prefix = ""): Promise<ShellCall[]> {
  const calls = await page.evaluate(
    () => (window as unknown as { __fakeShell: { calls: ShellCall[] } }).__fakeShell.calls,
  );
  return calls.filter((call) => call.cmd.startsWith(prefix));
}

export async function shell_emit(page: Page, event: string, payload: unknown = null): Promise<boolean> {
  return page.evaluate(([e, p]) => (window as unknown as { __fakeShell: { emit: Function } }).__fakeShell.emit(e, p), [
    event,
    payload,
  ] as const);
}

export async function shell_reply(page: Page, cmd: string, value: unknown): Promise<void> {
  await page.evaluate(([c, v]) => (window as unknown as { __fakeShell: { reply: Function } }).__fakeShell.reply(c, v), [
    cmd,
    value,
  ] as const);
}
