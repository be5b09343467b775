// The updater operations shared by the main window's banner and the settings view's manual check.
import { load_process, load_updater } from "./shell_clients";
import type { Update } from "../shell/updater";

export type { Update };

// Resolves with null when the release manifest offers nothing newer.
export async function check_for_update(): Promise<Update | null> {
  const updater = await load_updater();
  return updater.check();
}

export async function download_and_install(update: Update): Promise<void> {
  await update.downloadAndInstall();
}

export async function restart_app(): Promise<void> {
  const process = await load_process();
  await process.relaunch();
}
