// The three functions through which every view reaches the program: inside the desktop shell they go
// to the shell's clients, in a plain browser to the one MockBackend of the page.
import { IN_DESKTOP_SHELL, IS_MAC } from "./flags";
import { load_core, load_event, load_opener } from "./shell_clients";
import { MockBackend, browser_environment } from "../mock/MockBackend";

export type CommandArgs = Record<string, unknown>;
export type Unsubscribe = () => void;

export interface ClientLoaders {
  load_core: () => Promise<{ invoke: (cmd: string, args?: CommandArgs) => Promise<unknown> }>;
  load_event: () => Promise<{
    listen: (event: string, handler: (record: { payload: unknown }) => void) => Promise<() => unknown>;
  }>;
  load_opener: () => Promise<{ openUrl: (url: string) => Promise<void> }>;
}

export interface BackendAccess {
  invoke_command<T = unknown>(cmd: string, args?: CommandArgs): Promise<T>;
  listen_event<T = unknown>(event: string, callback: (payload: T) => void): Unsubscribe;
  open_external_url(url: string): Promise<void>;
}

export function make_backend_access(
  mock: MockBackend | null,
  loaders: ClientLoaders,
  open_tab: (url: string) => void = (url) => {
    window.open(url, "_blank", "noopener,noreferrer");
  },
): BackendAccess {
  return {
    invoke_command<T>(cmd: string, args: CommandArgs = {}): Promise<T> {
      if (mock) return mock.invoke(cmd, args) as Promise<T>;
      return loaders.load_core().then((core) => core.invoke(cmd, args) as Promise<T>);
    },

    listen_event<T>(event: string, callback: (payload: T) => void): Unsubscribe {
      if (mock) return mock.listen(event, callback as (payload: unknown) => void);
      let cancelled = false;
      let unlisten: (() => unknown) | null = null;
      loaders
        .load_event()
        .then((client) =>
          client.listen(event, (record) => {
            // The shell may still deliver between our unsubscribe and its confirmation.
            if (!cancelled) callback(record.payload as T);
          }),
        )
        .then((stop) => {
          if (cancelled) void Promise.resolve(stop()).catch(() => undefined);
          else unlisten = stop;
        })
        // A refused subscription has no failure path: the callback is simply never called.
        .catch(() => undefined);
      return () => {
        cancelled = true;
        if (unlisten) {
          const stop = unlisten;
          unlisten = null;
          void Promise.resolve(stop()).catch(() => undefined);
        }
      };
    },

    async open_external_url(url: string): Promise<void> {
      if (mock) {
        open_tab(url);
        return;
      }
      const opener = await loaders.load_opener();
      await opener.openUrl(url);
    },
  };
}

function create_mock(): MockBackend | null {
  if (IN_DESKTOP_SHELL || typeof window === "undefined") return null;
  const mock = new MockBackend(browser_environment(IS_MAC));
  // Handy from the browser console while working on the views, and used by the page tests.
  (window as { __QUORVANE_MOCK__?: MockBackend }).__QUORVANE_MOCK__ = mock;
  return mock;
}

export const mock_backend = create_mock();

const access = make_backend_access(mock_backend, { load_core, load_event, load_opener });

export const invoke_command = access.invoke_command;
export const listen_event = access.listen_event;
export const open_external_url = access.open_external_url;
