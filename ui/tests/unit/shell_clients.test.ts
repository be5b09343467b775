import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { listen } from "../../src/shell/event";
import { check } from "../../src/shell/updater";
import { openUrl } from "../../src/shell/opener";
import { relaunch } from "../../src/shell/process";

// The bridge as the shell injects it: invoke replies per command, subscribe is page-local.
function install_bridge(replies: Record<string, unknown>) {
  const calls: Array<[string, unknown]> = [];
  const subscribers = new Map<string, Set<(payload: unknown) => void>>();
  const bridge = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const reply = replies[cmd];
      if (reply instanceof Error) throw reply.message;
      return reply ?? null;
    },
    subscribe: (event: string, callback: (payload: unknown) => void) => {
      if (!subscribers.has(event)) subscribers.set(event, new Set());
      subscribers.get(event)!.add(callback);
      return () => subscribers.get(event)!.delete(callback);
    },
  };
  (globalThis as { window?: unknown }).window = { __QUORVANE_SHELL__: bridge };
  return {
    calls,
    deliver: (event: string, payload: unknown) => subscribers.get(event)?.forEach((cb) => cb(payload)),
    subscriber_count: (event: string) => subscribers.get(event)?.size ?? 0,
  };
}

describe("shell page-side clients", () => {
  beforeEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  test("listen registers with the shell and delivers event records; unlisten undoes both", async () => {
    const bridge = install_bridge({ "event|listen": 7 });
    const records: unknown[] = [];
    const unlisten = await listen("app:state", (record) => records.push(record));
    expect(bridge.calls).toEqual([["event|listen", { event: "app:state" }]]);
    bridge.deliver("app:state", { phase: "recording" });
    expect(records).toEqual([{ event: "app:state", id: 7, payload: { phase: "recording" } }]);
    await unlisten();
    expect(bridge.calls.at(-1)).toEqual(["event|unlisten", { event: "app:state", id: 7 }]);
    expect(bridge.subscriber_count("app:state")).toBe(0);
  });

  test("a refused listen leaves no local subscription behind", async () => {
    const bridge = install_bridge({ "event|listen": new Error("not allowed") });
    await expect(listen("app:state", () => undefined)).rejects.toBe("not allowed");
    expect(bridge.subscriber_count("app:state")).toBe(0);
  });

  test("updater check: null means no update; an answer becomes an update that installs by rid", async () => {
    const none = install_bridge({ "updater|check": null });
    await expect(check()).resolves.toBeNull();
    expect(none.calls).toEqual([["updater|check", {}]]);

    const bridge = install_bridge({
      "updater|check": { version: "3.1.0", date: null, body: "notes", rid: 12 },
      "updater|download_and_install": null,
    });
    const update = await check();
    expect(update?.version).toBe("3.1.0");
    await update!.downloadAndInstall();
    expect(bridge.calls.at(-1)).toEqual(["updater|download_and_install", { rid: 12 }]);
  });

  test("a malformed updater answer is an error, not an update", async () => {
    install_bridge({ "updater|check": { version: 3 } });
    await expect(check()).rejects.toThrow("malformed update answer");
  });

  test("opener and process control send their service commands", async () => {
    const bridge = install_bridge({});
    await openUrl("https://example.com/x");
    await relaunch();
    expect(bridge.calls).toEqual([
      ["opener|open_url", { url: "https://example.com/x" }],
      ["process|restart", {}],
    ]);
  });

  test("the opener's refusal rejects", async () => {
    install_bridge({ "opener|open_url": new Error("url not allowed") });
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("url not allowed");
  });
});
