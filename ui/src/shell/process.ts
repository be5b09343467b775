// Process control.
import { invoke } from "./core";

export async function relaunch(): Promise<void> {
  await invoke("process|restart");
}
