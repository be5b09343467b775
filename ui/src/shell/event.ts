// Event listener: registers with the shell so it sends the event to this window, and delivers it locally.
import { invoke, subscribe } from "./core";

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export async function listen<T = unknown>(
  event: string,
  handler: (record: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  let id = -1;
  // Subscribed before asking the shell, so nothing sent right after the confirmation is missed.
  const unsubscribe = subscribe(event, (payload) => handler({ event, id, payload: payload as T }));
  try {
    id = await invoke<number>("event|listen", { event });
  } catch (error) {
    unsubscribe();
    throw error;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    unsubscribe();
    await invoke("event|unlisten", { event, id });
  };
}
