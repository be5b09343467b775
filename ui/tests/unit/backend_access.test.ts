import { describe, expect, test, vi } from "vitest";
import { make_backend_access, type ClientLoaders } from "../../src/foundation/backend";
import { MockBackend, type MockEnvironment } from "../../src/mock/MockBackend";

// A shell whose event|listen confirmations the test releases by hand.
function fake_shell() {
  const handlers = new Map<string, (record: { payload: unknown }) => void>();
  const pending: Array<() => void> = [];
  const unlistened: string[] = [];
  const invoked: Array<[string, unknown]> = [];
  let refuse = false;
  const loaders: ClientLoaders = {
    load_core: async () => ({
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        invoked.push([cmd, args]);
        return { answered: cmd };
      },
    }),
    load_event: async () => ({
      listen: (event: string, handler: (record: { payload: unknown }) => void) =>
        new Promise<() => void>((resolve, reject) => {
          pending.push(() => {
            if (refuse) {
              reject("event.listen not allowed");
              return;
            }
            handlers.set(event, handler);
            resolve(() => {
              handlers.delete(event);
              unlistened.push(event);
            });
          });
        }),
    }),
    load_opener: async () => ({ openUrl: async (url: string) => void invoked.push(["open", url]) }),
  };
  return {
    loaders,
    invoked,
    unlistened,
    deliver: (event: string, payload: unknown) =>
      handlers.get(event)?.({ payload, event, id: 1 } as { payload: unknown }),
    has_handler: (event: string) => handlers.has(event),
    confirm_all: async () => {
      await vi.waitFor(() => expect(pending.length).toBeGreaterThan(0));
      pending.splice(0).forEach((release) => release());
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    set_refuse: (value: boolean) => (refuse = value),
  };
}

describe("listen_event inside the shell", () => {
  test("passes only the payload to the callback", async () => {
    const shell = fake_shell();
    const access = make_backend_access(null, shell.loaders);
    const seen: unknown[] = [];
    access.listen_event("app:state", (payload) => seen.push(payload));
    await shell.confirm_all();
    shell.deliver("app:state", { phase: "idle" });
    shell.deliver("app:state", null);
    expect(seen).toEqual([{ phase: "idle" }, null]);
  });

  test("returns the unsubscribe synchronously; after confirmation it ends the subscription", async () => {
    const shell = fake_shell();
    const access = make_backend_access(null, shell.loaders);
    const seen: unknown[] = [];
    const unsubscribe = access.listen_event("app:error", (payload) => seen.push(payload));
    expect(typeof unsubscribe).toBe("function");
    await shell.confirm_all();
    unsubscribe();
    expect(shell.unlistened).toEqual(["app:error"]);
    expect(shell.has_handler("app:error")).toBe(false);
  });

  test("an unsubscribe before the confirmation ends the subscription as soon as it exists", async () => {
    const shell = fake_shell();
    const access = make_backend_access(null, shell.loaders);
    const callback = vi.fn();
    const unsubscribe = access.listen_event("app:signed-in", callback);
    unsubscribe();
    expect(shell.unlistened).toEqual([]);
    await shell.confirm_all();
    expect(shell.unlistened).toEqual(["app:signed-in"]);
    expect(shell.has_handler("app:signed-in")).toBe(false);
    expect(callback).not.toHaveBeenCalled();
  });

  test("calling the unsubscribe twice unlistens once", async () => {
    const shell = fake_shell();
    const access = make_backend_access(null, shell.loaders);
    const unsubscribe = access.listen_event("app:state", () => undefined);
    await shell.confirm_all();
    unsubscribe();
    unsubscribe();
    expect(shell.unlistened).toEqual(["app:state"]);
  });

  test("a refused subscription never calls back and its unsubscribe does nothing", async () => {
    const shell = fake_shell();
    shell.set_refuse(true);
    const access = make_backend_access(null, shell.loaders);
    const callback = vi.fn();
    const unsubscribe = access.listen_event("app:state", callback);
    await shell.confirm_all();
    expect(() => unsubscribe()).not.toThrow();
    expect(shell.unlistened).toEqual([]);
    expect(callback).not.toHaveBeenCalled();
  });

  test("invoke_command goes through the command bridge with the same name and arguments", async () => {
    const shell = fake_shell();
    const access = make_backend_access(null, shell.loaders);
    await expect(access.invoke_command("start_saved_region", { name: "A" })).resolves.toEqual({
      answered: "start_saved_region",
    });
    await access.invoke_command("snapshot");
    expect(shell.invoked).toEqual([
      ["start_saved_region", { name: "A" }],
      ["snapshot", {}],
    ]);
  });

  test("a client module that cannot be loaded rejects the call", async () => {
    const shell = fake_shell();
    const access = make_backend_access(null, {
      ...shell.loaders,
      load_core: () => Promise.reject(new Error("failed to fetch core module")),
    });
    await expect(access.invoke_command("snapshot")).rejects.toThrow("failed to fetch core module");
  });

  test("open_external_url goes to the URL opener", async () => {
    const shell = fake_shell();
    const open_tab = vi.fn();
    const access = make_backend_access(null, shell.loaders, open_tab);
    await access.open_external_url("https://example.com/a");
    expect(shell.invoked).toEqual([["open", "https://example.com/a"]]);
    expect(open_tab).not.toHaveBeenCalled();
  });
});

describe("backend access outside the shell", () => {
  const env: MockEnvironment = {
    query: () => "",
    set_fragment: () => undefined,
    inner_size: () => ({ width: 800, height: 600 }),
    is_mac: false,
    warn: () => undefined,
    random: () => 0,
  };
  const no_clients: ClientLoaders = {
    load_core: () => Promise.reject(new Error("no client module may load in a browser")),
    load_event: () => Promise.reject(new Error("no client module may load in a browser")),
    load_opener: () => Promise.reject(new Error("no client module may load in a browser")),
  };

  test("commands and events go to the mock, and its unsubscribe acts at once", async () => {
    const mock = new MockBackend(env);
    const access = make_backend_access(mock, no_clients);
    const seen: unknown[] = [];
    const unsubscribe = access.listen_event("app:state", (payload) => seen.push(payload));
    await access.invoke_command("pause_capture");
    unsubscribe();
    await access.invoke_command("resume_capture");
    expect(seen).toEqual([expect.objectContaining({ phase: "paused" })]);
  });

  test("open_external_url opens a new tab without any client module", async () => {
    const open_tab = vi.fn();
    const access = make_backend_access(new MockBackend(env), no_clients, open_tab);
    await access.open_external_url("https://example.com/b");
    expect(open_tab).toHaveBeenCalledWith("https://example.com/b");
  });
});
