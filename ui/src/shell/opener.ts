// URL opener: the system's default application opens the URL.
import { invoke } from "./core";

export async function openUrl(url: string): Promise<void> {
  await invoke("opener|open_url", { url });
}
